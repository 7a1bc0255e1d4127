#pragma once

#include "server/querypacer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkDatagram>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cstdlib>
#include <functional>
#include <vector>

// A game server's remote console on 127.0.0.1 for the tests, answering byte for byte as the engine does:
// - the challenge reply "challenge rcon N\n" goes with its terminating NUL;
// - an rcon packet runs exactly one command (';' included) and is dropped unanswered from 512 bytes on after its
//   4-byte header; a bad challenge is "Bad rcon_password.\nBad challenge.\n" on ReHLDS, "Bad rcon_password.\n" on the
//   original engine;
// - what a command prints is gathered in a 1,400-byte buffer, flushed before a print that would not fit and once at
//   the end, each as FF FF FF FF 'l' text 00 00; a packet over 1,400 bytes goes as FE FF FF FF, a sequence number,
//   one byte (number << 4 | count) and 1,391-byte pieces;
// - every connectionless packet counts against its sender: past 180 in a 60-second window that begins with the first
//   one, the rest of the window is dropped unanswered;
// - a sender an address filter covers gets "You have been banned from this server." for every packet;
// - addip, removeip, listip, writeip keep the filters as the engine does (a later addip replaces a filter's time
//   unclamped, writeip writes only the permanent ones).
namespace {

const QByteArray Header("\xFF\xFF\xFF\xFF");

// Milliseconds that jump over every wait: pacing is checked without waiting for it.
class JumpingClock final : public PacketClock {
public:
    qint64 NowMs() const override { return m_now; }
    void After(qint64 ms, QObject* context, std::function<void()> action) override {
        m_now += std::max<qint64>(0, ms);
        QTimer::singleShot(0, context, std::move(action));
    }
    void Advance(qint64 ms) { m_now += ms; }

private:
    qint64 m_now = 1'000'000;
};

class FakeServer final : public QObject {
public:
    enum class Engine { Original, Rehlds };
    // Silent answers nothing; Flood answers every command with full packets every 50 ms, without end; SplitFlood
    // sends first pieces of split packets that never complete.
    enum class Mode { Normal, Silent, Flood, SplitFlood };

