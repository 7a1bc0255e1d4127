#include "banrecord.h"

#include <charconv>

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

void AppendNumber(QByteArray& out, int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void AppendTwoDigits(QByteArray& out, int value) {
    if (value < 0) {
        return;
    }
    if (value < 10) {
        out += '0';
    }
    AppendNumber(out, value);
}

} // namespace

const char* FieldKey(BanField field) {
    return FieldKeys[static_cast<std::size_t>(field)];
}

BanField ReasonField(Reason reason) {
    return static_cast<BanField>(static_cast<int>(BanField::BanCheat) + static_cast<int>(reason));
}

void AppendReasonText(QByteArray& out, const ReasonSet& reasons) {
    bool first = true;
    for (int i = 0; i < ReasonCount; ++i) {
        if (reasons.flags[std::size_t(i)]) {
            out += first ? Words[std::size_t(i)].first : Words[std::size_t(i)].after;
            first = false;
        }
    }
}

QString ReasonText(const ReasonSet& reasons) {
    QByteArray text;
    AppendReasonText(text, reasons);
    return QString::fromLatin1(text);
}

void AppendStartText(QByteArray& out, const BanTime& start) {
    AppendNumber(out, start.day);
    out += '/';
    AppendNumber(out, start.month);
    out += '/';
    AppendNumber(out, start.year);
    out += '@';
    AppendTwoDigits(out, start.hour);
    out += ':';
    AppendTwoDigits(out, start.minute);
}

QString StartText(const BanTime& start) {
    QByteArray text;
    AppendStartText(text, start);
    return QString::fromLatin1(text);
}
