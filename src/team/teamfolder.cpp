/*
 * Joins the shared-store merge to the local ban list. Load turns the records and teamstate.dat
 * into a TeamReplica, ::Sync or ::Resolve changes it, and Save writes the result back as record
 * edits, appended records and a new teamstate.dat. Load records which number holds each uid
 * (m_numbers), the bans as loaded (m_loaded) and the ban list's generation. Save writes nothing
 * and returns false when the generation has moved, so Sync and Resolve retry the whole round up to
 * three times. Times move between local wall-clock parts and UTC seconds through LocalParts and
 * LocalSeconds, which cache the offset per hour and thread.
 */
#include "teamfolder.h"

#include "data/banstore.h"
#include "data/bantime.h"
#include "data/nabrixerror.h"
#include "data/savefile.h"
#include "teamstore.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <set>

namespace {

// Written after the mark; ReadState refuses a file whose number is higher than this one.
constexpr int StateFormat = 1;

QString NewUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool IsUid(const QString& text) {
    // Text that QUuid cannot parse gives the null uuid, so it is not taken as a uid.
    return !QUuid::fromString(text).isNull();
}

int ReasonBits(const ReasonSet& reasons) {
    int bits = 0;
    for (int i = 0; i < ReasonCount; ++i) {
        // Bit i stands for reason i in ReasonSet's order. RecordEditOf and RecordOf unpack the
        // bits the same way.
        bits |= reasons.flags[std::size_t(i)] ? 1 << i : 0;
    }
    return bits;
}

// The label BAN_TYPE shows for a length: one of the six when the minutes are one of them, else the days or minutes.
QString LengthLabel(qint64 minutes) {
    for (const DurationInfo& duration : Durations()) {
        if (duration.minutes == minutes) {
            return duration.label;
        }
    }
    // A length that is not one of the listed durations is shown in days when it divides evenly.
    // For example, 2880 gives "2 Days" and 90 gives "90 Minutes".
    return minutes % 1440 == 0 ? QStringLiteral("%1 Days").arg(minutes / 1440)
                               : QStringLiteral("%1 Minutes").arg(minutes);
}

// teamstate.dat: a mark, then the agreed bans, the unbans without a record and the conflicts, in Qt's data stream
// (a large list reads several times faster so than as text). Only this program reads it.
const QByteArray StateMagic("NABRIX-TEAMSTATE");

QDataStream& operator<<(QDataStream& out, const TeamBan& ban) {
    // The field order must match operator>> exactly, and reasons go out as a fixed 32-bit integer.
    return out << ban.uid << ban.nickname << ban.address << ban.steamId << ban.match << ban.startsAt << ban.minutes
               << ban.endsAt << qint32(ban.reasons) << ban.comment << ban.deleted << ban.version << ban.changedBy
               << ban.changedAt;
}

QDataStream& operator>>(QDataStream& in, TeamBan& ban) {
    // Reasons are read into a fixed-width integer, the same width that operator<< writes.
    qint32 reasons = 0;
    in >> ban.uid >> ban.nickname >> ban.address >> ban.steamId >> ban.match >> ban.startsAt >> ban.minutes >>
        ban.endsAt >> reasons >> ban.comment >> ban.deleted >> ban.version >> ban.changedBy >> ban.changedAt;
    ban.reasons = reasons;
    return in;
}

// What teamstate.dat holds besides the agreed bans: the unbans whose record is gone (a reused number), which no
// record remembers any more.
struct State {
    TeamReplica replica;
    QSet<QString> unbannedWithoutRecord;
};

State ReadState(const QString& path) {
    State state;
    QFile file(path);
    // When there is no file yet, an empty state is returned with no agreed bans, unbans or
    // conflicts.
    if (!file.exists()) {
        return state;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw NabrixError(QStringLiteral("Unable to read %1").arg(path));
    }
    const QByteArray bytes = file.readAll();
    QDataStream in(bytes);
    // Pinned to the same stream version that WriteState sets, so both sides encode alike.
    in.setVersion(QDataStream::Qt_6_4);
    QByteArray magic;
    qint32 format = 0;
    in >> magic >> format;
    // The format is checked only when the mark matches. A wrong mark is still read through and
    // then refused below as damaged.
    if (magic == StateMagic && format > StateFormat) {
        throw NabrixError(QStringLiteral("%1 was written by a newer Nabrix.").arg(path));
    }
    quint32 agreed = 0;
    in >> state.replica.pullMark >> agreed;
    // Each loop stops once the stream fails, so a huge count from a damaged file ends at the first
    // bad read.
    for (quint32 i = 0; i < agreed && in.status() == QDataStream::Ok; ++i) {
        TeamBan ban;
        in >> ban;
        // Keyed by uid, so when a uid repeats, the last ban read is kept.
        state.replica.agreed.insert(ban.uid, ban);
    }
    quint32 unbanned = 0;
    in >> unbanned;
    for (quint32 i = 0; i < unbanned && in.status() == QDataStream::Ok; ++i) {
        QString uid;
        in >> uid;
        state.unbannedWithoutRecord.insert(uid);
    }
    quint32 conflicts = 0;
    in >> conflicts;
    for (quint32 i = 0; i < conflicts && in.status() == QDataStream::Ok; ++i) {
        TeamConflict conflict;
        qint32 field = 0;
        in >> conflict.uid >> field >> conflict.local >> conflict.remote;
        // An out-of-range field number is clamped into the enum. For example, 40 becomes Deleted
        // and -3 becomes Nickname.
        conflict.field = static_cast<TeamField>(std::clamp(field, 0, TeamFieldCount - 1));
        state.replica.conflicts.append(conflict);
    }
    // Trailing bytes after the conflicts also count as damage.
    if (magic != StateMagic || in.status() != QDataStream::Ok || !in.atEnd()) {
        // Without the agreed state the next sync treats every difference as a conflict, which loses nothing; a
        // damaged file is not read as if it were empty, though, or every ban would be sent as new.
        throw NabrixError(QStringLiteral("%1 is damaged; move it away to sync again from the store.").arg(path));
    }
    return state;
}

void WriteState(const BanStore& folder, const TeamReplica& replica, const QSet<QString>& unbannedWithoutRecord) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    // Writes the layout ReadState expects: the mark, the format, the pull mark and the agreed
    // count, followed by the agreed bans, the unbans and the conflicts.
    out << StateMagic << qint32(StateFormat) << replica.pullMark << quint32(replica.agreed.size());
    for (const TeamBan& ban : std::as_const(replica.agreed)) {
        out << ban;
    }
    out << quint32(unbannedWithoutRecord.size());
    for (const QString& uid : unbannedWithoutRecord) {
        out << uid;
    }
    out << quint32(replica.conflicts.size());
    for (const TeamConflict& conflict : replica.conflicts) {
        out << conflict.uid << qint32(conflict.field) << conflict.local << conflict.remote;
    }
    const QString path = folder.TeamStatePath();
    // The whole state is built in memory first and handed to SaveFile in a single Write before
    // Commit.
    SaveFile file(
        path, SaveFile::Target::DataFile,
        {QStringLiteral("Unable to write to %1").arg(path), QStringLiteral("Unable to write to %1").arg(path)});
    file.Write(bytes);
    file.Commit();
}

