#pragma once

#include "teamban.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// Where the shared store is and how to reach it.
struct TeamStoreSettings {
    QString host; // a name, an address, or a folder holding the server's Unix socket
    int port = 5432;
    QString database;
    QString user;
    QString password;
    // verify-full checks the server's certificate against rootCert and its name against host.
    QString sslMode = QStringLiteral("verify-full");
    QString rootCert;
    int connectTimeoutSeconds = 10;
};

// The shared PostgreSQL store of a team's bans, through Qt SQL's QPSQL driver. Every value goes as a bound value;
// no text of a ban is ever put into a statement. Failures throw NabrixError with the server's message.
class TeamStore final {
public:
    explicit TeamStore(const TeamStoreSettings& settings);
    ~TeamStore();
    TeamStore(const TeamStore&) = delete;
    TeamStore& operator=(const TeamStore&) = delete;

    // The tables, triggers and rights, as one SQL script; run by the store's owner.
    static QString SchemaScript();
    // Makes the schema when the database has none; refuses a schema newer than this program knows.
    void Migrate();
    // Makes a login role for one administrator (or grants an existing one); owner only. A null password sets none.
    void AddAdministrator(const QString& role, const QString& password);

    // Bans written since the mark, tombstones included; `mark` moves on. Rows can come twice, never not at all.
    QList<TeamBan> Pull(qint64& mark);
    std::optional<TeamBan> Fetch(const QString& uid);
    // Adds a new ban; nothing when the uid is already there (an earlier insert whose answer was lost).
    std::optional<qint64> Insert(const TeamBan& ban);
    // Writes the ban if the store still holds version `base`; nothing when someone was first.
    std::optional<qint64> Update(const TeamBan& ban, qint64 base);

    QSqlDatabase& Database() { return m_db; }

private:
    QString m_connection;
    QSqlDatabase m_db;
};
