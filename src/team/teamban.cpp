/*
 * Compares, copies and displays the merge units of a TeamBan named by TeamField. Each function
 * switches on the field, and a grouped unit is handled as a whole: SteamID together with match,
 * and start together with minutes and end. The values from Cheat to Swearing fall to the default
 * branch, where each is one bit of reasons. SameContent applies SameField to all thirteen fields
 * and then compares the uid, so the store's version, changedBy and changedAt never count.
 */
#include "teamban.h"

namespace {

int ReasonBit(TeamField field) {
    // The bit index counts from Cheat: Cheat is bit 0, Aim is bit 1, and so on up to Swearing at
    // bit 6.
    return 1 << (static_cast<int>(field) - static_cast<int>(TeamField::Cheat));
}

bool IsReason(TeamField field) {
    // Relies on the enum order, in which the reasons are the contiguous values Cheat through
    // Swearing.
    return field >= TeamField::Cheat && field <= TeamField::Swearing;
}

QString TimeText(qint64 seconds) {
    // Zero means unknown and shows as "?". Other values print in UTC, so 86400 shows as 1970-01-02
    // 00:00.
    return seconds == 0 ? QStringLiteral("?")
                        : QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

bool TeamBan::SameContent(const TeamBan& other) const {
    // The first differing field ends the check; the uid is compared only after all fields match.
    for (int i = 0; i < TeamFieldCount; ++i) {
        if (!SameField(*this, other, static_cast<TeamField>(i))) {
            return false;
        }
    }
    return uid == other.uid;
}

bool SameField(const TeamBan& a, const TeamBan& b, TeamField field) {
    switch (field) {
    case TeamField::Nickname:
        return a.nickname == b.nickname;
    case TeamField::Address:
        return a.address == b.address;
    case TeamField::Identity:
        // Identity is one unit, so a changed match counts as a difference even when the SteamID is
        // the same.
        return a.steamId == b.steamId && a.match == b.match;
    case TeamField::Length:
        return a.startsAt == b.startsAt && a.minutes == b.minutes && a.endsAt == b.endsAt;
    case TeamField::Comment:
        return a.comment == b.comment;
    case TeamField::Deleted:
        return a.deleted == b.deleted;
    default:
        // Only this field's bit is compared, so a difference in another reason does not make this
        // one differ.
        return (a.reasons & ReasonBit(field)) == (b.reasons & ReasonBit(field));
    }
}

void CopyField(TeamBan& to, const TeamBan& from, TeamField field) {
    switch (field) {
    case TeamField::Nickname:
        to.nickname = from.nickname;
        break;
    case TeamField::Address:
        to.address = from.address;
        break;
    case TeamField::Identity:
        to.steamId = from.steamId;
        to.match = from.match;
        break;
    case TeamField::Length:
        to.startsAt = from.startsAt;
        to.minutes = from.minutes;
        to.endsAt = from.endsAt;
        break;
    case TeamField::Comment:
        to.comment = from.comment;
        break;
    case TeamField::Deleted:
        to.deleted = from.deleted;
        break;
    default:
        // Clears the field's bit in to, then ORs in from's bit, leaving every other reason as it
        // was. For example, to=0b101 and from=0b010 with Aim (bit 1) gives 0b111.
        to.reasons = (to.reasons & ~ReasonBit(field)) | (from.reasons & ReasonBit(field));
        break;
    }
}

QString FieldName(TeamField field) {
    // The array is indexed by the enum's value, so its order must follow TeamField exactly;
    // Deleted, the last value, reads "unban".
    static const char* const names[TeamFieldCount] = {"nickname", "address",  "SteamID", "length", "comment",
                                                      "cheat",    "aim",      "wh",      "aim/wh", "sh",
                                                      "red glow", "swearing", "unban"};
    return QString::fromLatin1(names[static_cast<int>(field)]);
}

QString FieldText(const TeamBan& ban, TeamField field) {
    switch (field) {
    case TeamField::Nickname:
        return ban.nickname;
    case TeamField::Address:
        return ban.address;
    case TeamField::Identity:
        return ban.steamId + QStringLiteral(" (") + ban.match + QLatin1Char(')');
    case TeamField::Length:
        // Both times go through TimeText, so an unknown time shows "?". For example, start 0, 60
        // minutes and end 0 give "?, 60 min, ?".
        return TimeText(ban.startsAt) + QStringLiteral(", ") + QString::number(ban.minutes) + QStringLiteral(" min, ") +
               TimeText(ban.endsAt);
    case TeamField::Comment:
        return ban.comment;
    case TeamField::Deleted:
        return ban.deleted ? QStringLiteral("unbanned") : QStringLiteral("running");
    default:
        // The IsReason check lets only Cheat through Swearing reach ReasonBit's shift; any other
        // value reads "no".
        return IsReason(field) && (ban.reasons & ReasonBit(field)) ? QStringLiteral("yes") : QStringLiteral("no");
    }
}