QString TextAt(const RecordBlock& block, BanField field, int i) {
    std::string text;
    block.AppendText(field, i, text);
    // The block's bytes are decoded as UTF-8, with their exact length.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A record as BanStore::LoadRecord reads it, from a block read section by section.
BanRecord RecordAt(const RecordBlock& block, int i) {
    BanRecord record;
    record.number = block.number(i);
    record.nickname = TextAt(block, BanField::Nickname, i);
    record.ip = TextAt(block, BanField::Ip, i);
    record.minutes = block.Number(BanField::BanTime, i);
    record.type = TextAt(block, BanField::BanType, i);
    record.start = block.Start(i);
    record.reasons = block.Reasons(i);
    record.end = block.End(i);
    record.comment = TextAt(block, BanField::BanComment, i);
    // A record counts as a subnet ban whenever BanReason is present, whatever its text.
    record.subnet = block.Raw(BanField::BanReason, i).has_value();
    // The uid is kept only when the record has a BanUid; otherwise it stays empty and Load gives
    // the ban a new uid.
    if (block.Raw(BanField::BanUid, i)) {
        record.uid = TextAt(block, BanField::BanUid, i);
    }
    // SteamID and match are read only when the account belongs to this record; otherwise both stay
    // empty.
    if (const std::optional<SteamId> id = block.OwnedSteamId(i)) {
        record.steamId = id->EngineText();
        record.match = block.Match(i);
    }
    return record;
}

// The record's start is not the agreed one: the old program gave its number to a new ban. An unbanned ban whose
// record runs again with its own start is the same ban: an edit here met the unban, and waits as a conflict.
bool HoldsAnotherBan(const BanRecord& record, const TeamBan& agreed) {
    // The start is compared both ways, so a start that differs only through local-time conversion
    // still counts as agreed. The record holds another ban only when neither side converts to the
    // other.
    return LocalSeconds(record.start) != agreed.startsAt && LocalParts(agreed.startsAt) != record.start;
}

} // namespace

