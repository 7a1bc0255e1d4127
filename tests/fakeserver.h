#pragma once

#include <QHash>
#include <QNetworkDatagram>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QUdpSocket>

// A game server's remote console for the tests, on 127.0.0.1 only.
namespace {

const QByteArray Header("\xFF\xFF\xFF\xFF");

// A game server's remote console on 127.0.0.1, following the protocol: a challenge, then "rcon <challenge>
// "<password>" <command>", answered with "l" packets. It records each command it ran.
class FakeServer final : public QObject {
public:
    enum class Mode { Normal, Silent, SplitPackets };

    explicit FakeServer(Mode mode = Mode::Normal) : m_mode(mode) {
        QVERIFY(m_socket.bind(QHostAddress::LocalHost, 0));
        connect(&m_socket, &QUdpSocket::readyRead, this, &FakeServer::Read);
    }
    quint16 port() const { return m_socket.localPort(); }

    QString password = QStringLiteral("secret");
    QHash<QString, QString> answers; // command -> what it prints
    QStringList ran;                 // commands run with the right password
    int rconPackets = 0;             // every rcon packet, right password or not

private:
    void Read() {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            QByteArray data = datagram.data();
            if (m_mode == Mode::Silent || !data.startsWith(Header)) {
                continue;
            }
            data = data.mid(4);
            if (data == "challenge rcon\n") {
                Send(datagram, Header + "challenge rcon 1234567890\n");
                continue;
            }
            const QByteArray prefix = "rcon 1234567890 \"" + password.toUtf8() + "\" ";
            if (data.startsWith("rcon ")) {
                ++rconPackets;
                if (!data.startsWith(prefix)) {
                    Send(datagram, Header + "lBad rcon_password.\n" + '\0');
                    continue;
                }
                const QString command = QString::fromUtf8(data.mid(prefix.size()).chopped(1));
                ran.append(command);
                Answer(datagram, answers.value(command).toUtf8());
            }
        }
    }
    void Answer(const QNetworkDatagram& to, const QByteArray& text) {
        if (m_mode == Mode::SplitPackets) {
            // One answer cut into three parts sent out of order: id, then the part's number and the count.
            const QByteArray whole = Header + 'l' + text + '\0';
            const qsizetype third = whole.size() / 3 + 1;
            for (int part : {2, 0, 1}) {
                Send(to, QByteArray("\xFE\xFF\xFF\xFF\x07\x00\x00\x00", 8) + char(part << 4 | 3) +
                             whole.mid(part * third, third));
            }
            return;
        }
        // A long answer comes as full packets of about 1,400 bytes and a last shorter one.
        for (qsizetype at = 0; at == 0 || at < text.size(); at += 1300) {
            Send(to, Header + 'l' + text.mid(at, 1300) + '\0');
        }
    }
    void Send(const QNetworkDatagram& to, const QByteArray& data) { m_socket.writeDatagram(to.makeReply(data)); }

    Mode m_mode;
    QUdpSocket m_socket;
};

const QString StatusAnswer = QStringLiteral("hostname:  Test server\n"
                                            "version :  48/1.1.2.7/Stdio 8684 secure\n"
                                            "map     :  de_dust2 at: 0 x, 0 y, 0 z\n"
                                            "players :  4 active (32 max)\n\n"
                                            "#      name userid uniqueid frag time ping loss adr\n"
                                            "# 1 \"NewName\" 12 STEAM_0:1:12345 5 10:23 50 0 10.0.0.5:27005\n"
                                            "# 2 \"say \"hi\"\" 13 STEAM_0:0:7 0 01:02 80 1 192.168.1.77:27005\n"
                                            "# 3 \"Clean\" 14 STEAM_0:0:8 3 00:40 20 0 8.8.8.8:27005\n"
                                            "# 4 \"Bot\" 15 BOT 0 12:00 0 0\n"
                                            "4 users\n");

} // namespace
