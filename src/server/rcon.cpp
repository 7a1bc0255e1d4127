/*
 * Runs remote console commands on a game server over UDP. Run checks the password, connects the
 * socket and asks for a challenge. Take reads the challenge number, then sends the commands one at
 * a time. Each answer is gathered from one or more packets, with split ones reassembled in
 * ReadPackets, until a short packet arrives or the quiet timer fires. Every send waits on the
 * shared pacer. A run ends once, either with finished carrying one answer per command or with
 * failed; three single-shot timers bound the wait for a first packet, the pause inside a long
 * answer and the whole answer.
 */
#include "rcon.h"

#include "server/querypacer.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <optional>
#include <sys/socket.h>

namespace {

const QByteArray Header("\xFF\xFF\xFF\xFF");
const QByteArray SplitHeader("\xFE\xFF\xFF\xFF");
const QByteArray BannedText("You have been banned from this server.");
// The server flushes what a command printed before a line that would overflow its 1,400-byte buffer: a packet this
// full may be followed by more of the same answer, a shorter one is the last.
constexpr qsizetype FullPacket = 1000;
// The engine cuts a long packet into at most five pieces, and a reply is never longer than two.
constexpr int MostParts = 5;
// Splits still collecting parts are kept for at most four sequence ids; when a fifth begins, the
// oldest one's parts are dropped.
constexpr int MostOpenSplits = 4;

// Milliseconds as seconds for messages: 2500 gives "2.5".
QString Seconds(int ms) {
    return QString::number(ms / 1000.0);
}

} // namespace

// Until setPacing is called, pacing uses the process steady clock and the pacer this server shares
// with every other client of it.
RconClient::RconClient(const QHostAddress& host, quint16 port, const QString& password, QObject* parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_answerTimer(new QTimer(this)), m_quietTimer(new QTimer(this)),
      m_totalTimer(new QTimer(this)), m_clock(&PacketClock::System()), m_pacer(&QueryPacer::For(host, port)),
      m_host(host), m_port(port), m_password(password) {
    m_answerTimer->setSingleShot(true);
    m_quietTimer->setSingleShot(true);
    m_totalTimer->setSingleShot(true);
    connect(m_socket, &QUdpSocket::readyRead, this, &RconClient::ReadPackets);
    connect(m_answerTimer, &QTimer::timeout, this, &RconClient::TimedOut);
    connect(m_quietTimer, &QTimer::timeout, this, &RconClient::AnswerComplete);
    connect(m_totalTimer, &QTimer::timeout, this, [this] {
        Fail(Failure::NoAnswer,
             QStringLiteral("%1 did not finish its answer within %2 seconds.").arg(Where(), Seconds(m_totalMs)));
    });
}

RconClient::~RconClient() = default;

void RconClient::setTimeouts(int answerMs, int quietMs, int totalMs) {
    m_answerMs = answerMs;
    m_quietMs = quietMs;
    m_totalMs = totalMs;
}

// Only pointers are kept, so the clock and pacer must outlive this client.
void RconClient::setPacing(PacketClock& clock, QueryPacer& pacer) {
    m_clock = &clock;
    m_pacer = &pacer;
}

QString RconClient::Where() const {
    return PeerText(m_host, m_port);
}

QHostAddress RconClient::localAddress() const {
    return m_socket->localAddress();
}

// An empty result means the password is usable. A quote would close the quoted password inside the
// command packet. The length message gives the room left after 24 bytes and the longest command.
QString RconClient::PasswordProblem(const QString& password) {
    if (password.isEmpty()) {
        return QStringLiteral("The remote console password is empty.");
    }
    for (QChar c : password) {
        if (c == QLatin1Char('"') || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return QStringLiteral("The password holds a quote or a control character, which the remote console "
                                  "cannot carry.");
        }
    }
    // Room for the longest command this program sends: an addip with its minutes and a /32 address.
    constexpr int LongestCommand = 40;
    if (CommandLimit(password) < LongestCommand) {
        return QStringLiteral("The password is too long for a remote console packet: at most %1 bytes fit.")
            .arg(PacketLimit - 24 - LongestCommand);
    }
    return {};
}

// Layout: header, "rcon", the challenge, the password in quotes, the command, a line feed. An
// empty result means the part after the header exceeds PacketLimit, which SendCommand reports as
// too long.
QByteArray RconClient::CommandPacket(const QByteArray& challenge, const QString& password, const QString& command) {
    const QByteArray packet =
        Header + "rcon " + challenge + " \"" + password.toUtf8() + "\" " + command.toUtf8() + '\n';
    return packet.size() - Header.size() > PacketLimit ? QByteArray() : packet;
}

// "challenge rcon 123\n" gives "123". A reply with no digits after the lead, more than ten digits,
// or a value above 4294967295 gives an empty result, which Take treats as no challenge.
QByteArray RconClient::ChallengeNumber(QByteArrayView reply) {
    const QByteArrayView lead("challenge rcon ");
    if (!reply.startsWith(lead)) {
        return {};
    }
    qsizetype end = lead.size();
    while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') {
        ++end;
    }
    // The engine prints an unsigned 32-bit number; whatever follows it (a line feed, a NUL) is not part of it.
    const QByteArray digits = reply.sliced(lead.size(), end - lead.size()).toByteArray();
    bool ok = false;
    if (digits.isEmpty() || digits.size() > 10 || digits.toULongLong(&ok) > 0xFFFFFFFFull || !ok) {
        return {};
    }
    return digits;
}

