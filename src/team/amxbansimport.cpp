/*
 * Reads an AMXBans site's ban table through Qt's MySQL driver and turns its rows into the ban
 * store's records. ReadAmxBans returns the raw rows. MapAmxBansRow turns one row into a record,
 * deciding whether it is running, run out or unbanned, and ends its comment with a "[amxbans#bid]"
 * marker. PlanAmxBansImport reads those markers back from the store so that rows imported earlier
 * are left out, and counts the rest for a preview. ImportAmxBans builds the plan inside the
 * store's AppendChosen callback, against the store that callback is given, so the choice and the
 * write see the same records.
 */
#include "amxbansimport.h"

#include "data/address.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/nabrixerror.h"
#include "data/steamid.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <set>

namespace {

// The same name is used to check that the driver exists and to add the connection.
const QString Driver = QStringLiteral("QMYSQL");

// Removes the named connection when the reading is over, however it ends.
class Connection final {
public:
    explicit Connection(const QString& name) : m_name(name) {}
    // Qt's removeDatabase expects no QSqlDatabase object to still refer to the connection, so the
    // handle is closed and reset first. Because this runs on every exit, including a throw from
    // Fail, no registered connection is left behind.
    ~Connection() {
        if (m_db.isValid()) {
            m_db.close();
        }
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    const QString& name() const { return m_name; }
    QSqlDatabase& db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

// Prefers the server's own message and falls back to Qt's text when the server gave none.
[[noreturn]] void Fail(const QString& what, const QSqlError& error) {
    const QString detail = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    throw NabrixError(what + QStringLiteral(": ") + detail);
}

// A duration from Durations() with exactly these minutes gives its own label. Otherwise the label
// uses whole days, then whole hours, then minutes: 4320 gives "3 Days" and 90 gives "90 Minutes",
// unless either is listed. Zero or a negative value ends as "N Minutes".
QString TypeLabel(int minutes) {
    for (const DurationInfo& duration : Durations()) {
        if (duration.minutes == minutes) {
            return duration.label;
        }
    }
    if (minutes > 0 && minutes % 1440 == 0) {
        return QStringLiteral("%1 Days").arg(minutes / 1440);
    }
    if (minutes > 0 && minutes % 60 == 0) {
        return QStringLiteral("%1 Hours").arg(minutes / 60);
    }
    return QStringLiteral("%1 Minutes").arg(minutes);
}

// Unix seconds are read as local time.
BanTime Parts(qint64 seconds) {
    return ClockParts(QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime));
}

// The marker must end the text and has 1 to 10 digits. Ten digits can exceed an int, which
// ImportedBid checks for.
const QRegularExpression& MarkerPattern() {
    static const QRegularExpression pattern(QStringLiteral("\\[amxbans#(\\d{1,10})\\]$"));
    return pattern;
}

} // namespace

bool IsAmxBansPrefix(QStringView prefix) {
    // Only ASCII letters, digits and '_' pass, up to 32 characters, because the checks compare
    // code unit ranges.
    return !prefix.isEmpty() && prefix.size() <= 32 && std::all_of(prefix.begin(), prefix.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    });
}

