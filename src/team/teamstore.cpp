/*
 * Talks to the team's PostgreSQL store through Qt SQL's QPSQL driver. Each TeamStore opens a
 * connection under a name of its own, so objects on different threads never share one. Migrate
 * creates the schema from the bundled script under an advisory lock. The ban table is read by
 * Pull, which reads from a transaction-id mark, and by Fetch, which reads one uid. Insert and
 * Update write it and return nullopt when the row did not take the write, leaving the caller to
 * fetch and merge. Failures throw NabrixError with the driver's message, and times cross as Unix
 * seconds with 0 standing for NULL.
 */
#include "teamstore.h"

#include "data/nabrixerror.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

const QString Driver = QStringLiteral("QPSQL");
// Migrate refuses a store whose recorded schema version is above this number, and it runs the
// script only on a store at version 0.
constexpr int SchemaVersion = 1;

// ReadBan reads these columns by position 0 to 13, so the order here must stay in step with it.
// The id and the times come back as text and epoch seconds, and a NULL time reads as 0 through
// toLongLong.
const QString Columns = QStringLiteral(
    "CAST(id AS text), nickname, address, steam_id, match, CAST(extract(epoch FROM starts_at) AS bigint), minutes, "
    "CAST(extract(epoch FROM ends_at) AS bigint), reasons, comment, deleted, version, changed_by, changed_at");

// The message joins the context and the driver's text, as in "Cannot read the shared store: "
// followed by what the driver reported.
[[noreturn]] void Fail(const QString& what, const QSqlError& error) {
    throw NabrixError(what + QStringLiteral(": ") + error.text());
}

// A value of a libpq connection option, quoted so that spaces and quotes in it stay inside it.
QString OptionValue(const QString& value) {
    QString quoted = value;
    // Backslashes are doubled before quotes are escaped, so the backslash added before a quote is
    // not doubled again: it's becomes 'it\'s'.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QVariant Seconds(qint64 seconds) {
    // A time of 0 binds as a typed null, which to_timestamp turns into NULL in the store.
    return seconds == 0 ? QVariant(QMetaType::fromType<qint64>()) : QVariant(seconds);
}

TeamBan ReadBan(const QSqlQuery& query) {
    TeamBan ban;
    ban.uid = query.value(0).toString();
    ban.nickname = query.value(1).toString();
    ban.address = query.value(2).toString();
    ban.steamId = query.value(3).toString();
    ban.match = query.value(4).toString();
    ban.startsAt = query.value(5).toLongLong();
    ban.minutes = query.value(6).toLongLong();
    ban.endsAt = query.value(7).toLongLong();
    ban.reasons = query.value(8).toInt();
    ban.comment = query.value(9).toString();
    ban.deleted = query.value(10).toBool();
    ban.version = query.value(11).toLongLong();
    ban.changedBy = query.value(12).toString();
    ban.changedAt = query.value(13).toDateTime();
    return ban;
}

// A text column is never NULL: a ban without a text (no SteamID yet) holds an empty one.
QString Text(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

void BindFields(QSqlQuery& query, const TeamBan& ban) {
    // Only the editable fields are bound here, and both Insert and Update use them. The version,
    // changed_by and changed_at columns are only read back, never written from here.
    query.bindValue(QStringLiteral(":id"), ban.uid);
    query.bindValue(QStringLiteral(":nickname"), Text(ban.nickname));
    query.bindValue(QStringLiteral(":address"), Text(ban.address));
    query.bindValue(QStringLiteral(":steam_id"), Text(ban.steamId));
    query.bindValue(QStringLiteral(":match"), Text(ban.match));
    query.bindValue(QStringLiteral(":starts_at"), Seconds(ban.startsAt));
    query.bindValue(QStringLiteral(":minutes"), ban.minutes);
    query.bindValue(QStringLiteral(":ends_at"), Seconds(ban.endsAt));
    query.bindValue(QStringLiteral(":reasons"), ban.reasons);
    query.bindValue(QStringLiteral(":comment"), Text(ban.comment));
    query.bindValue(QStringLiteral(":deleted"), ban.deleted);
}

} // namespace

