#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class PacketClock;
class QTimer;
class QUdpSocket;
class QueryPacer;

// One conversation with a game server's remote console over UDP: a challenge, then each command in turn, paced to
// stay within the server's query limit. Every step runs on the event loop; an answer that does not come within the
// time-out, or does not end within its deadline, ends the conversation.
//
// A wrong password is reported and never sent again by this client: the server bans an address that sends wrong
// passwords several times in a short while.
class RconClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RconClient)

public:
    enum class Failure { NoAnswer, BadPassword, Closed, Refused, BadInput, Banned, BadAnswer, Cancelled };
    Q_ENUM(Failure)

    // The engine drops an rcon packet of 512 bytes or more, after its 4-byte header, without an answer.
    static constexpr int PacketLimit = 511;
    // More than any real answer: listip of the server's 32,768 filters is about 1.3 MB.
    static constexpr qsizetype AnswerLimit = 4 * 1024 * 1024;

    RconClient(const QHostAddress& host, quint16 port, const QString& password, QObject* parent = nullptr);
    ~RconClient() override;

    // Milliseconds to wait for the first packet of an answer (3,000), after a full packet for the next one of the
    // same answer (250: the server marks no answer's end), and for a whole answer however it trickles in (15,000).
    void setTimeouts(int answerMs, int quietMs, int totalMs = 15000);
    // Test seams: the clock that paces the packets, and the pacer (by default the process's one for this server).
    void setPacing(PacketClock& clock, QueryPacer& pacer);

    // The longest command that fits one packet with this password.
    static int CommandLimit(const QString& password) { return PacketLimit - 24 - int(password.toUtf8().size()); }
    // Why the password cannot be sent at all, or an empty text.
    static QString PasswordProblem(const QString& password);

    // Runs the commands in order, one packet each (the server runs an rcon packet as one command, ';' included); emits
    // progress after each answer, then finished with one answer per command, or failed.
    void Run(const QStringList& commands);
    // Stops after the packet under way; emits failed with Failure::Cancelled.
    void Cancel();

    // The bytes of the packet that sends `command`, or an empty array when it would be too long.
    static QByteArray CommandPacket(const QByteArray& challenge, const QString& password, const QString& command);
    // The number of a challenge reply ("challenge rcon 1234\n" and a NUL), or an empty array when it holds none.
    static QByteArray ChallengeNumber(QByteArrayView reply);

    // The address this computer reaches the server from, once the conversation started.
    QHostAddress localAddress() const;
    // "host:port", "[v6]:port" for IPv6.
    QString Where() const;
    // How many commands have been answered.
    int answered() const { return int(m_answers.size()); }

signals:
    void progress(int done, int total);
    void finished(const QStringList& answers);
    void failed(RconClient::Failure failure, const QString& message);

private:
    void AskChallenge();
    void SendCommand();
    void Send(const QByteArray& payload);
    void ReadPackets();
    void Take(const QByteArray& text);
    void AnswerComplete();
    void TimedOut();
    void Fail(Failure failure, const QString& message);

    QUdpSocket* m_socket = nullptr;
    QTimer* m_answerTimer = nullptr;
    QTimer* m_quietTimer = nullptr;
    QTimer* m_totalTimer = nullptr;
    PacketClock* m_clock = nullptr;
    QueryPacer* m_pacer = nullptr;
    QHostAddress m_host;
    quint16 m_port = 0;
    QString m_password;
    QStringList m_commands;
    QStringList m_answers;
    QByteArray m_challenge; // empty while one is asked for
    QByteArray m_answer;
    bool m_gotPacket = false;
    bool m_done = true;
    bool m_passwordTaken = false; // the server ran a command with this password in this conversation
    bool m_retried = false;       // the command under way was sent again with a fresh challenge
    int m_answerMs = 3000;
    int m_quietMs = 250;
    int m_totalMs = 15000;
    QHash<quint32, QHash<int, QByteArray>> m_splits; // split packets by id, by part number
    QList<quint32> m_splitOrder;                     // ids, oldest first, so a flood of unfinished ones is bounded
};

// The first IPv4 address of a lookup's, or nullopt: the game server speaks IPv4 only, and a name such as localhost
// may give ::1 first.
std::optional<QHostAddress> FirstIpv4(const QList<QHostAddress>& addresses);
// The address text with its port, IPv6 in brackets: "1.2.3.4:27015", "[::1]:27015".
QString PeerText(const QHostAddress& host, quint16 port);