std::vector<AmxBansRow> ReadAmxBans(const AmxBansSettings& settings) {
    // The prefix is the one text that forms the statement, so it must be a plain name before it gets there.
    if (!IsAmxBansPrefix(settings.prefix)) {
        throw NabrixError(QStringLiteral("The AMXBans table prefix '%1' is not a name: only letters, digits and '_' "
                                         "may form it.")
                              .arg(settings.prefix));
    }
    if (!QSqlDatabase::isDriverAvailable(Driver)) {
        throw NabrixError(QStringLiteral("Reading an AMXBans database needs Qt SQL's MySQL driver (QMYSQL), which is "
                                         "not installed: install the package libqt6sql6-mysql."));
    }
    // A fresh UUID gives each call its own name in Qt's process-wide list of connections, so
    // repeated or overlapping reads do not share one.
    Connection connection(QStringLiteral("nabrix-amxbans-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QSqlDatabase& db = connection.db();
    db = QSqlDatabase::addDatabase(Driver, connection.name());
    // The same number of seconds bounds both the connect and each read.
    QString options =
        QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%1").arg(settings.connectTimeoutSeconds);
    // A socket path can only travel inside the option string, where ';' separates options, so a
    // path holding one is refused.
    if (settings.host.startsWith(QLatin1Char('/'))) {
        if (settings.host.contains(QLatin1Char(';'))) {
            throw NabrixError(QStringLiteral("The AMXBans server's socket path holds a ';', which the driver cannot "
                                             "pass on."));
        }
        options += QStringLiteral(";UNIX_SOCKET=") + settings.host;
    } else {
        db.setHostName(settings.host);
        db.setPort(settings.port);
    }
    db.setConnectOptions(options);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    if (!db.open()) {
        Fail(QStringLiteral("Cannot reach the AMXBans database"), db.lastError());
    }
    QSqlQuery query(db);
    // Rows are read once in order, so the driver need not keep them for going back.
    query.setForwardOnly(true);
    // A read-only transaction: nothing this session runs can change the site's data, and every row comes from one
    // moment while the game servers keep writing.
    if (!query.exec(QStringLiteral("START TRANSACTION READ ONLY"))) {
        Fail(QStringLiteral("Cannot read the AMXBans database"), query.lastError());
    }
    // The table name is quoted with backticks, and the prefix check above means only letters,
    // digits and '_' reach the statement.
    const QString table = settings.prefix + QStringLiteral("_bans");
    if (!query.exec(QStringLiteral("SELECT bid, player_ip, player_id, player_nick, admin_nick, ban_type, ban_reason, "
                                   "ban_created, ban_length, server_name, expired FROM `%1` ORDER BY bid")
                        .arg(table))) {
        Fail(QStringLiteral("Cannot read the table %1").arg(table), query.lastError());
    }
    std::vector<AmxBansRow> rows;
    while (query.next()) {
        AmxBansRow row;
        row.bid = query.value(0).toInt();
        row.playerIp = query.value(1).toString();
        row.playerId = query.value(2).toString();
        row.playerNick = query.value(3).toString();
        row.adminNick = query.value(4).toString();
        row.banType = query.value(5).toString();
        row.banReason = query.value(6).toString();
        row.created = query.value(7).toLongLong();
        row.length = query.value(8).toLongLong();
        row.serverName = query.value(9).toString();
        // Any non-zero value counts as expired.
        row.expired = query.value(10).toInt() != 0;
        rows.push_back(std::move(row));
    }
    // next() also returns false on an error, so the loop's end alone does not prove every row was
    // read.
    if (query.lastError().isValid()) {
        Fail(QStringLiteral("Cannot read the table %1").arg(table), query.lastError());
    }
    // Ending with ROLLBACK leaves nothing changed; its result is not checked because the
    // connection is dropped on return anyway.
    query.finish();
    query.exec(QStringLiteral("ROLLBACK"));
    return rows;
}

bool AmxBansRunning(const AmxBansRow& row, qint64 nowSeconds) {
    // For example, created = 1000 and length = 10 keep the row running while now < 1600. A length
    // of 0 or a created of 0 keeps it running until expired is set, and -1 never runs.
    return !row.expired && row.length >= 0 &&
           (row.length == 0 || row.created == 0 || row.created + row.length * 60 > nowSeconds);
}

std::optional<int> ImportedBid(QStringView comment) {
    // Returns nullopt both when there is no marker and when its digits overflow an int.
    const QRegularExpressionMatch match = MarkerPattern().match(comment.toString());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const int bid = match.capturedView(1).toInt(&ok);
    return ok ? std::optional<int>(bid) : std::nullopt;
}

AmxBansMapped MapAmxBansRow(const AmxBansRow& row, const BanStore& store, const QDateTime& now) {
    AmxBansMapped mapped;
    BanRecord& record = mapped.record;
    const qint64 nowSeconds = now.toSecsSinceEpoch();

    const QString nick = row.playerNick.trimmed();
    record.nickname = IsLiveNickname(nick) && nick != SubnetMarker ? nick : QStringLiteral("Unknown");
    record.nickname = store.HoldableText(record.nickname, &mapped.nameChanged);

    if (const std::optional<Ipv4> address = ReadIpv4(row.playerIp)) {
        record.ip = address->Text();
    }
    // Only a trimmed "S", in any case, bans by account; "SI" and any other type ban by address.
    const bool byAccount = row.banType.trimmed().compare(QLatin1String("S"), Qt::CaseInsensitive) == 0;
    if (const std::optional<SteamId> id = ReadSteamId(row.playerId)) {
        record.steamId = id->EngineText();
        // "SI" bans are checked by address alone on the server; the id stays for the player's history.
        record.match = byAccount ? IdMatch::Id : IdMatch::Ip;
    } else {
        // An empty id is not counted; only text that does not read as an id is.
        mapped.idRefused = !row.playerId.trimmed().isEmpty();
    }

    const bool running = AmxBansRunning(row, nowSeconds);
    const bool knownStart = row.created > 0;
    // An unknown start becomes the import's own time, and the comment says so.
    const qint64 startSeconds = knownStart ? row.created : nowSeconds;
    record.start = Parts(startSeconds);
    const DurationInfo& permanent = Duration(DurationChoice::Permanent);
    std::optional<qint64> endSeconds;
    // A positive length ends at start + length × 60. A length of -1 ends at the start. A length of
    // 0 leaves no end (permanent).
    if (row.length > 0) {
        endSeconds = startSeconds + row.length * 60;
    } else if (row.length < 0) {
        endSeconds = startSeconds;
    }
    if (running) {
        mapped.state = AmxBansState::Running;
    } else if (row.length < 0 || !endSeconds || *endSeconds > nowSeconds) {
        // Lifted before its end: the record must not keep the player out where the plugin lets him in.
        mapped.state = AmxBansState::Unbanned;
        // The end is held between start and now. For start 1000, end 5000 and now 3000 it becomes
        // 3000. An unbanned row (-1) ends at its start, and a permanent row that is not running
        // ends now.
        endSeconds = std::max(startSeconds, std::min(nowSeconds, endSeconds.value_or(nowSeconds)));
    } else {
        mapped.state = AmxBansState::RunOut;
    }
    if (endSeconds) {
        // Whole minutes only, so 90 seconds give 1; the value is capped at the permanent
        // duration's minutes.
        record.minutes = int(std::min<qint64>((*endSeconds - startSeconds) / 60, permanent.minutes));
        record.end = Parts(*endSeconds);
        record.type = mapped.state == AmxBansState::Unbanned ? QStringLiteral("Unbanned") : TypeLabel(record.minutes);
    } else {
        record.minutes = permanent.minutes;
        record.type = permanent.label;
        record.end = DeriveEnd(record.start, permanent.minutes);
    }

    const QString reason = row.banReason.trimmed();
    // Gives "reason — admin @ server", or "— admin @ server" when there is no reason.
    QString comment = (reason.isEmpty() ? QString() : reason + QLatin1Char(' ')) +
                      QStringLiteral("— %1 @ %2").arg(row.adminNick.trimmed(), row.serverName.trimmed());
    if (!knownStart) {
        comment += QStringLiteral(" (start unknown, imported then)");
    }
    bool commentChanged = false;
    // Only the text before the marker may be changed to fit the file; the marker is added after it
    // so that it stays intact at the end, where MarkerPattern looks for it.
    record.comment = store.HoldableText(comment, &commentChanged) + QStringLiteral(" [amxbans#%1]").arg(row.bid);
    return mapped;
}

QString AmxBansPreview::Text() const {
    return QStringLiteral("AMXBans rows: %1\nimported before (left out): %2\nrunning: %3\nrun out: %4\nunbanned: %5\n"
                          "ids refused (not one player's): %6\nnames changed for Windows-1251: %7\n")
        .arg(rows)
        .arg(alreadyImported)
        .arg(running)
        .arg(runOut)
        .arg(unbanned)
        .arg(refusedIds)
        .arg(namesChanged);
}

AmxBansPlan PlanAmxBansImport(const std::vector<AmxBansRow>& rows, const BanStore& store, const QDateTime& now) {
    // A row is known by its bid and its start, as two sites imported into one folder both have a bid 1; a row
    // without a start was stamped with its import's time, so its bid alone names it.
    std::set<int> bids;
    std::set<std::pair<int, QString>> starts;
    // Only comments whose marker reads as an int count as earlier imports.
    for (const int number : store.NumbersOf(BanField::BanComment)) {
        if (const std::optional<int> bid = ImportedBid(store.ReadText(BanField::BanComment, number))) {
            bids.insert(*bid);
            starts.emplace(*bid, StartText(store.LoadRecord(number).start));
        }
    }
    AmxBansPlan plan;
    AmxBansPreview& preview = plan.preview;
    preview.rows = int(rows.size());
    for (const AmxBansRow& row : rows) {
        // A row with a start matches on its bid plus the start text made the same way
        // MapAmxBansRow makes it; a row without one matches on its bid alone.
        const bool known =
            row.created > 0 ? starts.count({row.bid, StartText(Parts(row.created))}) > 0 : bids.count(row.bid) > 0;
        if (known) {
            ++preview.alreadyImported;
            continue;
        }
        AmxBansMapped mapped = MapAmxBansRow(row, store, now);
        // Recording the planned row makes a repeat in `rows` count as imported. After this, any
        // later row with the same bid and no start is left out.
        bids.insert(row.bid);
        starts.emplace(row.bid, StartText(mapped.record.start));
        switch (mapped.state) {
        case AmxBansState::Running:
            ++preview.running;
            break;
        case AmxBansState::RunOut:
            ++preview.runOut;
            break;
        case AmxBansState::Unbanned:
            ++preview.unbanned;
            break;
        }
        preview.refusedIds += mapped.idRefused ? 1 : 0;
        preview.namesChanged += mapped.nameChanged ? 1 : 0;
        plan.records.push_back(std::move(mapped.record));
    }
    return plan;
}

AmxBansPreview ImportAmxBans(const std::vector<AmxBansRow>& rows, BanStore& store, const QDateTime& now) {
    AmxBansPreview written;
    // The plan is rebuilt from the store that AppendChosen hands over, so `written` holds the
    // preview of the records actually chosen in that call.
    store.AppendChosen([&](const BanStore& fresh) {
        AmxBansPlan plan = PlanAmxBansImport(rows, fresh, now);
        written = plan.preview;
        return std::move(plan.records);
    });
    return written;
}
