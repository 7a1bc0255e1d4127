#include "listip.h"

#include "data/banstore.h"
#include "data/bantime.h"
#include "data/inifile.h"
#include "data/nabrixerror.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const std::array<std::pair<QLatin1StringView, Reason>, 8> ReasonWords = {{
    {QLatin1StringView("CHEAT"), Reason::Cheat},
    {QLatin1StringView("AIM"), Reason::Aim},
    {QLatin1StringView("WH"), Reason::Wh},
    {QLatin1StringView("AIM+WH"), Reason::AimWh},
    {QLatin1StringView("SH"), Reason::Sh},
    {QLatin1StringView("RED GLOW"), Reason::RedGlow},
    {QLatin1StringView("SWEARING"), Reason::Swearing},
    {QLatin1StringView("SWEARENG"), Reason::Swearing},
}};

// The engine ends a token it copies into an argument at this length and stops reading the command there.
constexpr qsizetype EngineTokenLimit = 515;

QString DecodeServerText(QByteArrayView bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
        return QString::fromLatin1(bytes); // the same text in either encoding
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    QStringDecoder cp1251("windows-1251");
    return cp1251.decode(bytes);
}

// A filter as the engine keeps it: the address bits that must match, and which ones.
struct EngineFilter {
    quint32 compare = 0;
    quint32 mask = 0;

    quint64 Key() const { return (quint64(compare) << 32) | mask; }
    bool Includes(const EngineFilter& other) const {
        return (other.mask & mask) == mask && (other.compare & mask) == compare;
    }
};

quint32 PrefixMask(int width) {
    return width == 0 ? 0 : quint32(0xFFFFFFFFull << (32 - width));
}

Ipv4 AddressOf(quint32 bits) {
    return Ipv4{{int(bits >> 24), int((bits >> 16) & 0xFF), int((bits >> 8) & 0xFF), int(bits & 0xFF)}};
}

quint32 BitsOf(const Ipv4& address) {
    return (quint32(address.octets[0]) << 24) | (quint32(address.octets[1]) << 16) | (quint32(address.octets[2]) << 8) |
           quint32(address.octets[3]);
}

int TrailingZeroParts(const Ipv4& address) {
    int zeros = 0;
    while (zeros < 4 && address.octets[std::size_t(3 - zeros)] == 0) {
        ++zeros;
    }
    return zeros;
}

// The width a filter's mask says, or -1 when the mask is not a run of leading ones.
int PrefixWidth(quint32 mask) {
    for (int width = 0; width <= 32; ++width) {
        if (PrefixMask(width) == mask) {
            return width;
        }
    }
    return -1;
}