// Resets everything an earlier run left, so one client can run again. A bad password fails before
// the socket is touched. With no commands, it finishes at once with no answers and sends nothing.
void RconClient::Run(const QStringList& commands) {
    if (const QString problem = PasswordProblem(m_password); !problem.isEmpty()) {
        Fail(Failure::BadInput, problem);
        return;
    }
    m_commands = commands;
    m_answers.clear();
    m_done = false;
    m_passwordTaken = false;
    m_retried = false;
    // Connecting lets write send without an address and ties the socket to this one server.
    m_socket->connectToHost(m_host, m_port);
    if (commands.isEmpty()) {
        m_done = true;
        emit finished({});
        return;
    }
    AskChallenge();
}

// After the run has ended, Fail ignores this, since m_done is already set.
void RconClient::Cancel() {
    Fail(Failure::Cancelled, QStringLiteral("Stopped."));
}

// An empty challenge makes Take read the next reply as the challenge answer.
void RconClient::AskChallenge() {
    m_challenge.clear();
    Send(Header + "challenge rcon\n");
}

void RconClient::SendCommand() {
    // The number of answers gathered so far is the index of the command that comes next.
    const QByteArray packet = CommandPacket(m_challenge, m_password, m_commands[m_answers.size()]);
    if (packet.isEmpty()) {
        Fail(Failure::BadInput, QStringLiteral("A command is too long for one remote console packet."));
        return;
    }
    Send(packet);
}

// The wait is asked for now, but the send is counted in the pacer only when it really goes out. A
// wait that is cut short by a failure or cancel sends nothing, because the delayed action checks
// m_done. Each send clears the partial answer and restarts the answer and total timers.
void RconClient::Send(const QByteArray& payload) {
    const qint64 wait = m_pacer->DelayMs(m_clock->NowMs());
    const auto send = [this, payload] {
        if (m_done) {
            return;
        }
        m_answer.clear();
        m_gotPacket = false;
        m_pacer->Sent(m_clock->NowMs());
        m_socket->write(payload);
        m_answerTimer->start(m_answerMs);
        m_totalTimer->start(m_totalMs);
    };
    if (wait > 0) {
        m_clock->After(wait, this, send);
    } else {
        send();
    }
}

void RconClient::ReadPackets() {
    // A closed port answers with an ICMP message that the connected socket keeps as its error; Qt reads past it.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == ECONNREFUSED) {
        Fail(Failure::Closed,
             QStringLiteral("Nothing listens at %1: no game server answers on that port.").arg(Where()));
        return;
    }
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(64 * 1024);
        const QByteArray data = datagram.data();
        // Datagrams arriving after the run has ended are still read, to empty the queue, but
        // nothing is done with them.
        if (m_done) {
            continue;
        }
        if (data.startsWith(Header)) {
            Take(data.mid(Header.size()));
        } else if (data.startsWith(SplitHeader) && data.size() >= 9) {
            // Sequence number, then one byte: the part's number in the high four bits and the count in the low four.
            const quint32 id = quint32(uchar(data[4])) | quint32(uchar(data[5])) << 8 | quint32(uchar(data[6])) << 16 |
                               quint32(uchar(data[7])) << 24;
            // The byte 0x23 means part 2 of 3.
            const int count = uchar(data[8]) & 0x0F;
            const int part = uchar(data[8]) >> 4;
            if (count < 1 || count > MostParts || part >= count) {
                continue;
            }
            if (!m_splits.contains(id)) {
                m_splitOrder.append(id);
                if (m_splitOrder.size() > MostOpenSplits) {
                    m_splits.remove(m_splitOrder.takeFirst());
                }
            }
            QHash<int, QByteArray>& parts = m_splits[id];
            parts.insert(part, data.mid(9));
            // Complete once every part number below count is present; a repeated part replaces the
            // earlier copy. The joined payload must itself start with the header.
            if (parts.size() >= count) {
                QByteArray whole;
                for (int i = 0; i < count; ++i) {
                    whole += parts.value(i);
                }
                m_splits.remove(id);
                m_splitOrder.removeOne(id);
                if (whole.startsWith(Header)) {
                    Take(whole.mid(Header.size()));
                }
            }
        }
        if (m_done) {
            return;
        }
    }
}