TeamStore::TeamStore(const TeamStoreSettings& settings)
    : m_connection(QStringLiteral("nabrix-team-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    if (!QSqlDatabase::isDriverAvailable(Driver)) {
        throw NabrixError(QStringLiteral("The shared store needs Qt SQL's PostgreSQL driver (QPSQL), which is not "
                                         "installed: install the package libqt6sql6-psql."));
    }
    // A verifying sslmode needs a CA file, unless the host starts with '/', which libpq takes as a
    // Unix socket directory.
    if (settings.sslMode.startsWith(QLatin1String("verify")) && settings.rootCert.isEmpty() &&
        !settings.host.startsWith(QLatin1Char('/'))) {
        throw NabrixError(QStringLiteral("The shared store's settings name no CA file (RootCert) to check the "
                                         "server's certificate against."));
    }
    // The driver splits the connect options at ';', so a ';' inside either value would cut the
    // option short.
    if (settings.rootCert.contains(QLatin1Char(';')) || settings.sslMode.contains(QLatin1Char(';'))) {
        throw NabrixError(QStringLiteral("The shared store's SslMode or RootCert holds a ';', which the driver "
                                         "cannot pass on."));
    }
    m_db = QSqlDatabase::addDatabase(Driver, m_connection);
    m_db.setHostName(settings.host);
    m_db.setPort(settings.port);
    m_db.setDatabaseName(settings.database);
    m_db.setUserName(settings.user);
    m_db.setPassword(settings.password);
    // Standard strings from the first statement, so that a backslash in a value is never an escape.
    QString options = QStringLiteral("sslmode=") + OptionValue(settings.sslMode) + QStringLiteral(";connect_timeout=") +
                      QString::number(settings.connectTimeoutSeconds) +
                      QStringLiteral(";application_name=nabrix;options='-c standard_conforming_strings=on'");
    // Without RootCert, no sslrootcert option is passed, so libpq falls back to its own default.
    if (!settings.rootCert.isEmpty()) {
        options += QStringLiteral(";sslrootcert=") + OptionValue(settings.rootCert);
    }
    m_db.setConnectOptions(options);
    // A throwing constructor runs no destructor, so the connection is released here. The handle is
    // cleared before removeDatabase so that no copy of it is still held.
    if (!m_db.open()) {
        const QSqlError error = m_db.lastError();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        Fail(QStringLiteral("Cannot reach the shared store"), error);
    }
}