// "10.*.*.5": how the original engine reads an address whose 0 parts match any number.
QString WildcardText(const Ipv4& address, int fixedParts) {
    QStringList parts;
    for (int i = 0; i < 4; ++i) {
        const int octet = address.octets[std::size_t(i)];
        parts.append(i < fixedParts && octet != 0 ? QString::number(octet) : QStringLiteral("*"));
    }
    return parts.join(QLatin1Char('.'));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The original engine's address reader: up to four numbers, each ended by any one character; every part that is 0
// (or missing) matches any number. Numbers over 255 are refused here, where the engine would keep only the low byte.
std::optional<EngineFilter> OriginalFilter(QByteArrayView text, QString& why) {
    std::array<int, 4> parts{};
    qsizetype i = 0;
    for (int part = 0; part < 4; ++part) {
        if (i >= text.size() || !IsDigit(text[i])) {
            why = QStringLiteral("the server refuses the address");
            return std::nullopt;
        }
        qint64 value = 0;
        while (i < text.size() && IsDigit(text[i])) {
            value = std::min<qint64>(value * 10 + (text[i] - '0'), 1000);
            ++i;
        }
        if (value > 255) {
            why = QStringLiteral("a number of the address is over 255");
            return std::nullopt;
        }
        parts[std::size_t(part)] = int(value);
        if (i >= text.size()) {
            break;
        }
        ++i;
    }
    EngineFilter filter;
    for (int part = 0; part < 4; ++part) {
        filter.compare = (filter.compare << 8) | quint32(parts[std::size_t(part)]);
        filter.mask = (filter.mask << 8) | (parts[std::size_t(part)] != 0 ? 0xFFu : 0u);
    }
    return filter;
}

// The maintained engine's address reader: dotted numbers, at most four, and an optional "/width"; without a width,
// the trailing 0 parts say it.
std::optional<EngineFilter> RehldsFilter(QByteArrayView text, QString& why) {
    why = QStringLiteral("the server refuses the address");
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::array<int, 4> parts{};
    int count = 1;
    int number = 0;
    int width = -1;
    bool expectDigit = true;
    for (char c : text) {
        if (IsDigit(c)) {
            number = number * 10 + (c - '0');
            if (width >= 0 ? number > 32 : number > 255) {
                return std::nullopt;
            }
            if (width >= 0) {
                width = number;
            } else {
                parts[std::size_t(count - 1)] = number;
            }
            expectDigit = false;
            continue;
        }
        if (expectDigit || width >= 0 || (count == 4 && c != '/') || (c != '.' && c != '/')) {
            return std::nullopt;
        }
        ++count;
        number = 0;
        if (c == '/') {
            width = 0;
        }
        expectDigit = true;
    }
    if (expectDigit) {
        return std::nullopt;
    }
    Ipv4 address;
    std::copy(parts.begin(), parts.end(), address.octets.begin());
    EngineFilter filter;
    filter.mask = PrefixMask(width >= 0 ? width : 32 - 8 * TrailingZeroParts(address));
    filter.compare = BitsOf(address) & filter.mask;
    return filter;
}

std::optional<EngineFilter> ReadFilter(QByteArrayView text, ListIpEngine engine, QString& why) {
    return engine == ListIpEngine::Original ? OriginalFilter(text, why) : RehldsFilter(text, why);
}

// The engine's own atof: a sign, "0x" hexadecimal, a quoted character, or digits with a decimal point; it stops at
// the first other character, so text reads as 0.
double EngineAtof(QByteArrayView text) {
    qsizetype i = 0;
    double sign = 1;
    if (i < text.size() && text[i] == '-') {
        sign = -1;
        ++i;
    }
    auto at = [&](qsizetype k) { return k < text.size() ? text[k] : '\0'; };
    double value = 0;
    if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        for (i += 2;; ++i) {
            const char c = at(i);
            if (IsDigit(c)) {
                value = value * 16 + (c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value = value * 16 + (c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value = value * 16 + (c - 'A' + 10);
            } else {
                return value * sign;
            }
        }
    }
    if (at(i) == '\'') {
        return sign * static_cast<signed char>(at(i + 1));
    }
    int decimal = -1;
    int total = 0;
    for (;; ++i) {
        const char c = at(i);
        if (c == '.') {
            decimal = total;
            continue;
        }
        if (!IsDigit(c)) {
            break;
        }
        value = value * 10 + (c - '0');
        ++total;
    }
    for (; decimal >= 0 && total > decimal; --total) {
        value /= 10;
    }
    return value * sign;
}

bool IsSingleCharToken(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ',' || c == ':';
}

// The engine's command buffer: a line ends a command, and so does ';' outside double quotes. The maintained engine
// reads a command that starts with "//" to the line end.
void SplitCommands(QByteArrayView line, ListIpEngine engine, std::vector<QByteArrayView>& commands) {
    commands.clear();
    qsizetype start = 0;
    while (start <= line.size()) {
        const bool commented = engine == ListIpEngine::Rehlds && line.sliced(start).startsWith("//");
        int quotes = 0;
        qsizetype i = start;
        for (; i < line.size(); ++i) {
            quotes += line[i] == '"' ? 1 : 0;
            if (line[i] == ';' && quotes % 2 == 0 && !commented) {
                break;
            }
        }
        commands.push_back(line.sliced(start, i - start));
        start = i + 1;
    }
}

// The engine's tokenizer: blanks separate, "..." is one token, "//" at the start of a token comments out the rest,
// and { } ( ) ' , : are tokens of their own. The original engine takes bytes of 0x80 and more for blanks. The tokens
// are parts of `command`.
void Tokenize(QByteArrayView command, ListIpEngine engine, QByteArrayView& comment,
              std::vector<QByteArrayView>& tokens) {
    const auto blank = [engine](char c) {
        return uchar(c) <= ' ' || (engine == ListIpEngine::Original && uchar(c) >= 0x80);
    };
    tokens.clear();
    qsizetype i = 0;
    const qsizetype n = command.size();
    while (true) {
        while (i < n && blank(command[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        if (command.sliced(i).startsWith("//")) {
            comment = command.sliced(i + 2);
            break;
        }
        const qsizetype start = i;
        if (command[i] == '"') {
            ++i;
            while (i < n && command[i] != '"') {
                ++i;
            }
            tokens.push_back(command.sliced(start + 1, i - start - 1));
            i = std::min(i + 1, n);
        } else if (IsSingleCharToken(command[i])) {
            tokens.push_back(command.sliced(i, 1));
            ++i;
        } else {
            do {
                ++i;
            } while (i < n && !blank(command[i]) && !IsSingleCharToken(command[i]));
            tokens.push_back(command.sliced(start, i - start));
        }
        if (tokens.back().size() >= EngineTokenLimit) {
            tokens.pop_back();
            break;
        }
    }
}

bool StartsWithCaseless(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

bool EqualsCaseless(QByteArrayView text, QByteArrayView other) {
    return text.size() == other.size() && text.compare(other, Qt::CaseInsensitive) == 0;
}

// "nickname | reasons" as the export writes it, the nickname %XX-escaped; a comment without that tail is all nickname.
void ReadComment(QByteArrayView raw, ServerBan& ban) {
    while (!raw.isEmpty() && uchar(raw.back()) <= ' ') {
        raw.chop(1);
    }
    if (raw.startsWith(' ')) {
        raw = raw.sliced(1);
    }
    const auto decode = [](QByteArrayView bytes) {
        return bytes.contains('%') ? DecodeServerText(QByteArray::fromPercentEncoding(bytes.toByteArray()))
                                   : DecodeServerText(bytes);
    };
    const qsizetype bar = raw.lastIndexOf('|');
    if (bar > 0 && raw[bar - 1] == ' ') {
        if (const std::optional<ReasonSet> reasons = ParseReasonText(decode(raw.sliced(bar + 1)).trimmed())) {
            ban.nickname = decode(raw.first(bar - 1));
            ban.reasons = *reasons;
            return;
        }
    }
    ban.nickname = decode(raw);
}

class FileReader final {
public:
    explicit FileReader(ListIpEngine engine) : m_engine(engine) {}

    void Line(QByteArrayView line, int number) {
        SplitCommands(line, m_engine, m_commands);
        for (QByteArrayView command : m_commands) {
            Command(command, line, number);
        }
    }
    void Skip(int number, const QString& reason) { m_file.skipped.push_back({number, reason}); }
    // Room for about `bans` bans, so a large file is not read into ever larger tables.
    void Reserve(qsizetype bans) {
        m_index.reserve(bans);
        m_bans.reserve(std::size_t(bans));
        m_filters.reserve(std::size_t(bans));
    }

    ServerFile Finish() {
        ServerFile file;
        file.skipped = std::move(m_file.skipped);
        file.steamIds = m_file.steamIds;
        file.bans.reserve(m_bans.size());
        for (std::optional<ServerBan>& ban : m_bans) {
            if (ban) {
                file.bans.push_back(std::move(*ban));
            }
        }
        return file;
    }

private:
    void Command(QByteArrayView command, QByteArrayView line, int number) {
        QByteArrayView comment;
        std::vector<QByteArrayView>& tokens = m_tokens;
        Tokenize(command, m_engine, comment, tokens);
        if (tokens.empty()) {
            return;
        }
        const QByteArrayView name = tokens[0];
        // Only a refused line is quoted, and most lines are not.
        const auto quoted = [line] { return QuoteForMessage(DecodeServerText(line)); };
        for (const QByteArrayView token : tokens) {
            if (StartsWithCaseless(token, "STEAM_") || StartsWithCaseless(token, "VALVE_") ||
                EqualsCaseless(name, "banid")) {
                ++m_file.steamIds;
                return;
            }
        }
        if (EqualsCaseless(name, "writeip") || EqualsCaseless(name, "listip")) {
            return; // the server's own bookkeeping
        }
        if (EqualsCaseless(name, "removeip")) {
            Remove(tokens, number, quoted());
            return;
        }
        if (!EqualsCaseless(name, "addip")) {
            Skip(number, QStringLiteral("not an addip command: \"%1\"").arg(quoted()));
            return;
        }
        if (tokens.size() != 3) {
            Skip(number,
                 QStringLiteral("the server refuses it, addip takes minutes and one address: \"%1\"").arg(quoted()));
            return;
        }
        if (m_engine == ListIpEngine::Rehlds && tokens[1].count('.') > 1) {
            Skip(number, QStringLiteral("the server refuses minutes that look like an address: \"%1\"").arg(quoted()));
            return;
        }
        QString why;
        const std::optional<EngineFilter> filter = ReadFilter(tokens[2], m_engine, why);
        if (!filter) {
            Skip(number, QStringLiteral("%1: \"%2\"").arg(why, quoted()));
            return;
        }
        ServerBan ban;
        ban.line = number;
        ban.filter = {AddressOf(filter->compare), PrefixWidth(filter->mask)};
        const double minutes = EngineAtof(tokens[1]);
        ban.minutes = float(minutes) < 0.0099999998f ? 0 : minutes;
        ReadComment(comment, ban);
        ban.skipReason = Unholdable(*filter);
        if (!ban.skipReason.isEmpty()) {
            ban.skipReason += QStringLiteral(": \"%1\"").arg(quoted());
        }
        if (const auto found = m_index.constFind(filter->Key()); found != m_index.cend()) {
            m_bans[std::size_t(*found)] = std::move(ban); // the server renews the filter it holds
            return;
        }
        m_index.insert(filter->Key(), qsizetype(m_bans.size()));
        m_filters.push_back(*filter);
        m_bans.push_back(std::move(ban));
    }

    void Remove(const std::vector<QByteArrayView>& tokens, int number, const QString& quoted) {
        QString why;
        const std::optional<EngineFilter> filter =
            tokens.size() >= 2 ? ReadFilter(tokens[1], m_engine, why) : std::optional<EngineFilter>();
        if (!filter || (m_engine == ListIpEngine::Rehlds && tokens.size() > 3)) {
            Skip(number, QStringLiteral("the server refuses this removeip: \"%1\"").arg(quoted));
            return;
        }
        const bool all = m_engine == ListIpEngine::Rehlds && tokens.size() == 3;
        if (!all) {
            // One filter: the one ban that holds it is found at once, so a file of many removeip lines stays quick.
            if (const auto found = m_index.constFind(filter->Key()); found != m_index.cend()) {
                m_bans[std::size_t(*found)].reset();
                m_index.erase(found);
            }
            return;
        }
        for (std::size_t i = 0; i < m_bans.size(); ++i) {
            if (m_bans[i] && filter->Includes(m_filters[i])) {
                m_bans[i].reset();
                m_index.remove(m_filters[i].Key());
            }
        }
    }

    // Why no record can hold the filter exactly, or an empty text when one can.
    static QString Unholdable(const EngineFilter& filter) {
        const Ipv4 address = AddressOf(filter.compare);
        const int width = PrefixWidth(filter.mask);
        if (filter.mask == 0) {
            return QStringLiteral("it bans every address");
        }
        if (width < 0) {
            return QStringLiteral("the server reads it as %1, which no ban here can hold")
                .arg(WildcardText(address, 4));
        }
        if (width == 32) {
            return QString();
        }
        if (width % 8 != 0) {
            return QStringLiteral("a /%1 width, which no ban here can hold").arg(width);
        }
        if (address.octets[std::size_t(width / 8 - 1)] == 0) {
            return QStringLiteral("a /%1 width of %2, whose zeros say another width").arg(width).arg(address.Text());
        }
        return QString();
    }

    ListIpEngine m_engine;
    std::vector<QByteArrayView> m_commands; // of the line being read, kept to save allocating them for each line
    std::vector<QByteArrayView> m_tokens;
    ServerFile m_file;
    std::vector<std::optional<ServerBan>> m_bans;
    std::vector<EngineFilter> m_filters;
    QHash<quint64, qsizetype> m_index;
};

quint64 FilterKey(const AddressFilter& filter) {
    return (quint64(BitsOf(filter.address)) << 32) | PrefixMask(filter.width);
}

// The filters of the store's running permanent bans.
QSet<quint64> RunningPermanentFilters(const BanStore& store, const QDateTime& now) {
    QSet<quint64> filters;
    const std::vector<int> numbers = store.NumbersOf(BanField::Nickname);
    const QByteArray permanent = PermanentLabel.toLatin1();
    const QByteArray subnet = SubnetMarker.toLatin1();
    // Read a block of records at a time, from the stored bytes: both labels are plain ASCII, which only the same
    // bytes decode to.
    constexpr std::size_t BlockSize = 4096;
    constexpr std::array<BanField, 7> Fields = {BanField::Nickname,  BanField::BanType,   BanField::BanEndHour,
                                                BanField::BanEndMin, BanField::BanEndDay, BanField::BanEndMonth,
                                                BanField::BanEndYear};
    RecordBlock block;
    for (std::size_t first = 0; first < numbers.size(); first += BlockSize) {
        store.ReadBlock(std::span(numbers).subspan(first, std::min(BlockSize, numbers.size() - first)), block, Fields);
        for (int i = 0; i < block.size(); ++i) {
            if (!block.IsLive(i) || block.Raw(BanField::BanType, i) != QByteArrayView(permanent) ||
                DecideStatus(block.End(i), now.date(), now.time().hour(), now.time().minute()) == BanStatus::RunOut) {
                continue;
            }
            QString why;
            if (const std::optional<AddressFilter> filter =
                    RecordFilter(store.ReadText(BanField::Ip, block.number(i)),
                                 block.Raw(BanField::Nickname, i) == QByteArrayView(subnet), why)) {
                filters.insert(FilterKey(*filter));
            }
        }
    }
    return filters;
}

// The text as the ban file can hold it, each character it cannot hold replaced by '?'.
QString Storable(BanStore& store, const QString& text) {
    try {
        store.banList().Encode(text);
        return text;
    } catch (const NabrixError&) {
    }
    QString result;
    for (QChar c : text) {
        try {
            store.banList().Encode(QString(c));
            result += c;
        } catch (const NabrixError&) {
            result += QLatin1Char('?');
        }
    }
    return result;
}

ImportSummary ImportParsed(BanStore& store, ServerFile file, const QString& fileName, const QDateTime& now) {
    ImportSummary summary;
    summary.skipped = std::move(file.skipped);
    summary.steamIds = file.steamIds;
    const BanTime start{now.time().hour(), now.time().minute(), now.date().day(), now.date().month(),
                        now.date().year()};
    const DurationInfo& permanent = Duration(DurationChoice::Permanent);
    const QString comment = Storable(store, QStringLiteral("imported from %1").arg(fileName));
    const BanTime end = DeriveEnd(start, permanent.minutes);
    std::vector<std::pair<AddressFilter, BanRecord>> candidates;
    candidates.reserve(file.bans.size());
    for (ServerBan& ban : file.bans) {
        if (!ban.skipReason.isEmpty()) {
            summary.skipped.push_back({ban.line, ban.skipReason});
            continue;
        }
        if (!ban.Permanent()) {
            summary.skipped.push_back({ban.line, QStringLiteral("a temporary ban of %1 minutes").arg(ban.minutes)});
            continue;
        }
        BanRecord record;
        record.nickname = std::move(ban.nickname);
        if (ban.filter.width < 32) {
            record.nickname = SubnetMarker;
        } else if (record.nickname.isEmpty() || record.nickname == QLatin1String("0") ||
                   (record.nickname == SubnetMarker && ban.filter.address.octets[3] == 0)) {
            // An empty or "0" nickname would hide the ban from the list; the marker on x.x.x.0 would widen it.
            record.nickname = QStringLiteral("unknown");
        }
        if (record.nickname.size() > IniFile::MaxValueLength) {
            summary.skipped.push_back(
                {ban.line, QStringLiteral("the nickname is longer than %1 characters").arg(IniFile::MaxValueLength)});
            continue;
        }
        const bool ascii =
            std::all_of(record.nickname.cbegin(), record.nickname.cend(), [](QChar c) { return c.unicode() < 0x80; });
        try {
            if (!ascii) {
                store.banList().Encode(record.nickname); // plain ASCII any ban file holds
            }
        } catch (const NabrixError& error) {
            summary.skipped.push_back({ban.line, error.message()});
            continue;
        }
        record.ip = ban.filter.address.Text();
        record.minutes = permanent.minutes;
        record.type = permanent.label;
        record.start = start;
        record.end = end;
        record.reasons = ban.reasons;
        record.comment = comment;
        record.subnet = record.nickname == SubnetMarker;
        candidates.emplace_back(ban.filter, std::move(record));
    }
    file.bans = std::vector<ServerBan>();
    std::sort(summary.skipped.begin(), summary.skipped.end(),
              [](const SkippedLine& a, const SkippedLine& b) { return a.line < b.line; });
    const std::vector<int> added = store.AppendChosen([&](const BanStore& fresh) {
        QSet<quint64> stored = RunningPermanentFilters(fresh, now);
        summary.present = 0;
        std::vector<BanRecord> records;
        records.reserve(candidates.size());
        stored.reserve(stored.size() + qsizetype(candidates.size()));
        for (auto& [filter, record] : candidates) {
            // One look decides and marks the filter as taken.
            const qsizetype before = stored.size();
            stored.insert(FilterKey(filter));
            if (stored.size() > before) {
                records.push_back(std::move(record));
            } else {
                ++summary.present;
            }
        }
        // Chosen once: the records move on to be written.
        candidates = std::vector<std::pair<AddressFilter, BanRecord>>();
        return records;
    });
    summary.added = int(added.size());
    return summary;
}

// The nickname for a comment: UTF-8, with every byte that could end or split a command, or that a reader of the
// file could take for a line end, written as %XX; blanks at either end too, so the import gets them back. Cut to
// `budget` bytes at a character boundary.
QByteArray EscapeNickname(const QString& nickname, qsizetype budget, bool& shortened) {
    const auto escape = [](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        qsizetype lead = 0;
        while (lead < utf8.size() && utf8[lead] == ' ') {
            ++lead;
        }
        qsizetype trail = utf8.size();
        while (trail > lead && utf8[trail - 1] == ' ') {
            --trail;
        }
        QByteArray out;
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const uchar c = uchar(utf8[i]);
            if (c < 0x20 || c >= 0x7F || c == '%' || c == ';' || c == '"' || (c == ' ' && (i < lead || i >= trail))) {
                out += '%';
                out += QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            } else {
                out += char(c);
            }
        }
        return out;
    };
    QByteArray escaped = escape(nickname);
    shortened = false;
    qsizetype keep = nickname.size();
    while (escaped.size() > budget && keep > 0) {
        shortened = true;
        keep = std::max<qsizetype>(0, std::min(keep - 1, keep * budget / std::max<qsizetype>(1, escaped.size())));
        if (keep > 0 && nickname[keep - 1].isHighSurrogate()) {
            --keep;
        }
        escaped = escape(nickname.left(keep));
    }
    return escaped;
}

} // namespace

QString EngineName(ListIpEngine engine) {
    return engine == ListIpEngine::Original ? QStringLiteral("original") : QStringLiteral("rehlds");
}

std::optional<ListIpEngine> EngineFromName(const QString& name) {
    if (name == QLatin1String("original")) {
        return ListIpEngine::Original;
    }
    if (name == QLatin1String("rehlds")) {
        return ListIpEngine::Rehlds;
    }
    return std::nullopt;
}

QString QuoteForMessage(const QString& text) {
    constexpr qsizetype Longest = 80;
    QString quoted = text.left(Longest);
    if (quoted.size() == Longest && quoted.back().isHighSurrogate()) {
        quoted.chop(1);
    }
    for (QChar& c : quoted) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = QLatin1Char('?');
        }
    }
    return text.size() > Longest ? quoted + QStringLiteral("…") : quoted;
}

std::optional<AddressFilter> RecordFilter(const QString& ip, bool subnet, QString& why) {
    const std::optional<Ipv4> address = ReadIpv4(ip);
    if (!address) {
        why = QStringLiteral("\"%1\" is not one IPv4 address").arg(QuoteForMessage(ip));
        return std::nullopt;
    }
    return AddressFilter{*address, subnet ? 32 - 8 * TrailingZeroParts(*address) : 32};
}

std::optional<QString> EngineAddress(const AddressFilter& filter, ListIpEngine engine, QString& why) {
    const Ipv4& address = filter.address;
    if (filter.width <= 0 || TrailingZeroParts(address) == 4) {
        why = QStringLiteral("%1 would ban every address").arg(address.Text());
        return std::nullopt;
    }
    const int fixed = filter.width / 8;
    if (engine == ListIpEngine::Original) {
        if (filter.width % 8 != 0) {
            why = QStringLiteral("the original engine cannot hold a /%1 width").arg(filter.width);
            return std::nullopt;
        }
        for (int i = 0; i < fixed; ++i) {
            if (address.octets[std::size_t(i)] == 0) {
                why = QStringLiteral("the original engine reads each 0 part as any number (%1)")
                          .arg(WildcardText(address, fixed));
                return std::nullopt;
            }
        }
        return address.Text();
    }
    if (filter.width == 32 - 8 * TrailingZeroParts(address)) {
        return address.Text();
    }
    return address.Text() + QLatin1Char('/') + QString::number(filter.width);
}

std::optional<ReasonSet> ParseReasonText(const QString& text) {
    ReasonSet reasons;
    // Word by word between the slashes, empty words skipped; read in place, as it runs for every imported line.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('/'), start);
        if (end < 0) {
            end = text.size();
        }
        const QStringView part = QStringView(text).sliced(start, end - start);
        start = end + 1;
        if (part.isEmpty()) {
            continue;
        }
        const QStringView word = part.trimmed();
        bool known = false;
        for (const auto& [name, reason] : ReasonWords) {
            if (word.size() == name.size() && word.compare(name, Qt::CaseInsensitive) == 0) {
                reasons.Set(reason);
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return reasons;
}

ServerFile ParseServerBanFile(QIODevice& device, ListIpEngine engine) {
    FileReader reader(engine);
    if (!device.isSequential()) {
        // A line of a written ban file is some 40 bytes; a smaller guess would only cost some growing.
        reader.Reserve(std::min<qint64>(device.size() / 40, 1 << 22));
    }
    // Read a little past the limit, into one buffer for every line: a longer line is skipped and its rest read away
    // in bounded pieces.
    std::array<char, EngineLineLimit + 3> buffer;
    int number = 0;
    while (!device.atEnd()) {
        ++number;
        const qint64 read = device.readLine(buffer.data(), qint64(buffer.size()));
        QByteArrayView line(buffer.data(), std::max<qint64>(read, 0));
        const bool complete = line.endsWith('\n') || device.atEnd();
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (number == 1 && line.startsWith("\xEF\xBB\xBF")) {
            line = line.sliced(3);
        }
        if (!complete || line.size() > EngineLineLimit) {
            reader.Skip(number,
                        QStringLiteral("longer than the server's %1 bytes: \"%2\"")
                            .arg(EngineLineLimit)
                            .arg(QuoteForMessage(DecodeServerText(line.first(std::min<qsizetype>(line.size(), 320))))));
            while (!complete && !device.atEnd() && !device.readLine(65536).endsWith('\n')) {
            }
            continue;
        }
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0) {
            reader.Line(line.first(nul), number);
            reader.Skip(number, QStringLiteral("the server reads nothing after a NUL byte"));
            break;
        }
        reader.Line(line, number);
    }
    return reader.Finish();
}

ServerFile ParseServerBanFile(const QByteArray& bytes, ListIpEngine engine) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return ParseServerBanFile(buffer, engine);
}

QString ImportSummary::Text() const {
    QString text = QStringLiteral("%1 new, %2 already present, %3 skipped").arg(added).arg(present).arg(skipped.size());
    if (steamIds > 0) {
        text += QStringLiteral("\n%1 SteamID bans, not stored").arg(steamIds);
    }
    for (const SkippedLine& line : skipped) {
        text += QStringLiteral("\nline %1: %2").arg(line.line).arg(line.reason);
    }
    return text;
}

ImportSummary ImportServerBans(BanStore& store, const QByteArray& bytes, const QString& fileName, const QDateTime& now,
                               ListIpEngine engine) {
    return ImportParsed(store, ParseServerBanFile(bytes, engine), fileName, now);
}

ImportSummary ImportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, ListIpEngine engine) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw NabrixError(QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return ImportParsed(store, ParseServerBanFile(file, engine), QFileInfo(path).fileName(), now);
}

QString ExportSummary::Text() const {
    QString text = QStringLiteral("%1 written, %2 left out").arg(written).arg(leftOut.size());
    if (shortened > 0) {
        text += QStringLiteral("\n%1 nicknames shortened in the comments to keep each line under 1,024 bytes")
                    .arg(shortened);
    }
    for (const LeftOutBan& ban : leftOut) {
        text += QStringLiteral("\nleft out: ban %1 (%2, %3): %4")
                    .arg(ban.number)
                    .arg(QuoteForMessage(ban.nickname), QuoteForMessage(ban.ip), ban.reason);
    }
    if (!removals.isEmpty()) {
        text += QStringLiteral("\nThe replaced file also banned these; to lift them on the running server, run:");
        for (const QString& removal : removals) {
            text += QLatin1Char('\n') + removal;
        }
    }
    return text;
}

void ForEachServerBan(const BanStore& store, const QDateTime& now, ListIpEngine engine, bool withTemporary,
                      std::vector<LeftOutBan>& leftOut, const std::function<void(const ServerBanEntry&)>& take) {
    const qint64 nowSeconds = WallClockSeconds(now);
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (number < 1 || !store.IsLive(number)) {
            continue;
        }
        const BanTime end = store.LoadEnd(number);
        if (DecideStatus(end, now.date(), now.time().hour(), now.time().minute()) == BanStatus::RunOut) {
            continue;
        }
        const bool permanent = store.ReadText(BanField::BanType, number) == PermanentLabel;
        if (!permanent && !withTemporary) {
            continue;
        }
        ServerBanEntry ban;
        ban.number = number;
        ban.nickname = store.ReadText(BanField::Nickname, number);
        const QString ip = store.ReadText(BanField::Ip, number);
        QString why;
        const std::optional<AddressFilter> filter = RecordFilter(ip, ban.nickname == SubnetMarker, why);
        const std::optional<QString> address = filter ? EngineAddress(*filter, engine, why) : std::nullopt;
        if (!address) {
            leftOut.push_back({number, ban.nickname, ip, why});
            continue;
        }
        ban.address = *address;
        if (!permanent) {
            ban.minutes = std::max<qint64>(1, (WallClockSeconds(end) - nowSeconds + 59) / 60);
        }
        take(ban);
    }
}

