/*
 * Turns ban fields and values into the text banlist.dat and the list use: section names, reason
 * lists, start stamps and the id-match word, and reads the match word and a record's own account
 * back. Each Append function builds plain ASCII into a std::string, and the matching QString
 * function wraps it.
 */
#include "banrecord.h"

#include <charconv>
#include <string>

namespace {

// Indexed by BanField, so the order must stay the enum's, one name per field.
constexpr std::array<const char*, BanFieldCount> FieldKeys = {
    "NICKNAME",     "IP",          "BAN_TIME",    "BAN_TYPE",       "BAN_HOUR",    "BAN_MINUTE",  "BAN_DAY",
    "BAN_MOUNTH",   "BAN_YEAR",    "BAN_REASON",  "BAN_CHEAT",      "BAN_AIM",     "BAN_WH",      "BAN_AIM_WH",
    "BAN_SH",       "BAN_RG",      "BAN_SW",      "BAN_END_HOUR",   "BAN_END_MIN", "BAN_END_DAY", "BAN_END_MN",
    "BAN_END_YEAR", "BAN_COMMENT", "BAN_STEAMID", "BAN_STEAMID_AT", "BAN_MATCH",   "BAN_UID",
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

// The text of an int needs at most 11 characters, which the buffer holds.
void AppendNumber(std::string& out, int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, std::size_t(result.ptr - buffer));
}

// Pads to two digits: 7 gives "07", 12 gives "12", and a negative value gives nothing at all.
void AppendTwoDigits(std::string& out, int value) {
    if (value < 0) {
        return;
    }
    if (value < 10) {
        out.push_back('0');
    }
    AppendNumber(out, value);
}

} // namespace

const char* FieldKey(BanField field) {
    return FieldKeys[static_cast<std::size_t>(field)];
}

// Relies on the seven reason fields following BanCheat in the enum in Reason's order: Swearing,
// the sixth after Cheat, maps to BanSw.
BanField ReasonField(Reason reason) {
    return static_cast<BanField>(static_cast<int>(BanField::BanCheat) + static_cast<int>(reason));
}

void AppendReasonText(std::string& out, const ReasonSet& reasons) {
    bool first = true;
    for (int i = 0; i < ReasonCount; ++i) {
        if (reasons.flags[std::size_t(i)]) {
            // Only the first set reason is written bare: AIM and WH give "AIM/WH", and Swearing
            // alone gives "SWEARENG".
            out += first ? Words[std::size_t(i)].first : Words[std::size_t(i)].after;
            first = false;
        }
    }
}

QString ReasonText(const ReasonSet& reasons) {
    std::string text;
    AppendReasonText(text, reasons);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Day, month and year are written unpadded: day 5, month 3, year 7, hour 9, minute 4 give
// "5/3/7@09:04".
void AppendStartText(std::string& out, const BanTime& start) {
    AppendNumber(out, start.day);
    out.push_back('/');
    AppendNumber(out, start.month);
    out.push_back('/');
    AppendNumber(out, start.year);
    out.push_back('@');
    AppendTwoDigits(out, start.hour);
    out.push_back(':');
    AppendTwoDigits(out, start.minute);
}

QString StartText(const BanTime& start) {
    std::string text;
    AppendStartText(text, start);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString MatchText(IdMatch match) {
    switch (match) {
    case IdMatch::Id:
        return QStringLiteral("id");
    case IdMatch::Both:
        return QStringLiteral("both");
    case IdMatch::Ip:
        break;
    }
    return QStringLiteral("ip");
}

// Blanks around the word are ignored, so " Both " reads as Both.
IdMatch ReadMatch(QStringView text) {
    const QStringView word = text.trimmed();
    if (word.compare(u"id", Qt::CaseInsensitive) == 0) {
        return IdMatch::Id;
    }
    if (word.compare(u"both", Qt::CaseInsensitive) == 0) {
        return IdMatch::Both;
    }
    return IdMatch::Ip;
}

// Both stored lines must be present and the trimmed stamp must equal the start's text; only then
// is the id itself read, and that reading decides the result.
std::optional<SteamId> OwnSteamId(const BanTime& start, std::optional<QStringView> id,
                                  std::optional<QStringView> stamp) {
    if (!id || !stamp || stamp->trimmed() != StartText(start)) {
        return std::nullopt;
    }
    return ReadSteamId(*id);
}