TeamStore::~TeamStore() {
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString TeamStore::SchemaScript() {
    // Registers the team resource, so the schema script can be opened from the program's
    // resources.
    Q_INIT_RESOURCE(team);
    QFile file(QStringLiteral(":/team/schema.sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw NabrixError(QStringLiteral("The shared store's schema is missing from the program."));
    }
    return QString::fromUtf8(file.readAll());
}

void TeamStore::Migrate() {
    // The check and the creation happen in one transaction; the advisory lock taken in it is
    // released at commit or rollback.
    if (!m_db.transaction()) {
        Fail(QStringLiteral("Cannot prepare the shared store"), m_db.lastError());
    }
    QSqlQuery query(m_db);
    // Two owners migrating at once would both find no schema; the lock makes the second wait and find it.
    if (!query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(4242)")) ||
        !query.exec(QStringLiteral("SELECT to_regclass('public.nabrix_schema') IS NOT NULL")) || !query.next()) {
        const QSqlError error = query.lastError();
        m_db.rollback();
        Fail(QStringLiteral("Cannot prepare the shared store"), error);
    }
    int version = 0;
    // to_regclass yields NULL when the table is absent, so the test reads false and the version
    // stays 0.
    if (query.value(0).toBool()) {
        if (!query.exec(QStringLiteral("SELECT max(version) FROM nabrix_schema")) || !query.next()) {
            const QSqlError error = query.lastError();
            m_db.rollback();
            Fail(QStringLiteral("Cannot prepare the shared store"), error);
        }
        // An empty schema table gives a NULL max, which reads as version 0.
        version = query.value(0).toInt();
    }
    // For example, a store at schema 2 met by this program, which knows schema 1, is rolled back
    // and reported with both numbers.
    if (version > SchemaVersion) {
        m_db.rollback();
        throw NabrixError(QStringLiteral("The shared store was made by a newer Nabrix (schema %1); this one knows "
                                         "schema %2.")
                              .arg(version)
                              .arg(SchemaVersion));
    }
    // A store already at version 1 skips the script and only commits, which releases the lock.
    if (version < 1 && !query.exec(SchemaScript())) {
        const QSqlError error = query.lastError();
        m_db.rollback();
        Fail(QStringLiteral("Cannot make the shared store's tables"), error);
    }
    if (!m_db.commit()) {
        Fail(QStringLiteral("Cannot make the shared store's tables"), m_db.lastError());
    }
}

void TeamStore::AddAdministrator(const QString& role, const QString& password) {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT nabrix_add_admin(:name, :password)"));
    query.bindValue(QStringLiteral(":name"), role);
    query.bindValue(QStringLiteral(":password"),
                    password.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(password));
    if (!query.exec()) {
        Fail(QStringLiteral("Cannot add the administrator"), query.lastError());
    }
}

QList<TeamBan> TeamStore::Pull(qint64& mark) {
    QSqlQuery query(m_db);
    // The oldest transaction still open now: rows it writes later carry an id at least this, so the next pull,
    // starting here, cannot miss them however late they commit.
    if (!query.exec(QStringLiteral("SELECT CAST(pg_snapshot_xmin(pg_current_snapshot()) AS text)")) || !query.next()) {
        Fail(QStringLiteral("Cannot read the shared store"), query.lastError());
    }
    // The snapshot's xmin arrives as text and is read as a number. It becomes the caller's mark
    // only after every row has been read.
    const qint64 nextMark = query.value(0).toLongLong();
    query.setForwardOnly(true);
    // The mark crosses as text and is cast to xid8 to compare with written_xid. Rows at or above
    // the mark can include rows a previous pull returned, so a ban may come back more than once.
    // Ordering by version hands each ban's changes over in the store's order.
    query.prepare(QStringLiteral("SELECT ") + Columns +
                  QStringLiteral(" FROM ban WHERE written_xid >= CAST(CAST(:mark AS text) AS xid8) ORDER BY version"));
    query.bindValue(QStringLiteral(":mark"), mark);
    if (!query.exec()) {
        Fail(QStringLiteral("Cannot read the shared store"), query.lastError());
    }
    QList<TeamBan> bans;
    while (query.next()) {
        bans.append(ReadBan(query));
    }
    // A failure while stepping through rows only ends next(), so the error is checked here to keep
    // a partial list from passing as complete.
    if (query.lastError().isValid()) {
        Fail(QStringLiteral("Cannot read the shared store"), query.lastError());
    }
    // The mark moves only after a full read; after a throw the caller's mark is unchanged and the
    // same range is read again next time.
    mark = nextMark;
    return bans;
}

std::optional<TeamBan> TeamStore::Fetch(const QString& uid) {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM ban WHERE id = CAST(:id AS uuid)"));
    query.bindValue(QStringLiteral(":id"), uid);
    if (!query.exec()) {
        Fail(QStringLiteral("Cannot read the shared store"), query.lastError());
    }
    // No row with that uid gives nullopt.
    if (!query.next()) {
        return std::nullopt;
    }
    return ReadBan(query);
}

std::optional<qint64> TeamStore::Insert(const TeamBan& ban) {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "INSERT INTO ban (id, nickname, address, steam_id, match, starts_at, minutes, ends_at, reasons, comment, "
        "deleted) VALUES (CAST(:id AS uuid), :nickname, :address, :steam_id, :match, "
        "to_timestamp(CAST(:starts_at AS bigint)), CAST(:minutes AS bigint), to_timestamp(CAST(:ends_at AS bigint)), "
        "CAST(:reasons AS integer), :comment, CAST(:deleted AS boolean)) ON CONFLICT (id) DO NOTHING RETURNING "
        "version"));
    BindFields(query, ban);
    if (!query.exec()) {
        Fail(QStringLiteral("Cannot write to the shared store"), query.lastError());
    }
    // ON CONFLICT DO NOTHING returns no row when the id already exists, so nullopt means another
    // writer created this uid first; otherwise the new row's version comes back.
    if (!query.next()) {
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// Writes only when the row still holds version `base`. No row comes back when the uid is absent or
// someone changed the row since `base`, and the caller gets nullopt. Otherwise the result is the
// version the row holds after the update.
std::optional<qint64> TeamStore::Update(const TeamBan& ban, qint64 base) {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "UPDATE ban SET nickname = :nickname, address = :address, steam_id = :steam_id, match = :match, "
        "starts_at = to_timestamp(CAST(:starts_at AS bigint)), minutes = CAST(:minutes AS bigint), "
        "ends_at = to_timestamp(CAST(:ends_at AS bigint)), reasons = CAST(:reasons AS integer), comment = :comment, "
        "deleted = CAST(:deleted AS boolean) WHERE id = CAST(:id AS uuid) AND version = CAST(:base AS bigint) "
        "RETURNING version"));
    BindFields(query, ban);
    query.bindValue(QStringLiteral(":base"), base);
    if (!query.exec()) {
        Fail(QStringLiteral("Cannot write to the shared store"), query.lastError());
    }
    if (!query.next()) {
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}
