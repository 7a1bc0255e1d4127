#include "banentry.h"

namespace {

const QString Prefix = QStringLiteral("   -   ");
const QString Separator = QStringLiteral(" - ");

QString WithoutLineBreaks(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

std::optional<ClipboardBan> ParseClipboardBan(const QString& text) {
    if (!text.startsWith(QLatin1Char('\r')) && !text.startsWith(Prefix)) {
        return std::nullopt;
    }
    qsizetype start = 0;
    while (start < text.size() && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('-') ||
                                   text[start] == QLatin1Char('\r') || text[start] == QLatin1Char('\n'))) {
        ++start;
    }
    ClipboardBan ban;
    const qsizetype separator = text.lastIndexOf(Separator);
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

void FillPendingBan(PendingBan& pending, const EntryValues& values, int hour, int minute, const QDate& currentDate) {
    pending.nickname = values.nickname;
    pending.ip = values.address;
    if (values.duration) {
        const DurationInfo& duration = Duration(*values.duration);
        pending.minutes = duration.minutes;
        pending.type = duration.label;
    }
    pending.start = {hour, minute, currentDate.day(), currentDate.month(), currentDate.year()};
    pending.reasons = values.reasons;
    pending.comment = values.commentChecked ? values.comment : QString();
    pending.end = DeriveEnd(pending.start, pending.minutes);
}