QByteArray ServerBanFileText(const BanStore& store, const QDateTime& now, bool withTemporary, ListIpEngine engine,
                             ExportSummary& summary) {
    summary = ExportSummary{};
    QByteArray text;
    if (withTemporary) {
        // The server counts a temporary ban from whenever it runs this file, not from this moment.
        text += QStringLiteral("// written %1, temporary bans count their minutes from when the server reads "
                               "this file\r\n")
                    .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    .toLatin1();
    }
    ForEachServerBan(store, now, engine, withTemporary, summary.leftOut, [&](const ServerBanEntry& ban) {
        const QByteArray head = "addip " + QByteArray::number(ban.minutes) + ' ' + ban.address.toLatin1() + " // ";
        const QString reasons = ReasonText(store.LoadReasons(ban.number));
        const QByteArray tail = reasons.isEmpty() ? QByteArray(" |") : " | " + reasons.toLatin1();
        bool shortened = false;
        // With its CR LF every line stays under the engine's 1,024-byte command line.
        const QByteArray nick =
            EscapeNickname(ban.nickname, EngineLineLimit - 2 - head.size() - tail.size(), shortened);
        text += head + nick + tail + "\r\n";
        summary.shortened += shortened ? 1 : 0;
        ++summary.written;
    });
    return text;
}

ExportSummary ExportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary,
                                  ListIpEngine engine) {
    store.Refresh();
    ExportSummary summary;
    const QByteArray text = ServerBanFileText(store, now, withTemporary, engine, summary);
    // Refuses the store's own files and anything that is no plain file before the old file is read.
    SaveFile file = store.CreateExport(path);
    // A file replaced here was run by the server; what it banned and this one does not stays banned there until
    // removed by hand.
    if (QFileInfo(path).isFile()) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) {
            const ServerFile before = ParseServerBanFile(old, engine);
            const ServerFile after = ParseServerBanFile(text, engine);
            QSet<quint64> kept;
            for (const ServerBan& ban : after.bans) {
                if (ban.skipReason.isEmpty()) {
                    kept.insert(FilterKey(ban.filter));
                }
            }
            for (const ServerBan& ban : before.bans) {
                if (ban.skipReason.isEmpty() && !kept.contains(FilterKey(ban.filter))) {
                    QString why;
                    if (const std::optional<QString> address = EngineAddress(ban.filter, engine, why)) {
                        summary.removals.append(QStringLiteral("removeip ") + *address);
                    }
                }
            }
        }
    }
    file.Write(text);
    file.Commit();
    return summary;
}
