#include "banrecord.h"

namespace {

constexpr std::array<const char*, BanFieldCount> FieldKeys = {
    "NICKNAME", "IP",           "BAN_TIME",    "BAN_TYPE",    "BAN_HOUR",   "BAN_MINUTE",   "BAN_DAY",     "BAN_MOUNTH",
    "BAN_YEAR", "BAN_REASON",   "BAN_CHEAT",   "BAN_AIM",     "BAN_WH",     "BAN_AIM_WH",   "BAN_SH",      "BAN_RG",
    "BAN_SW",   "BAN_END_HOUR", "BAN_END_MIN", "BAN_END_DAY", "BAN_END_MN", "BAN_END_YEAR", "BAN_COMMENT",
};

struct ReasonWords {
    const char* first;
    const char* after;
};

// The seventh reason is spelled differently when it comes first; files and users rely on both spellings.
constexpr std::array<ReasonWords, ReasonCount> Words = {{
    {"CHEAT", "/CHEAT"},
    {"AIM", "/AIM"},
    {"WH", "/WH"},
    {"AIM+WH", "/AIM+WH"},
    {"SH", "/SH"},
    {"RED GLOW", "/RED GLOW"},
    {"SWEARENG", "/SWEARING"},
}};

QString TwoDigits(int value) {
    if (value < 0) {
        return QString();
    }
    return value < 10 ? QLatin1Char('0') + QString::number(value) : QString::number(value);
}

} // namespace

const char* FieldKey(BanField field) {
    return FieldKeys[static_cast<std::size_t>(field)];
}

BanField ReasonField(Reason reason) {
    return static_cast<BanField>(static_cast<int>(BanField::BanCheat) + static_cast<int>(reason));
}

QString ReasonText(const ReasonSet& reasons) {
    QString text;
    for (int i = 0; i < ReasonCount; ++i) {
        if (reasons.flags[std::size_t(i)]) {
            text += QLatin1String(text.isEmpty() ? Words[std::size_t(i)].first : Words[std::size_t(i)].after);
        }
    }
    return text;
}

QString StartText(const BanTime& start) {
    return QString::number(start.day) + QLatin1Char('/') + QString::number(start.month) + QLatin1Char('/') +
           QString::number(start.year) + QLatin1Char('@') + TwoDigits(start.hour) + QLatin1Char(':') +
           TwoDigits(start.minute);
}
