#pragma once

#include "server/liveserver.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <optional>

class BanStore;
class PacketClock;
class QueryPacer;
class RconClient;

// What a push did.
struct PushReport {
    PushPlan plan;
    QStringList missing; // filters and accounts sent that the server's listip and listid did not hold afterwards

    QString Text() const;
};

// Sends the running bans to a server within its query limit: reads the filters and accounts the server holds (listip,
// listid), plans what it lacks, says how long that takes, sends the addip and banid commands one packet each with
// progress, then writeip (and writeid), and a listip and listid to check. Stops at once when the server refuses this
// computer, naming the ban that did it.
class BanPush final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BanPush)

public:
    BanPush(BanStore& store, const QDateTime& now, ListIpEngine engine, const QHostAddress& host, quint16 port,
            const QString& password, QObject* parent = nullptr);
    ~BanPush() override;

    // Test seams, as RconClient's.
    void setPacing(PacketClock& clock, QueryPacer& pacer);
    void setTimeouts(int answerMs, int quietMs, int totalMs);

    void Start();
    void Cancel();

    // The addip after which the server refused this computer, once it has.
    struct Culprit {
        QString command;
        QString address;
        int number = 0;
    };
    std::optional<Culprit> culprit() const { return m_culprit; }

signals:
    // The plan is made: `commands` packets go, which take about `estimateMs`.
    void planned(int bans, qint64 estimateMs);
    void progress(int done, int total);
    void finished(const PushReport& report);
    // `failure` is an RconClient::Failure; `message` says what happened, and for a refusal after an addip, which.
    void failed(int failure, const QString& message);

private:
    RconClient* MakeClient();
    void Planned(const QStringList& answers);
    void Sent(const QStringList& answers);
    void Failed(int failure, const QString& message);

    BanStore& m_store;
    QDateTime m_now;
    ListIpEngine m_engine;
    QHostAddress m_host;
    quint16 m_port = 0;
    QString m_password;
    PacketClock* m_clock = nullptr;
    QueryPacer* m_pacer = nullptr;
    int m_answerMs = 3000;
    int m_quietMs = 250;
    int m_totalMs = 15000;
    QPointer<RconClient> m_client;
    PushReport m_report;
    bool m_sending = false;
    std::optional<Culprit> m_culprit;
};