namespace {

constexpr qint64 EpochDay = 2440588; // the Julian day of 1 January 1970
// Marks an hour without one steady offset; it cannot be a real offset.
constexpr int NoOffset = std::numeric_limits<int>::min();
// Each cache is cleared entirely once it holds more than this many hours.
constexpr qsizetype OffsetsKept = 1 << 20;

// The offsets of local time from UTC by the hour, learnt from QDateTime and used where one offset holds for the whole
// hour: a sync converts every ban's two times, and the system's conversion costs many times the arithmetic. An hour
// with a clock change in it is converted by QDateTime each time. Each thread keeps its own.
struct HourOffsets {
    QHash<qint64, int> byWallHour;
    QHash<qint64, int> byUtcHour;
};
thread_local HourOffsets Offsets;

qint64 FloorDiv(qint64 a, qint64 b) {
    // Rounds toward negative infinity, unlike '/'. For example, FloorDiv(-1, 3600) is -1, so the
    // second before the epoch falls in hour -1, not hour 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

BanTime ExactParts(qint64 seconds) {
    // Converts in the system's local time zone.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
    return {local.time().hour(), local.time().minute(), local.date().day(), local.date().month(), local.date().year()};
}

qint64 WallSeconds(const QDate& date, int hour, int minute) {
    // Gives the seconds of a wall-clock time as if local time were UTC; subtracting the offset
    // then gives the real seconds.
    return (date.toJulianDay() - EpochDay) * 86400 + hour * 3600 + minute * 60;
}

int WallHourOffset(const QDate& date, int hour) {
    // The key counts wall-clock hours since the epoch; for example, 1970-01-02 at hour 5 gives 29.
    const qint64 key = (date.toJulianDay() - EpochDay) * 24 + hour;
    if (const auto found = Offsets.byWallHour.constFind(key); found != Offsets.byWallHour.cend()) {
        return *found;
    }
    const qint64 first = QDateTime(date, QTime(hour, 0)).toSecsSinceEpoch();
    const qint64 last = QDateTime(date, QTime(hour, 59)).toSecsSinceEpoch();
    // The offset is wall seconds minus real seconds. In a zone at UTC+3, 00:00 local is 21:00 UTC
    // the day before, which gives 10800.
    const qint64 offset = WallSeconds(date, hour, 0) - first;
    // Both ends of the hour exist and read back as themselves with one offset: no clock change falls in it.
    const bool steady = WallSeconds(date, hour, 59) - last == offset &&
                        ExactParts(first) == BanTime{hour, 0, date.day(), date.month(), date.year()} &&
                        ExactParts(last) == BanTime{hour, 59, date.day(), date.month(), date.year()};
    if (Offsets.byWallHour.size() > OffsetsKept) {
        Offsets.byWallHour.clear();
    }
    // Unsteady hours are cached too, so each hour is probed only once and is then always handed to
    // QDateTime.
    Offsets.byWallHour.insert(key, steady ? int(offset) : NoOffset);
    return steady ? int(offset) : NoOffset;
}

int UtcHourOffset(qint64 hour) {
    if (const auto found = Offsets.byUtcHour.constFind(hour); found != Offsets.byUtcHour.cend()) {
        return *found;
    }
    const int first = QDateTime::fromSecsSinceEpoch(hour * 3600).offsetFromUtc();
    // An hour counts as steady when its first and last second share one offset; a change inside
    // the hour gives NoOffset.
    const int last = QDateTime::fromSecsSinceEpoch(hour * 3600 + 3599).offsetFromUtc();
    if (Offsets.byUtcHour.size() > OffsetsKept) {
        Offsets.byUtcHour.clear();
    }
    Offsets.byUtcHour.insert(hour, first == last ? first : NoOffset);
    return first == last ? first : NoOffset;
}

} // namespace

BanTime LocalParts(qint64 seconds) {
    // Zero is the unknown time and gives default parts rather than the epoch.
    if (seconds == 0) {
        return {};
    }
    const int offset = UtcHourOffset(FloorDiv(seconds, 3600));
    if (offset == NoOffset) {
        return ExactParts(seconds);
    }
    // For example, 7200 seconds at offset 10800 gives wall 18000, which is day 0 at 05:00,
    // 1970-01-01.
    const qint64 wall = seconds + offset;
    const qint64 day = FloorDiv(wall, 86400);
    const qint64 inDay = wall - day * 86400;
    const QDate date = QDate::fromJulianDay(EpochDay + day);
    return {int(inDay / 3600), int(inDay % 3600 / 60), date.day(), date.month(), date.year()};
}

qint64 LocalSeconds(const BanTime& parts) {
    // A year of zero or below means no time and maps back to 0, mirroring LocalParts's rule for
    // zero.
    if (parts.year <= 0) {
        return 0;
    }
    // The date is built by adding months and days to 1 January, so a day past the month's end
    // rolls over: 31 February becomes 3 March in a common year. A month or day below 1 is treated
    // as 1.
    const QDate date =
        QDate(parts.year, 1, 1).addMonths(std::max(parts.month, 1) - 1).addDays(std::max(parts.day, 1) - 1);
    // An hour or minute outside the clock's range takes the path below, which adds it as seconds
    // from midnight; for example, hour 25 lands at 01:00 on the next day.
    if (parts.hour >= 0 && parts.hour < 24 && parts.minute >= 0 && parts.minute < 60) {
        const int offset = WallHourOffset(date, parts.hour);
        return offset == NoOffset ? QDateTime(date, QTime(parts.hour, parts.minute)).toSecsSinceEpoch()
                                  : WallSeconds(date, parts.hour, parts.minute) - offset;
    }
    return QDateTime(date, QTime(0, 0))
        .addSecs(qint64(parts.hour) * 3600 + qint64(parts.minute) * 60)
        .toSecsSinceEpoch();
}

TeamBan TeamBanOf(const BanRecord& record, const TeamBan* agreed) {
    TeamBan ban;
    ban.uid = record.uid;
    ban.nickname = record.nickname;
    ban.address = record.ip;
    ban.minutes = record.minutes;
    ban.startsAt = LocalSeconds(record.start);
    ban.endsAt = LocalSeconds(record.end);
    if (agreed != nullptr) {
        // When the seconds differ but the agreed time converts back to the record's parts, the
        // agreed seconds are kept, so a shift across a clock change does not look like an edit.
        if (ban.startsAt != agreed->startsAt && LocalParts(agreed->startsAt) == record.start) {
            ban.startsAt = agreed->startsAt;
        }
        if (ban.endsAt != agreed->endsAt && LocalParts(agreed->endsAt) == record.end) {
            ban.endsAt = agreed->endsAt;
        }
        // The version comes from the agreed state, because a record carries none of its own.
        ban.version = agreed->version;
    }
    // The account and what the ban enforces travel together; a ban without an account stores neither.
    ban.steamId = record.steamId;
    ban.match = record.steamId.isEmpty() ? QString() : MatchText(record.match);
    ban.reasons = ReasonBits(record.reasons);
    ban.comment = record.comment;
    return ban;
}

RecordEdit RecordEditOf(int number, const TeamBan& ban, const BanRecord* existing) {
    RecordEdit edit;
    edit.number = number;
    const BanTime start = LocalParts(ban.startsAt);
    const BanTime end = LocalParts(ban.endsAt);
    // The record's own type text is kept while its minutes match and its nickname is live.
    // Otherwise the label is rebuilt from the minutes, so a label of the record's own survives
    // edits to other fields.
    const QString type = existing != nullptr && existing->minutes == ban.minutes && IsLiveNickname(existing->nickname)
                             ? existing->type
                             : LengthLabel(ban.minutes);
    edit.texts = {{BanField::Nickname, ban.nickname},
                  {BanField::Ip, ban.address},
                  {BanField::BanType, type},
                  {BanField::BanComment, ban.comment},
                  {BanField::BanUid, ban.uid}};
    // A subnet ban gets an empty BanReason, which RecordAt reads back as a subnet by its presence
    // alone.
    if (ban.nickname == SubnetMarker) {
        edit.texts.emplace_back(BanField::BanReason, QString());
    }
    edit.numbers = {
        {BanField::BanTime, int(ban.minutes)}, {BanField::BanHour, start.hour},   {BanField::BanMinute, start.minute},
        {BanField::BanDay, start.day},         {BanField::BanMonth, start.month}, {BanField::BanYear, start.year},
        {BanField::BanEndHour, end.hour},      {BanField::BanEndMin, end.minute}, {BanField::BanEndDay, end.day},
        {BanField::BanEndMonth, end.month},    {BanField::BanEndYear, end.year}};
    for (int i = 0; i < ReasonCount; ++i) {
        // Writes one number per reason, 0 or 1, taken bit by bit from reasons.
        edit.numbers.emplace_back(ReasonField(static_cast<Reason>(i)), (ban.reasons >> i) & 1);
    }
    // The account belongs to this record while its start gives the stamp.
    if (const std::optional<SteamId> id = ReadSteamId(ban.steamId)) {
        edit.texts.emplace_back(BanField::BanSteamId, id->EngineText());
        edit.texts.emplace_back(BanField::BanSteamIdAt, StartText(start));
        edit.texts.emplace_back(BanField::BanMatch, MatchText(ReadMatch(ban.match)));
    } else {
        // Without a readable SteamID, all three account fields are erased from the record.
        edit.erased = {BanField::BanSteamId, BanField::BanSteamIdAt, BanField::BanMatch};
    }
    return edit;
}

BanRecord RecordOf(const TeamBan& ban) {
    BanRecord record;
    record.nickname = ban.nickname;
    record.ip = ban.address;
    record.minutes = int(ban.minutes);
    // A new record has no type to keep, so the label always comes from the minutes.
    record.type = LengthLabel(ban.minutes);
    record.start = LocalParts(ban.startsAt);
    record.end = LocalParts(ban.endsAt);
    for (int i = 0; i < ReasonCount; ++i) {
        record.reasons.flags[std::size_t(i)] = ((ban.reasons >> i) & 1) != 0;
    }
    record.comment = ban.comment;
    record.subnet = ban.nickname == SubnetMarker;
    record.uid = ban.uid;
    if (const std::optional<SteamId> id = ReadSteamId(ban.steamId)) {
        record.steamId = id->EngineText();
        record.match = ReadMatch(ban.match);
    }
    return record;
}

TeamReplica TeamFolder::Load() {
    TeamReplica replica;
    m_numbers.clear();
    m_loaded.clear();
    // Everything runs under the ban list's lock, so the records, the numbers and teamstate.dat are
    // read as one state.
    m_folder.WhileLocked([&] {
        m_folder.Refresh();
        State state = ReadState(m_folder.TeamStatePath());
        replica = std::move(state.replica);
        // The numbers with a uid are joined with all numbers, deduplicated and sorted ascending,
        // so a single block read covers every record in number order.
        std::set<int> numbers;
        for (const int number : m_folder.NumbersOf(BanField::BanUid)) {
            numbers.insert(number);
        }
        for (const int number : m_folder.NumbersDescending()) {
            numbers.insert(number);
        }
        std::vector<RecordEdit> newUids;
        QSet<QString> unbanned; // agreed bans whose number now holds another ban
        const std::vector<int> ordered(numbers.cbegin(), numbers.cend());
        RecordBlock block;
        m_folder.ReadBlock(ordered, block);
        for (int i = 0; i < block.size(); ++i) {
            const BanRecord record = RecordAt(block, i);
            const int number = record.number;
            const bool live = IsLiveNickname(record.nickname);
            QString uid = record.uid;
            const auto agreed = replica.agreed.constFind(uid);
            // A uid counts as known only the first time it appears. A uid copied onto a second
            // record, or one already found to hold another ban, gets a new uid below.
            const bool known = IsUid(uid) && !m_numbers.contains(uid) && !unbanned.contains(uid);
            if (!live) {
                // The old program's delete: the nickname is gone, the uid stayed.
                if (known && agreed != replica.agreed.cend()) {
                    // A dead record counts only for a known agreed ban, which loads as unbanned;
                    // otherwise the record is skipped.
                    TeamBan ban = *agreed;
                    ban.deleted = true;
                    m_numbers.insert(uid, number);
                    replica.bans.append(ban);
                }
                continue;
            }
            // The number was reused: the agreed ban counts as unbanned, and this record gets a
            // fresh uid.
            if (known && agreed != replica.agreed.cend() && HoldsAnotherBan(record, *agreed)) {
                unbanned.insert(uid);
                uid.clear();
            }
            if (!known || uid.isEmpty()) {
                // New uids are collected here and written to the records only at the end, after
                // the state has been noted.
                uid = NewUid();
                RecordEdit edit;
                edit.number = number;
                edit.texts = {{BanField::BanUid, uid}};
                newUids.push_back(edit);
            }
            BanRecord held = record;
            held.uid = uid;
            const auto base = replica.agreed.constFind(uid);
            TeamBan ban = TeamBanOf(held, base == replica.agreed.cend() ? nullptr : &*base);
            if (base != replica.agreed.cend()) {
                // A text the ban list cannot hold is kept there with '?' for each such character; the store keeps it.
                for (QString TeamBan::*text : {&TeamBan::nickname, &TeamBan::address, &TeamBan::comment}) {
                    // A local text that equals the agreed text after HoldableText is the same
                    // text, so the agreed form is kept instead of the form with '?'.
                    if (ban.*text != (*base).*text && m_folder.HoldableText((*base).*text) == ban.*text) {
                        ban.*text = (*base).*text;
                    }
                }
            }
            m_numbers.insert(uid, number);
            replica.bans.append(ban);
        }
        // Agreed bans that no record holds are still added to the replica, so none is dropped.
        for (auto agreed = replica.agreed.cbegin(); agreed != replica.agreed.cend(); ++agreed) {
            if (m_numbers.contains(agreed.key())) {
                continue;
            }
            // No record holds it: unbanned under a reused number, or the ban list lost it (an older copy put back),
            // in which case it comes back from the agreed state rather than being unbanned for the whole team.
            TeamBan ban = *agreed;
            // Only a noted unban marks the ban deleted. Otherwise it stays as agreed, and Save
            // appends it as a new record.
            if (unbanned.contains(agreed.key()) || state.unbannedWithoutRecord.contains(agreed.key())) {
                ban.deleted = true;
            }
            replica.bans.append(ban);
        }
        if (!unbanned.isEmpty()) {
            // Noted before the new uids replace the old ones, so an end of the program in between loses no unban.
            WriteState(m_folder, replica, unbanned + state.unbannedWithoutRecord);
        }
        if (!newUids.empty()) {
            m_folder.EditRecords(newUids);
        }
        // Taken after this load's own uid edits, so Save compares against the ban list as Load
        // left it.
        m_generation = m_folder.Generation();
    });
    for (const TeamBan& ban : std::as_const(replica.bans)) {
        // m_loaded lets Save skip the bans whose content has not changed since this load.
        m_loaded.insert(ban.uid, ban);
    }
    return replica;
}

bool TeamFolder::Save(const TeamReplica& replica) {
    bool saved = false;
    m_folder.WhileLocked([&] {
        m_folder.Refresh();
        // The ban list changed after Load, so m_numbers may be stale; nothing is written and the
        // caller loads again.
        if (m_folder.Generation() != m_generation) {
            return;
        }
        std::vector<RecordEdit> edits;
        std::vector<BanRecord> added;
        QSet<QString> unbannedWithoutRecord;
        for (const TeamBan& ban : replica.bans) {
            const int number = m_numbers.value(ban.uid, 0);
            // Number 0 means no record held this uid at Load.
            if (number == 0) {
                if (ban.deleted) {
                    const auto agreed = replica.agreed.constFind(ban.uid);
                    // An unban without a record is noted only while the agreed state does not
                    // already show it as deleted.
                    if (agreed == replica.agreed.cend() || !agreed->deleted) {
                        unbannedWithoutRecord.insert(ban.uid);
                    }
                } else {
                    BanRecord record = RecordOf(ban);
                    // Texts pass through HoldableText before writing, the same form that Load
                    // compares against.
                    record.nickname = m_folder.HoldableText(record.nickname);
                    record.ip = m_folder.HoldableText(record.ip);
                    record.comment = m_folder.HoldableText(record.comment);
                    added.push_back(record);
                }
                continue;
            }
            const auto loaded = m_loaded.constFind(ban.uid);
            // When the content is unchanged since Load, no edit is made and the record stays
            // exactly as it is.
            if (loaded != m_loaded.cend() && loaded->SameContent(ban)) {
                continue;
            }
            if (ban.deleted) {
                // The record is erased only while it is still live; a dead record needs no edit.
                if (m_folder.IsLive(number)) {
                    RecordEdit erase;
                    erase.number = number;
                    erase.erase = true;
                    edits.push_back(erase);
                }
                continue;
            }
            const BanRecord existing = m_folder.LoadRecord(number);
            RecordEdit edit = RecordEditOf(number, ban, &existing);
            for (auto& [field, text] : edit.texts) {
                text = m_folder.HoldableText(text);
            }
            edits.push_back(edit);
        }
        if (!edits.empty()) {
            m_folder.EditRecords(edits);
        }
        if (!added.empty()) {
            m_folder.AppendRecords(added);
        }
        // The state is written even when there are no record edits, because it carries the agreed
        // bans, the pull mark and the conflicts.
        WriteState(m_folder, replica, unbannedWithoutRecord);
        saved = true;
    });
    return saved;
}

TeamSyncReport TeamFolder::Sync(TeamStore& store) {
    // Another copy writing the ban list during each of these rounds is rare; a sync that still finds it changed
    // reports the store's answer as not written, and the next sync takes it in again.
    constexpr int Rounds = 3;
    TeamSyncReport report;
    for (int round = 0; round < Rounds; ++round) {
        TeamReplica replica = Load();
        report = ::Sync(store, replica);
        // Taken from the latest round, so ConflictsAfterSync reports what this sync left.
        m_conflictsAfterSync = int(replica.conflicts.size());
        if (Save(replica)) {
            return report;
        }
    }
    // After three refused saves, the report is marked as not reached.
    report.reached = false;
    report.error = QStringLiteral("The ban list kept changing during the sync; what the store sent is taken in by the "
                                  "next sync.");
    return report;
}

int TeamFolder::Waiting() {
    return ::Waiting(Load());
}

QList<TeamConflict> TeamFolder::Conflicts() {
    return Load().conflicts;
}

void TeamFolder::Resolve(const QString& uid, TeamField field, TeamSide side) {
    // Uses the same three rounds as Sync, and each round reloads so the choice applies to the
    // newest ban list.
    for (int round = 0; round < 3; ++round) {
        TeamReplica replica = Load();
        ::Resolve(replica, uid, field, side);
        if (Save(replica)) {
            return;
        }
    }
    throw NabrixError(QStringLiteral("The ban list kept changing; the conflict is not settled yet."));
}

TeamStoreSettings StoreSettingsOf(const SharedStoreSettings& shared, const QString& password) {
    TeamStoreSettings settings;
    settings.host = shared.host;
    settings.port = shared.port;
    settings.database = shared.database;
    settings.user = shared.user;
    settings.sslMode = shared.sslMode;
    settings.rootCert = shared.rootCert;
    settings.password = password;
    return settings;
}

FolderSyncResult SyncFolder(const QString& dataDir, const QString& password, int connectTimeoutSeconds) {
    FolderSyncResult result;
    try {
        BanStore folder(dataDir);
        folder.Refresh();
        // The password comes from the caller and joins the folder's shared-store settings.
        TeamStoreSettings settings = StoreSettingsOf(folder.settings().SharedStore(), password);
        settings.connectTimeoutSeconds = connectTimeoutSeconds;
        TeamFolder team(folder);
        // The inner catch separates store failures from folder failures: after a store error, the
        // waiting and conflict counts still come from a fresh load.
        try {
            TeamStore store(settings);
            const TeamSyncReport report = team.Sync(store);
            result.reached = report.reached;
            result.error = report.error;
            result.sent = int(report.sent.size());
            result.received = int(report.received.size());
            result.waiting = report.waiting;
            result.conflicts = team.ConflictsAfterSync();
            return result;
        } catch (const NabrixError& error) {
            result.error = error.message();
        }
        const TeamReplica replica = team.Load();
        result.waiting = ::Waiting(replica);
        result.conflicts = int(replica.conflicts.size());
    } catch (const NabrixError& error) {
        // A folder failure, including one during that reload, reports not reached.
        result.reached = false;
        result.error = error.message();
    }
    return result;
}

QString TeamStatusText(bool online, int waiting, int conflicts) {
    // Russian counts take one of three forms: 1, 21 изменение; 2-4, 22 изменения; 5-20, 25 изменений.
    const auto form = [](int n, const char* one, const char* few, const char* many) -> QString {
        // When the last two digits are 11 to 14 the many form is used, as for 111; otherwise the
        // last digit decides, so 23 takes the few form and 25 the many form.
        const int tens = n % 100;
        const int units = n % 10;
        const char* word = tens >= 11 && tens <= 14 ? many : units == 1 ? one : units >= 2 && units <= 4 ? few : many;
        return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(word);
    };
    QString text = online ? QStringLiteral("в сети") : QStringLiteral("офлайн");
    // Waiting changes are shown only while offline; conflicts are shown either way.
    if (!online && waiting > 0) {
        text += QStringLiteral(", ") + form(waiting, "изменение ждёт", "изменения ждут", "изменений ждут");
    }
    if (conflicts > 0) {
        text += QStringLiteral(", ") + form(conflicts, "конфликт", "конфликта", "конфликтов");
    }
    return text;
}
