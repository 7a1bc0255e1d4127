#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class QUdpSocket;

// One conversation with a game server's remote console over UDP: a challenge, then each command in turn. Every
// step runs on the event loop; an answer that does not come within the time-out ends the conversation.
//
// A wrong password is reported and never sent again by this client: the server bans an address that sends wrong
// passwords several times in a short while.
class RconClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RconClient)

public:
    enum class Failure { NoAnswer, BadPassword, Refused, BadInput };
    Q_ENUM(Failure)

    // The engine drops an rcon packet of 512 bytes or more without an answer.
    static constexpr int PacketLimit = 511;

    RconClient(const QHostAddress& host, quint16 port, const QString& password, QObject* parent = nullptr);
    ~RconClient() override;

    // Milliseconds to wait for the first packet of an answer (3,000) and, after a full packet, for the next one of
    // the same answer (250): the server marks no answer's end.
    void setTimeouts(int answerMs, int quietMs);

    // The longest command that fits one packet with this password.
    static int CommandLimit(const QString& password) { return PacketLimit - 24 - int(password.toUtf8().size()); }

    // Runs the commands in order, one packet each (the server runs an rcon packet as one command, ';' included); emits
    // finished with one answer per command, or failed.
    void Run(const QStringList& commands);

    // The bytes of the packet that sends `command`, or an empty array when it would be too long.
    static QByteArray CommandPacket(const QByteArray& challenge, const QString& password, const QString& command);

signals:
    void finished(const QStringList& answers);
    void failed(RconClient::Failure failure, const QString& message);

private:
    void Send(const QByteArray& payload);
    void ReadPackets();
    void Take(const QByteArray& text);
    void AnswerComplete();
    void TimedOut();
    void Fail(Failure failure, const QString& message);
    QString Where() const;

    QUdpSocket* m_socket = nullptr;
    QTimer* m_answerTimer = nullptr;
    QTimer* m_quietTimer = nullptr;
    QHostAddress m_host;
    quint16 m_port = 0;
    QString m_password;
    QStringList m_commands;
    QStringList m_answers;
    QByteArray m_challenge; // empty until the server gave one
    QByteArray m_answer;
    bool m_gotPacket = false;
    bool m_done = true;
    int m_answerMs = 3000;
    int m_quietMs = 250;
    QHash<quint32, QHash<int, QByteArray>> m_splits; // split packets by id, by part number
};

// Runs the commands and waits for the outcome on a local event loop; for the command line. Returns the answers,
// or throws NabrixError with the failure's message.
QStringList RunRcon(const QHostAddress& host, quint16 port, const QString& password, const QStringList& commands);