// The body is the text after a leading 'l', cut at the first NUL; any other reply gives an empty
// body. The ban notice is checked before anything else, so it ends the run at any stage.
void RconClient::Take(const QByteArray& text) {
    QByteArray body = text.startsWith('l') ? text.mid(1) : QByteArray();
    if (const qsizetype nul = body.indexOf('\0'); nul >= 0) {
        body.truncate(nul);
    }
    if (body.startsWith(BannedText)) {
        Fail(Failure::Banned, QStringLiteral("%1 refuses this computer: \"%2\" Its address (%3) is covered by an "
                                             "address ban on the server.")
                                  .arg(Where(), QString::fromLatin1(BannedText), localAddress().toString()));
        return;
    }
    // While no challenge is held, replies other than the challenge are ignored. A valid challenge
    // stops the timers its request started and sends the first command.
    if (m_challenge.isEmpty()) {
        if (!text.startsWith("challenge rcon")) {
            return;
        }
        m_challenge = ChallengeNumber(text);
        if (m_challenge.isEmpty()) {
            Fail(Failure::BadAnswer, QStringLiteral("%1 gave no challenge number: \"%2\"")
                                         .arg(Where(), QString::fromLatin1(text.left(60)).simplified()));
            return;
        }
        m_answerTimer->stop();
        m_totalTimer->stop();
        SendCommand();
        return;
    }
    if (!text.startsWith('l')) {
        return;
    }
    // A run of full packets stops here before the collected answer grows past AnswerLimit.
    if (m_answer.size() + body.size() > AnswerLimit) {
        Fail(Failure::BadAnswer, QStringLiteral("%1 sent more than %2 MB for one answer; nothing of it is used.")
                                     .arg(Where())
                                     .arg(AnswerLimit / (1024 * 1024)));
        return;
    }
    m_answer += body;
    m_gotPacket = true;
    m_answerTimer->stop();
    // A 999-byte body ends the answer at once, while a 1,000-byte one waits for more until the
    // quiet timer fires.
    if (body.size() < FullPacket) {
        AnswerComplete();
    } else {
        m_quietTimer->start(m_quietMs);
    }
}

// Reached from a short packet or from the quiet timer. Without a packet since the last send, there
// is nothing to hand on.
void RconClient::AnswerComplete() {
    if (m_done || !m_gotPacket) {
        return;
    }
    m_quietTimer->stop();
    m_totalTimer->stop();
    const QString answer = QString::fromUtf8(m_answer);
    if (answer.startsWith(QLatin1String("Bad rcon_password."))) {
        // ReHLDS says when the challenge was the fault; the original engine says only "Bad rcon_password." then, which
        // after a command that went through with the same password can only be the challenge.
        if (answer.contains(QLatin1String("Bad challenge.")) || m_passwordTaken) {
            if (!m_retried) {
                m_retried = true;
                AskChallenge();
                return;
            }
            Fail(Failure::Refused,
                 QStringLiteral("%1 refused the challenge it gave, also a fresh one. Try again later.").arg(Where()));
            return;
        }
        if (answer.contains(QLatin1String("No password set"))) {
            Fail(Failure::BadPassword,
                 QStringLiteral("%1 has no rcon_password set: its remote console is off.").arg(Where()));
            return;
        }
        Fail(Failure::BadPassword, QStringLiteral("%1 answered: bad rcon password. It is not tried again, since the "
                                                  "server bans an address after several wrong ones.")
                                       .arg(Where()));
        return;
    }
    // After a command has gone through, the password is known to be good. Clearing m_retried gives
    // each command its own single retry with a fresh challenge.
    m_passwordTaken = true;
    m_retried = false;
    m_answers.append(answer);
    emit progress(int(m_answers.size()), int(m_commands.size()));
    if (m_done) {
        return; // cancelled from the progress signal
    }
    // The run ends only after every command has its answer.
    if (m_answers.size() == m_commands.size()) {
        m_done = true;
        emit finished(m_answers);
        return;
    }
    SendCommand();
}

void RconClient::TimedOut() {
    Fail(Failure::NoAnswer, QStringLiteral("%1 did not answer within %2 seconds.").arg(Where(), Seconds(m_answerMs)));
}

// Only the first ending is reported, except BadInput, which is emitted even after a run has ended,
// as when Run is called again with a bad password. Stopping every timer and dropping the splits
// keeps a late timeout or part from acting on this run.
void RconClient::Fail(Failure failure, const QString& message) {
    if (m_done && failure != Failure::BadInput) {
        return;
    }
    m_done = true;
    m_answerTimer->stop();
    m_quietTimer->stop();
    m_totalTimer->stop();
    m_splits.clear();
    m_splitOrder.clear();
    emit failed(failure, message);
}

// nullopt when the list is empty or holds no IPv4 address.
std::optional<QHostAddress> FirstIpv4(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return address;
        }
    }
    return std::nullopt;
}

QString PeerText(const QHostAddress& host, quint16 port) {
    const QString text = host.toString();
    return (host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + text + QLatin1Char(']') : text) +
           QLatin1Char(':') + QString::number(port);
}
