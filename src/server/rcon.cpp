#include "rcon.h"

#include "data/nabrixerror.h"

#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <optional>

namespace {

const QByteArray Header("\xFF\xFF\xFF\xFF");
const QByteArray SplitHeader("\xFE\xFF\xFF\xFF");
constexpr qsizetype FullPacket = 1000;

} // namespace

RconClient::RconClient(const QHostAddress& host, quint16 port, const QString& password, QObject* parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_answerTimer(new QTimer(this)), m_quietTimer(new QTimer(this)),
      m_host(host), m_port(port), m_password(password) {
    m_answerTimer->setSingleShot(true);
    m_quietTimer->setSingleShot(true);
    connect(m_socket, &QUdpSocket::readyRead, this, &RconClient::ReadPackets);
    connect(m_socket, &QUdpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::ConnectionRefusedError) {
            Fail(Failure::Refused,
                 QStringLiteral("%1 refused the connection: no game server listens there").arg(Where()));
        }
    });
    connect(m_answerTimer, &QTimer::timeout, this, &RconClient::TimedOut);
    connect(m_quietTimer, &QTimer::timeout, this, &RconClient::AnswerComplete);
}

RconClient::~RconClient() = default;

void RconClient::setTimeouts(int answerMs, int quietMs) {
    m_answerMs = answerMs;
    m_quietMs = quietMs;
}

QString RconClient::Where() const {
    return QStringLiteral("%1:%2").arg(m_host.toString()).arg(m_port);
}

QByteArray RconClient::CommandPacket(const QByteArray& challenge, const QString& password, const QString& command) {
    const QByteArray packet =
        Header + "rcon " + challenge + " \"" + password.toUtf8() + "\" " + command.toUtf8() + '\n';
    return packet.size() - Header.size() > PacketLimit ? QByteArray() : packet;
}

void RconClient::Run(const QStringList& commands) {
    for (QChar c : m_password) {
        if (c == QLatin1Char('"') || c.unicode() < 0x20) {
            Fail(Failure::BadInput, QStringLiteral("The password holds a quote or a control character, which the "
                                                   "remote console cannot carry."));
            return;
        }
    }
    m_commands = commands;
    m_answers.clear();
    m_challenge.clear();
    m_done = false;
    m_socket->connectToHost(m_host, m_port);
    Send(Header + "challenge rcon\n");
}

void RconClient::Send(const QByteArray& payload) {
    m_answer.clear();
    m_gotPacket = false;
    m_socket->write(payload);
    m_answerTimer->start(m_answerMs);
}

void RconClient::ReadPackets() {
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const QByteArray data = datagram.data();
        if (m_done) {
            continue;
        }
        if (data.startsWith(Header)) {
            Take(data.mid(Header.size()));
        } else if (data.startsWith(SplitHeader) && data.size() >= 9) {
            // Id, then one byte: the part's number in the high four bits and the count of parts in the low four.
            const quint32 id = quint32(uchar(data[4])) | quint32(uchar(data[5])) << 8 | quint32(uchar(data[6])) << 16 |
                               quint32(uchar(data[7])) << 24;
            const int count = uchar(data[8]) & 0x0F;
            const int part = uchar(data[8]) >> 4;
            QHash<int, QByteArray>& parts = m_splits[id];
            parts.insert(part, data.mid(9));
            if (count > 0 && parts.size() >= count) {
                QByteArray whole;
                for (int i = 0; i < count; ++i) {
                    whole += parts.value(i);
                }
                m_splits.remove(id);
                if (whole.startsWith(Header)) {
                    Take(whole.mid(Header.size()));
                }
            }
        }
    }
}

void RconClient::Take(const QByteArray& text) {
    if (m_challenge.isEmpty()) {
        // "challenge rcon <number>\n"
        const QList<QByteArray> words = text.simplified().split(' ');
        if (words.size() == 3 && words[0] == "challenge" && words[1] == "rcon" && !words[2].isEmpty()) {
            m_challenge = words[2];
            m_answerTimer->stop();
            AnswerComplete();
        }
        return;
    }
    if (!text.startsWith('l')) {
        return;
    }
    QByteArray body = text.mid(1);
    while (body.endsWith('\0')) {
        body.chop(1);
    }
    m_answer += body;
    m_gotPacket = true;
    m_answerTimer->stop();
    // The server sends what a command printed when its buffer of about 1,400 bytes fills and once at the end; a
    // short packet is the end, after a full one more may follow.
    if (body.size() < FullPacket) {
        AnswerComplete();
    } else {
        m_quietTimer->start(m_quietMs);
    }
}

void RconClient::AnswerComplete() {
    if (m_done) {
        return;
    }
    if (m_gotPacket) {
        const QString answer = QString::fromUtf8(m_answer);
        if (answer.startsWith(QLatin1String("Bad rcon_password"))) {
            Fail(Failure::BadPassword, QStringLiteral("%1 answered: bad rcon password. It is not tried again, "
                                                      "since the server bans an address after several wrong ones.")
                                           .arg(Where()));
            return;
        }
        if (answer.startsWith(QLatin1String("Bad challenge"))) {
            Fail(Failure::Refused, QStringLiteral("%1 refused the challenge it gave.").arg(Where()));
            return;
        }
        m_answers.append(answer);
    }
    if (m_answers.size() == m_commands.size()) {
        m_done = true;
        emit finished(m_answers);
        return;
    }
    const QByteArray packet = CommandPacket(m_challenge, m_password, m_commands[m_answers.size()]);
    if (packet.isEmpty()) {
        Fail(Failure::BadInput, QStringLiteral("A command is too long for one remote console packet."));
        return;
    }
    Send(packet);
}

void RconClient::TimedOut() {
    Fail(Failure::NoAnswer,
         QStringLiteral("%1 did not answer within %2 seconds.").arg(Where()).arg(m_answerMs / 1000.0));
}

void RconClient::Fail(Failure failure, const QString& message) {
    if (m_done && failure != Failure::BadInput) {
        return;
    }
    m_done = true;
    m_answerTimer->stop();
    m_quietTimer->stop();
    emit failed(failure, message);
}

QStringList RunRcon(const QHostAddress& host, quint16 port, const QString& password, const QStringList& commands) {
    RconClient client(host, port, password);
    QEventLoop loop;
    std::optional<QStringList> answers;
    QString error;
    QObject::connect(&client, &RconClient::finished, &loop, [&](const QStringList& got) {
        answers = got;
        loop.quit();
    });
    QObject::connect(&client, &RconClient::failed, &loop, [&](RconClient::Failure, const QString& message) {
        error = message;
        loop.quit();
    });
    QTimer::singleShot(0, &client, [&] { client.Run(commands); });
    loop.exec();
    if (!answers) {
        throw NabrixError(error);
    }
    return *answers;
}
