/*
 * Turns what the entry dialog gathers into a ban. It reads a nickname and address from copied
 * text, checks the typed id against the chosen match, suggests a match, fills a pending record
 * from the values and the clock, and lists the fields an edit rewrites. The functions share no
 * state. FillPendingBan expects values that EntryIdProblem has accepted. FieldsOfEdit takes a
 * pending ban such as FillPendingBan fills.
 */
#include "banentry.h"

namespace {

const QString Prefix = QStringLiteral("   -   ");
const QString Separator = QStringLiteral(" - ");

// Both kinds of line break become spaces, so a nickname or address copied across lines stays on
// one line.
QString WithoutLineBreaks(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

std::optional<NicknameAndAddress> ParseClipboardBan(const QString& text) {
    // Only text that starts with a carriage return or with the exact prefix is read; anything else
    // gives nullopt.
    if (!text.startsWith(QLatin1Char('\r')) && !text.startsWith(Prefix)) {
        return std::nullopt;
    }
    qsizetype start = 0;
    while (start < text.size() && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('-') ||
                                   text[start] == QLatin1Char('\r') || text[start] == QLatin1Char('\n'))) {
        ++start;
    }
    NicknameAndAddress ban;
    const qsizetype separator = text.lastIndexOf(Separator);
    // With no separator, or only one inside the skipped run, all that follows the start is the
    // nickname and the address stays empty.
    if (separator <= start) {
        ban.nickname = WithoutLineBreaks(text.mid(start));
        return ban;
    }
    ban.nickname = WithoutLineBreaks(text.mid(start, separator - start));
    qsizetype address = separator + Separator.size();
    while (address < text.size() && (text[address] == QLatin1Char(' ') || text[address] == QLatin1Char('-'))) {
        ++address;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'), address);
    ban.address = WithoutLineBreaks(text.mid(address, colon < 0 ? -1 : colon - address));
    return ban;
}

QString EntryIdProblem(const EntryValues& values) {
    const QString typed = values.steamId.trimmed();
    if (!typed.isEmpty()) {
        SteamIdRefusal refusal = SteamIdRefusal::NoId;
        if (!ReadSteamId(typed, &refusal)) {
            return QStringLiteral("SteamID: \"%1\": %2").arg(typed.left(80), SteamIdRefusalText(refusal));
        }
    }
    // The checks run in this order and the first failure is returned: an unreadable id, then a ban
    // by id or both without an id, then a ban by both without an address.
    if (values.match != IdMatch::Ip && typed.isEmpty()) {
        return QStringLiteral("SteamID: a ban by SteamID needs one; type it or ban by the address");
    }
    if (values.match == IdMatch::Both && values.address.trimmed().isEmpty()) {
        return QStringLiteral("IP адрес: a ban by both needs the address too");
    }
    return QString();
}

IdMatch SuggestedMatch(const QString& steamId, const QString& address) {
    if (!ReadSteamId(steamId)) {
        return IdMatch::Ip;
    }
    return address.trimmed().isEmpty() ? IdMatch::Id : IdMatch::Both;
}

void FillPendingBan(PendingBan& pending, const EntryValues& values, int hour, int minute, const QDate& currentDate) {
    // The id is read again from the typed text; when it does not read, the match falls back to Ip
    // whatever the dialog chose.
    const std::optional<SteamId> id = ReadSteamId(values.steamId);
    pending.steamId = id ? id->EngineText() : QString();
    pending.match = id ? values.match : IdMatch::Ip;
    pending.nickname = id && !IsLiveNickname(values.nickname) ? pending.steamId : values.nickname;
    pending.ip = values.address;
    // Without a checked duration, minutes and type keep what the pending ban already held.
    if (values.duration) {
        const DurationInfo& duration = Duration(*values.duration);
        pending.minutes = duration.minutes;
        pending.type = duration.label;
    }
    pending.start = {hour, minute, currentDate.day(), currentDate.month(), currentDate.year()};
    pending.reasons = values.reasons;
    pending.comment = values.commentChecked ? values.comment : QString();
    // The end comes last because it is derived from the start and minutes set above.
    pending.end = DeriveEnd(pending.start, pending.minutes);
}

EditedFields FieldsOfEdit(const PendingBan& pending, bool durationChanged, const BanTime& storedStart) {
    EditedFields fields;
    fields.texts = {
        {BanField::Nickname, pending.nickname}, {BanField::Ip, pending.ip}, {BanField::BanComment, pending.comment}};
    if (!pending.steamId.isEmpty()) {
        fields.texts.emplace_back(BanField::BanSteamId, pending.steamId);
        // The id is stamped with the stored start, not with pending.start, which FillPendingBan
        // set to the moment of the edit.
        fields.texts.emplace_back(BanField::BanSteamIdAt, StartText(storedStart));
        fields.texts.emplace_back(BanField::BanMatch, MatchText(pending.match));
    } else {
        fields.erased = {BanField::BanSteamId, BanField::BanSteamIdAt, BanField::BanMatch};
    }
    // Every reason is written, 0 as well as 1, so an unticked reason is cleared in the record.
    for (int i = 0; i < ReasonCount; ++i) {
        fields.numbers.emplace_back(ReasonField(static_cast<Reason>(i)), pending.reasons.flags[std::size_t(i)] ? 1 : 0);
    }
    if (durationChanged) {
        // The new end counts from the moment of the edit; the start stays as first entered.
        fields.numbers.emplace_back(BanField::BanTime, pending.minutes);
        fields.texts.emplace_back(BanField::BanType, pending.type);
        fields.numbers.emplace_back(BanField::BanEndHour, pending.end.hour);
        fields.numbers.emplace_back(BanField::BanEndMin, pending.end.minute);
        fields.numbers.emplace_back(BanField::BanEndDay, pending.end.day);
        fields.numbers.emplace_back(BanField::BanEndMonth, pending.end.month);
        fields.numbers.emplace_back(BanField::BanEndYear, pending.end.year);
    }
    return fields;
}