    explicit FakeServer(Engine engine = Engine::Rehlds, Mode mode = Mode::Normal, quint16 port = 0)
        : m_engine(engine), m_mode(mode) {
        QVERIFY(m_socket.bind(QHostAddress::LocalHost, port));
        connect(&m_socket, &QUdpSocket::readyRead, this, &FakeServer::Read);
        m_steady.start();
        m_flood.setInterval(50);
        connect(&m_flood, &QTimer::timeout, this, [this] {
            for (int i = 0; i < floodBurst; ++i) {
                Send(m_floodTo, Header + 'l' + QByteArray(1300, 'x') + '\0' + '\0');
                ++floodPackets;
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }

    struct Received {
        QString password;
        QString command;
    };

    QString password = QStringLiteral("secret");
    QHash<QString, QString> answers; // what a command prints, by the command's text ("status")
    QStringList ran;                 // commands run with the right password, in order
    QList<Received> received;        // every rcon packet read: the password it carried and its command
    QByteArray challengeTail;        // bytes the challenge reply carries after its NUL
    QByteArray challengeText;        // when set, the whole challenge reply instead of the engine's
    QString seenAs;                  // the sender's address as this server sees it (behind a NAT); empty: as it is
    bool queryLimit = true;
    bool staleChallenges = false;                  // every challenge given is already stale when it comes back
    int floodBurst = 1;                            // Flood mode: packets sent each 50 ms
    int rconPackets = 0;                           // every rcon packet answered, right password or not
    std::function<void(const QString&)> onCommand; // after each command run with the right password
    std::function<void(const QString&)> onPacket;  // a line for each rcon packet read and each packet dropped
    PacketClock* clock = nullptr;                  // for the query limit's window; the steady clock when none
    int dropped = 0;                               // packets the query limit dropped
    int floodPackets = 0;
    QByteArray written;    // listip.cfg as the last writeip wrote it
    QByteArray writtenIds; // banned.cfg as the last writeid wrote it

    // The challenge given so far is no longer good (the server restarted or forgot it).
    void ForgetChallenges() { m_challengeBase += 1000; }

    // Adds a filter as the console's addip would; for the state a test starts from.
    void Run(const QString& command) {
        m_out.clear();
        Execute(command.toUtf8());
    }
    int filterCount() const { return int(m_filters.size()); }

private:
    struct Filter {
        quint32 compare = 0; // address bits, most significant octet first
        quint32 mask = 0;
        int cidr = -1; // -1: written without a width
        float banTime = 0;
        qint64 endMs = 0; // 0: permanent
    };
    struct Rate {
        int count = 0;
        qint64 startMs = 0;
    };

    qint64 Now() const { return clock != nullptr ? clock->NowMs() : m_steady.elapsed(); }

    void Read() {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram(64 * 1024);
            if (m_mode == Mode::Silent) {
                continue;
            }
            Packet(datagram);
        }
    }

    void Packet(const QNetworkDatagram& datagram) {
        QByteArray data = datagram.data();
        const QString sender = seenAs.isEmpty() ? datagram.senderAddress().toString() : seenAs;
        const quint32 bits = QHostAddress(sender).toIPv4Address();
        // The original engine checks the filters before anything else; ReHLDS after the query limit.
        if (m_engine == Engine::Original && Filtered(bits)) {
            SendBan(datagram);
            return;
        }
        if (!data.startsWith(Header)) {
            return;
        }
        if (queryLimit && !Allowed(sender)) {
            ++dropped;
            if (onPacket) {
                onPacket(QStringLiteral("dropped a packet from %1 (query limit)").arg(sender));
            }
            return;
        }
        if (m_engine == Engine::Rehlds && Filtered(bits)) {
            SendBan(datagram);
            return;
        }
        const QByteArray line = data.mid(4).split('\n').constFirst();
        const QList<QByteArray> words = Tokens(line);
        if (words.size() == 2 && words[0] == "challenge" && words[1].toLower() == "rcon") {
            const QByteArray reply =
                challengeText.isEmpty()
                    ? QByteArray(Header + "challenge rcon " + QByteArray::number(Challenge(sender)) + "\n")
                    : QByteArray(Header + challengeText);
            Send(datagram, reply + '\0' + challengeTail); // strlen + 1: the NUL goes too
            return;
        }
        if (words.isEmpty() || words[0] != "rcon") {
            return;
        }
        Rcon(datagram, data, words, sender);
    }

    void Rcon(const QNetworkDatagram& from, const QByteArray& data, const QList<QByteArray>& words,
              const QString& sender) {
        enum { Ok, BadPassword, BadChallenge } result = Ok;
        if (words.size() < 3) {
            result = BadPassword;
        } else if (staleChallenges || std::atoi(words[1].constData()) != Challenge(sender)) {
            result = BadChallenge;
        } else if (words[2] != password.toUtf8()) {
            result = BadPassword;
        }
        const qsizetype length = data.size() - 4;
        if (length <= 0 || length >= 512) {
            return;
        }
        // The command is what follows the challenge and the password, run as one whatever it holds.
        const QByteArray body = data.mid(4);
        QByteArray command;
        if (words.size() >= 3) {
            qsizetype at = 0;
            for (int i = 0; i < 3; ++i) {
                at = SkipToken(body, at);
            }
            command = body.mid(at).trimmed();
        }
        received.append({words.size() >= 3 ? QString::fromUtf8(words[2]) : QString(), QString::fromUtf8(command)});
        ++rconPackets;
        if (onPacket) {
            onPacket(QStringLiteral("rcon from %1, password \"%2\": %3")
                         .arg(sender, received.constLast().password, received.constLast().command));
        }
        m_to = from;
        m_out.clear();
        if (result == BadChallenge) {
            Print(m_engine == Engine::Rehlds ? "Bad rcon_password.\nBad challenge.\n" : "Bad rcon_password.\n");
        } else if (result == BadPassword) {
            Print("Bad rcon_password.\n");
        } else {
            ran.append(QString::fromUtf8(command));
            if (m_mode == Mode::Flood) {
                m_floodTo = from;
                m_flood.start();
                return;
            }
            if (m_mode == Mode::SplitFlood) {
                for (quint32 id = 1; id <= 2000; ++id) {
                    QByteArray piece("\xFE\xFF\xFF\xFF", 4);
                    piece.append(reinterpret_cast<const char*>(&id), 4);
                    piece.append(char(0 << 4 | 2));
                    piece.append(QByteArray(1391, 'y'));
                    Send(from, piece);
                }
                return;
            }
            Execute(command);
            Flush();
            if (onCommand) {
                onCommand(QString::fromUtf8(command));
            }
            return;
        }
        Flush();
    }

    void Execute(const QByteArray& command) {
        const QString text = QString::fromUtf8(command);
        if (answers.contains(text)) {
            for (const QString& line : answers.value(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                Print(line.toUtf8() + '\n');
            }
            return;
        }
        const QList<QByteArray> args = Tokens(command);
        if (args.isEmpty()) {
            return;
        }
        const QByteArray name = args[0].toLower();
        if (name == "addip") {
            AddIp(args);
        } else if (name == "removeip") {
            RemoveIp(args);
        } else if (name == "listip") {
            ListIp(args);
        } else if (name == "writeip") {
            Print("Writing listip.cfg.\n");
            written.clear();
            for (const Filter& filter : m_filters) {
                if (filter.banTime == 0.0f) {
                    written += m_engine == Engine::Rehlds
                                   ? QByteArray("addip 0 " + FilterText(filter) + "\n")
                                   : QByteArray("addip 0.0 " + Octets(filter.compare, "%1.%2.%3.%4") + "\n");
                }
            }
        } else if (name == "banid") {
            BanId(args);
        } else if (name == "listid") {
            if (m_ids.empty()) {
                Print("UserID filter list: empty\n");
                return;
            }
            Print("UserID filter list: " + QByteArray::number(qsizetype(m_ids.size())) + " entries\n");
            for (std::size_t i = 0; i < m_ids.size(); ++i) {
                const QByteArray head = QByteArray::number(qsizetype(i + 1)) + ' ' + m_ids[i].first;
                Print(m_ids[i].second == 0.0f
                          ? QByteArray(head + " : permanent\n")
                          : QByteArray(head + " : " + QByteArray::number(double(m_ids[i].second), 'f', 3) + " min\n"));
            }
        } else if (name == "writeid") {
            Print("Writing banned.cfg.\n");
            writtenIds.clear();
            for (const auto& [id, minutes] : m_ids) {
                if (minutes == 0.0f) {
                    writtenIds += "banid 0.0 " + id + "\n";
                }
            }
        } else if (name == "kick") {
            // The engine tells the kicked player, not the console.
        } else {
            Print("Unknown command \"" + args[0] + "\"\n");
        }
    }

    void AddIp(const QList<QByteArray>& args) {
        if (args.size() != 3) {
            Print("Usage: addip <minutes> <ipaddress>\nUse 0 minutes for permanent\n");
            return;
        }
        if (m_engine == Engine::Rehlds && args[1].count('.') > 1) {
            Print("Invalid ban time! May be you mixed up ip address and ban time?\n");
            return;
        }
        float banTime = float(std::atof(args[1].constData()));
        Filter parsed;
        if (!ToFilter(args[2], parsed)) {
            Print("Invalid IP address!\nUsage: addip <minutes> <ipaddress>\nUse 0 minutes for permanent\n");
            return;
        }
        for (Filter& filter : m_filters) {
            if (filter.mask == parsed.mask && filter.compare == parsed.compare) {
                filter.banTime = banTime; // replaced as given: no rounding of small or negative times here
                filter.endMs = banTime == 0.0f ? 0 : qint64(double(banTime) * 60000.0) + Now();
                filter.cidr = parsed.cidr;
                return;
            }
        }
        if (m_filters.size() >= 32768) {
            Print("IP filter list is full\n");
            return;
        }
        if (banTime < 0.0099999998f) {
            banTime = 0.0f;
        }
        parsed.banTime = banTime;
        parsed.endMs = banTime == 0.0f ? 0 : qint64(double(banTime) * 60000.0) + Now();
        m_filters.push_back(parsed);
    }

    // banid MINUTES ID [kick]: the engine reads the id back as instance 0 ("STEAM_3:0:7" is "STEAM_0:0:7") and keeps
    // one filter per id, a later banid replacing its time.
    void BanId(const QList<QByteArray>& args) {
        const QList<QByteArray> parts = args.size() >= 3 ? args[2].toUpper().split(':') : QList<QByteArray>();
        if (parts.size() != 3 || !(parts[0].startsWith("STEAM_") || parts[0].startsWith("VALVE_"))) {
            Print("Usage:  banid <minutes> <uniqueid or #userid> { kick }\nUse 0 minutes for permanent\n");
            return;
        }
        const QByteArray id = parts[0].left(6) + "0:" + parts[1] + ':' + parts[2];
        float minutes = float(std::atof(args[1].constData()));
        if (minutes < 0.01f) {
            minutes = 0.0f;
        }
        for (auto& [held, time] : m_ids) {
            if (held == id) {
                time = minutes;
                return;
            }
        }
        m_ids.push_back({id, minutes});
    }

    void RemoveIp(const QList<QByteArray>& args) {
        Filter parsed;
        if (args.size() < 2 || !ToFilter(args[1], parsed)) {
            return;
        }
        const bool all = m_engine == Engine::Rehlds && args.size() == 3;
        for (std::size_t i = 0; i < m_filters.size(); ++i) {
            const Filter& filter = m_filters[i];
            const bool match = all ? filter.mask >= parsed.mask && (filter.compare & parsed.mask) == parsed.compare
                                   : filter.mask == parsed.mask && filter.compare == parsed.compare;
            if (match) {
                m_filters.erase(m_filters.begin() + qsizetype(i));
                if (!all) {
                    if (m_engine == Engine::Original) {
                        Print("IP filter removed.\n");
                    }
                    return;
                }
                --i;
            }
        }
    }

    void ListIp(const QList<QByteArray>& args) {
        if (m_filters.empty()) {
            Print("IP filter list: empty\n");
            return;
        }
        const bool fresh = m_engine == Engine::Rehlds && args.size() == 2;
        Print("IP filter list:\n");
        for (const Filter& filter : m_filters) {
            if (fresh) {
                const QByteArray text = FilterText(filter).leftJustified(18);
                Print(filter.banTime == 0.0f
                          ? QByteArray(text + " : permanent\n")
                          : QByteArray(text + " : " + QByteArray::number(double(filter.banTime), 'g', 6) + " min\n"));
            } else if (filter.cidr == -1) {
                const QByteArray text = Octets(filter.compare, "%1.%2.%3.%4", 3);
                Print(filter.banTime == 0.0f
                          ? QByteArray(text + " : permanent\n")
                          : QByteArray(text + " : " + QByteArray::number(double(filter.banTime), 'f', 3) + " min\n"));
            }
        }
    }

    // The engine's filter of an address: on the original engine every non-zero part must match; on ReHLDS the
    // trailing zero parts, or a /N width, say how many bits must.
    bool ToFilter(const QByteArray& text, Filter& filter) const {
        QByteArray address = text;
        int cidr = -1;
        if (m_engine == Engine::Rehlds && text.contains('/')) {
            bool ok = false;
            cidr = text.mid(text.indexOf('/') + 1).toInt(&ok);
            if (!ok || cidr < 0 || cidr > 32) {
                return false;
            }
            address = text.left(text.indexOf('/'));
        }
        const QList<QByteArray> parts = address.split('.');
        if (parts.size() > 4) {
            return false;
        }
        quint32 compare = 0;
        quint32 mask = 0;
        for (int i = 0; i < 4; ++i) {
            int value = 0;
            if (i < parts.size()) {
                bool ok = false;
                value = parts[i].toInt(&ok);
                if (!ok || value < 0 || value > 255) {
                    return false;
                }
            }
            compare |= quint32(value) << (24 - 8 * i);
            if (m_engine == Engine::Original && value != 0) {
                mask |= 0xFFu << (24 - 8 * i);
            }
        }
        if (m_engine == Engine::Rehlds) {
            if (cidr >= 0) {
                mask = cidr == 0 ? 0 : 0xFFFFFFFFu << (32 - cidr);
            } else {
                mask = 0xFFFFFFFFu;
                for (int i = 3; i >= 0 && ((compare >> (24 - 8 * i)) & 0xFF) == 0; --i) {
                    mask &= ~(0xFFu << (24 - 8 * i));
                }
            }
            compare &= mask;
            if (cidr >= 0 && cidr % 8 == 0) {
                quint32 plain = 0xFFFFFFFFu;
                for (int i = 3; i >= 0 && ((compare >> (24 - 8 * i)) & 0xFF) == 0; --i) {
                    plain &= ~(0xFFu << (24 - 8 * i));
                }
                if (plain == mask) {
                    cidr = -1;
                }
            }
        }
        filter.compare = compare;
        filter.mask = mask;
        filter.cidr = cidr;
        return true;
    }

    static QByteArray Octets(quint32 bits, const char* form, int width = 0) {
        QString text = QString::fromLatin1(form);
        for (int i = 0; i < 4; ++i) {
            text = text.arg(int((bits >> (24 - 8 * i)) & 0xFF), width);
        }
        return text.toLatin1();
    }
    static QByteArray FilterText(const Filter& filter) {
        const QByteArray text = Octets(filter.compare, "%1.%2.%3.%4");
        return filter.cidr == -1 ? text : text + '/' + QByteArray::number(filter.cidr);
    }

    bool Filtered(quint32 sender) {
        const qint64 now = Now();
        for (std::size_t i = m_filters.size(); i-- > 0;) {
            const Filter& filter = m_filters[i];
            if (filter.endMs == 0 || filter.endMs > now) {
                if ((sender & filter.mask) == filter.compare) {
                    return true;
                }
            } else {
                m_filters.erase(m_filters.begin() + qsizetype(i));
            }
        }
        return false;
    }

    bool Allowed(const QString& sender) {
        const qint64 now = Now();
        Rate& rate = m_rates[sender];
        if (rate.count == 0) {
            rate = {1, now};
            return true;
        }
        ++rate.count;
        if (now - rate.startMs > 60000) {
            rate = {1, now};
            return true;
        }
        return rate.count / 60.0 <= 3.0;
    }

    int Challenge(const QString& sender) { return 1234567 + m_challengeBase + int(qHash(sender) % 1000); }

    void SendBan(const QNetworkDatagram& to) {
        Send(to, Header + 'l' + "You have been banned from this server.\n" + '\0');
    }

    void Print(const QByteArray& text) {
        if (m_out.size() + text.size() > 1399) {
            Flush();
        }
        m_out += text.left(1399 - m_out.size());
    }
    void Flush() {
        const QByteArray packet = Header + 'l' + m_out + '\0' + '\0';
        m_out.clear();
        if (packet.size() <= 1400) {
            Send(m_to, packet);
            return;
        }
        ++m_sequence;
        const int count = int((packet.size() + 1390) / 1391);
        for (int number = 0; number < count; ++number) {
            QByteArray piece("\xFE\xFF\xFF\xFF", 4);
            const qint32 sequence = m_sequence;
            piece.append(reinterpret_cast<const char*>(&sequence), 4); // little-endian, as the engine's memory holds it
            piece.append(char(number << 4 | count));
            piece.append(packet.mid(number * 1391, 1391));
            Send(m_to, piece);
        }
    }
    void Send(const QNetworkDatagram& to, const QByteArray& data) { m_socket.writeDatagram(to.makeReply(data)); }

    // The console's tokens: blanks separate, "..." is one token.
    static QList<QByteArray> Tokens(const QByteArray& text) {
        QList<QByteArray> tokens;
        qsizetype at = 0;
        while (true) {
            while (at < text.size() && uchar(text[at]) <= ' ') {
                ++at;
            }
            if (at >= text.size()) {
                return tokens;
            }
            const qsizetype end = SkipToken(text, at);
            QByteArray token = text.mid(at, end - at);
            if (token.startsWith('"')) {
                token = token.mid(1);
                if (token.endsWith('"')) {
                    token.chop(1);
                }
            }
            tokens.append(token);
            at = end;
        }
    }
    static qsizetype SkipToken(const QByteArray& text, qsizetype at) {
        while (at < text.size() && uchar(text[at]) <= ' ') {
            ++at;
        }
        if (at < text.size() && text[at] == '"') {
            const qsizetype close = text.indexOf('"', at + 1);
            return close < 0 ? text.size() : close + 1;
        }
        while (at < text.size() && uchar(text[at]) > ' ') {
            ++at;
        }
        return at;
    }

    Engine m_engine;
    Mode m_mode;
    QUdpSocket m_socket;
    QElapsedTimer m_steady;
    QTimer m_flood;
    QNetworkDatagram m_floodTo;
    QNetworkDatagram m_to;
    QByteArray m_out;
    qint32 m_sequence = 1;
    int m_challengeBase = 0;
    std::vector<Filter> m_filters;
    std::vector<std::pair<QByteArray, float>> m_ids; // banid filters: the id as listid prints it, and its minutes
    QHash<QString, Rate> m_rates;
};

const QString StatusAnswer = QStringLiteral("hostname:  Test server\n"
                                            "version :  48/1.1.2.7/Stdio 8684 secure  (10)\n"
                                            "tcp/ip  :  127.0.0.1:27015\n"
                                            "map     :  de_dust2 at: 0 x, 0 y, 0 z\n"
                                            "players :  5 active (32 max)\n\n"
                                            "#      name userid uniqueid frag time ping loss adr\n"
                                            "# 1 \"NewName\" 12 STEAM_0:1:12345 5 10:23 50 0 10.0.0.5:27005\n"
                                            "# 2 \"say \"hi\"\" 13 STEAM_0:0:7 0 01:02 80 1 192.168.1.77:27005\n"
                                            "# 3 \"Clean\" 14 STEAM_0:0:8 3 00:40 20 0 8.8.8.8:27005\n"
                                            "# 4 \"Bot\" 15 BOT 0 12:00 0 0\n"
                                            "# 5 \"HLTV Proxy\" 16 HLTV hltv:3/32 delay:30 05:00 12 0 "
                                            "10.9.9.9:27020\n"
                                            "5 users\n");

} // namespace
