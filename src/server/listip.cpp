#include "listip.h"

#include "data/banstore.h"
#include "data/bantime.h"
#include "data/inifile.h"
#include "data/inisyntax.h"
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
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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

// Filters by their key, to a number each (a ban's place): a flat table with one look into memory a filter, where a
// node-based hash looks twice or more. A file or folder of many bans asks it once for each of them.
class FilterTable final {
public:
    qsizetype size() const { return m_count; }
    void Reserve(qsizetype count) {
        if (count * 2 > qsizetype(m_slots.size())) {
            Rehash(count * 2);
        }
    }
    // The number the key stands for, or -1.
    qint64 Find(quint64 key) const {
        if (m_slots.empty()) {
            return -1;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.value == Empty) {
                return -1;
            }
            if (slot.value != Gone && slot.key == key) {
                return qint64(slot.value - 1);
            }
        }
    }
    // Starts bringing the key's place into the cache, for a Find or Insert some work later.
    void Prefetch(quint64 key) const {
        if (!m_slots.empty()) {
            __builtin_prefetch(&m_slots[Home(key)]);
        }
    }
    // Adds the key with `value` unless it is there already; true when it was added.
    bool Insert(quint64 key, qint64 value) {
        if ((m_used + 1) * 2 > qsizetype(m_slots.size())) {
            Rehash(std::max<qsizetype>(64, (m_count + 1) * 4));
        }
        std::size_t free = SIZE_MAX;
        std::size_t i = Home(key);
        for (;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.value == Empty) {
                break;
            }
            if (slot.value == Gone) {
                free = std::min(free, i);
            } else if (slot.key == key) {
                return false;
            }
        }
        if (free == SIZE_MAX) {
            free = i;
            ++m_used;
        }
        m_slots[free] = {key, quint32(value + 1)};
        ++m_count;
        return true;
    }
    void Erase(quint64 key) {
        if (m_slots.empty()) {
            return;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.value == Empty) {
                return;
            }
            if (slot.value != Gone && slot.key == key) {
                slot.value = Gone;
                --m_count;
                return;
            }
        }
    }

private:
    static constexpr quint32 Empty = 0;
    static constexpr quint32 Gone = 0xFFFFFFFFu;
    struct Slot {
        quint64 key = 0;
        quint32 value = Empty; // the number + 1
    };
    std::size_t Home(quint64 key) const {
        key ^= key >> 33;
        key *= 0xFF51AFD7ED558CCDull;
        key ^= key >> 33;
        return std::size_t(key) & m_mask;
    }
    void Rehash(qsizetype least) {
        std::size_t capacity = 64;
        while (capacity < std::size_t(least)) {
            capacity *= 2;
        }
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity));
        m_mask = capacity - 1;
        m_used = m_count;
        for (const Slot& slot : old) {
            if (slot.value != Empty && slot.value != Gone) {
                std::size_t i = Home(slot.key);
                while (m_slots[i].value != Empty) {
                    i = (i + 1) & m_mask;
                }
                m_slots[i] = slot;
            }
        }
    }
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    qsizetype m_count = 0; // keys held
    qsizetype m_used = 0;  // slots held or gone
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
    // A run of leading ones is as wide as its count of ones.
    const int width = std::popcount(mask);
    return PrefixMask(width) == mask ? width : -1;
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

// Room for a short text widened from ASCII bytes without an allocation.
using ShortText = std::array<char16_t, 64>;

// Short plain ASCII bytes as the text they decode to in any encoding, widened into `units`; nullopt for longer or
// other bytes, which take the decoder. Nearly every address and reason text of a ban is such.
std::optional<QStringView> ShortAscii(QByteArrayView bytes, ShortText& units) {
    if (bytes.size() > qsizetype(units.size()) ||
        !std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
        return std::nullopt;
    }
    std::copy(bytes.begin(), bytes.end(), units.begin());
    return QStringView(units.data(), bytes.size());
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

// The engine reads minutes with the C library's atof: blanks, a sign, decimal digits with an exponent, "0x"
// hexadecimal (with a binary exponent), "inf" and "nan"; it stops at the first other character, so text reads as 0.
// The server's C locale is kept whatever this program's locale is.
double EngineAtof(QByteArrayView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // Nearly every file says "0" or "0.0": digits with a point, at most 15 of them, are an integer over a power of
    // ten, both exact, so one division gives what the C library's correctly rounded reading gives, quickly.
    qint64 digits = 0;
    int count = 0;
    int decimals = -1;
    const char* at = first;
    for (; at != last && count <= 15; ++at) {
        if (*at >= '0' && *at <= '9') {
            digits = digits * 10 + (*at - '0');
            ++count;
            decimals += decimals >= 0 ? 1 : 0;
        } else if (*at == '.' && decimals < 0) {
            decimals = 0;
        } else {
            break;
        }
    }
    if (at == last && count > 0 && count <= 15) {
        constexpr std::array<double, 16> Tens = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double value = double(digits) / Tens[std::size_t(std::max(decimals, 0))];
        return negative ? -value : value;
    }
    std::chars_format format = std::chars_format::general;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X') &&
        (std::isxdigit(uchar(first[2])) || (first[2] == '.' && last - first > 3 && std::isxdigit(uchar(first[3]))))) {
        first += 2;
        format = std::chars_format::hex;
    }
    double value = 0;
    std::from_chars(first, last, value, format); // a prefix that is no number leaves 0
    return negative ? -value : value;
}

bool IsSingleCharToken(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ',' || c == ':';
}

// The engine's command buffer: a line ends a command, and so does ';' outside double quotes. The maintained engine
// reads a command that starts with "//" to the line end.
// A command longer than the engine's 1,023 bytes runs as its first 1,023: ReHLDS reads the rest away to the
// command's end, while the original engine drops one more byte and runs what follows as the next command.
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
        if (i - start > EngineLineLimit) {
            commands.push_back(line.sliced(start, EngineLineLimit));
            start = engine == ListIpEngine::Rehlds ? i + 1 : start + EngineLineLimit + 1;
            continue;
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
        if (command[i] == '/' && i + 1 < n && command[i + 1] == '/') {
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

// Letter case folded in ASCII only (the INI names' rule): the names compared are ASCII, and no byte of 0x80 or more
// folds to an ASCII letter in Latin-1 either. It runs several times for each line of a file.
bool StartsWithCaseless(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() && inisyntax::EqualsFolded(text.first(prefix.size()), prefix);
}

bool EqualsCaseless(QByteArrayView text, QByteArrayView other) {
    return inisyntax::EqualsFolded(text, other);
}

// The reasons of a reason text, as ParseReasonText.
std::optional<ReasonSet> ReasonsIn(QStringView text) {
    ReasonSet reasons;
    // Word by word between the slashes, empty words skipped; read in place, as it runs for every imported line.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('/'), start);
        if (end < 0) {
            end = text.size();
        }
        const QStringView part = text.sliced(start, end - start);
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
        // A short ASCII tail, which nearly every line has, is read in place: the text it decodes to has the same
        // characters.
        const QByteArrayView tail = raw.sliced(bar + 1);
        ShortText units;
        const std::optional<QStringView> plain = tail.contains('%') ? std::nullopt : ShortAscii(tail, units);
        if (const std::optional<ReasonSet> reasons =
                plain ? ReasonsIn(plain->trimmed()) : ParseReasonText(decode(tail).trimmed())) {
            ban.nickname = decode(raw.first(bar - 1));
            ban.reasons = *reasons;
            return;
        }
    }
    ban.nickname = decode(raw);
}

// The lines of a device, read a large piece at a time: each line with its line feed, or only its first LineRoom bytes
// when it is longer (the rest is read away unheld; `complete` says whether the line was whole).
class LineSource final {
public:
    // A line this long is run as the engine runs it, each of its commands cut at the engine's limit; a longer one
    // is too long to be any ban file's and is read away unheld.
    static constexpr qsizetype LineRoom = 64 * 1024;

    explicit LineSource(QIODevice& device) : m_device(device), m_buffer(Piece + LineRoom, Qt::Uninitialized) {}

    // The bytes handed out as lines or read away so far.
    qint64 Consumed() const { return m_read - (m_end - m_at); }
    // Past this many bytes read, the rest of a cut line is not read away: the source ends.
    void GiveUpAfter(qint64 bytes) { m_giveUpAt = bytes; }

    bool Next(QByteArrayView& line, bool& complete) {
        if (m_skipping) {
            SkipRest();
        }
        while (true) {
            const char* const d = m_buffer.constData();
            const qsizetype held = m_end - m_at;
            const qsizetype look = std::min(held, LineRoom);
            if (const void* feed = std::memchr(d + m_at, '\n', std::size_t(look))) {
                const qsizetype length = static_cast<const char*>(feed) - (d + m_at) + 1;
                line = QByteArrayView(d + m_at, length);
                m_at += length;
                complete = true;
                return true;
            }
            if (held > LineRoom || (m_ended && held > 0)) {
                // No line feed within the room: the line is cut there, or it is the file's last.
                line = QByteArrayView(d + m_at, look);
                m_at += look;
                complete = held <= LineRoom;
                m_skipping = !complete;
                return true;
            }
            if (m_ended) {
                return false;
            }
            Fill();
        }
    }

private:
    static constexpr qsizetype Piece = 1 << 16;

    // Moves what is left to the front and reads another piece behind it.
    void Fill() {
        const qsizetype held = m_end - m_at;
        char* const d = m_buffer.data();
        std::memmove(d, d + m_at, std::size_t(held));
        m_at = 0;
        m_end = held;
        const qint64 read = m_device.read(d + m_end, m_buffer.size() - m_end);
        if (read <= 0) {
            m_ended = true;
            return;
        }
        m_end += read;
        m_read += read;
    }
    // Reads away the rest of a cut line, up to and with its line feed.
    void SkipRest() {
        m_skipping = false;
        while (true) {
            const char* const d = m_buffer.constData();
            if (const void* feed = std::memchr(d + m_at, '\n', std::size_t(m_end - m_at))) {
                m_at = static_cast<const char*>(feed) - d + 1;
                return;
            }
            m_at = m_end;
            if (m_read > m_giveUpAt) {
                m_ended = true; // an endless line of junk
            }
            if (m_ended) {
                return;
            }
            Fill();
        }
    }

    QIODevice& m_device;
    QByteArray m_buffer;
    qint64 m_read = 0;
    qint64 m_giveUpAt = std::numeric_limits<qint64>::max();
    qsizetype m_at = 0;
    qsizetype m_end = 0;
    bool m_ended = false;
    bool m_skipping = false;
};

class FileReader final {
public:
    explicit FileReader(ListIpEngine engine) : m_engine(engine) {}

    // A line with its CR, if it has one: the engine counts it in a command's length.
    void Line(QByteArrayView line, int number) {
        SplitCommands(line, m_engine, m_commands);
        const QByteArrayView shown = line.endsWith('\r') ? line.chopped(1) : line;
        for (QByteArrayView command : m_commands) {
            Command(command.endsWith('\r') ? command.chopped(1) : command, shown, number);
        }
    }
    // Lists the line with the reason `reason()` gives, or only counts it once MaxListedSkips are listed.
    template <typename Reason>
    void Skip(int number, const Reason& reason) {
        if (m_file.skipped.size() < std::size_t(MaxListedSkips)) {
            m_file.skipped.push_back({number, reason()});
        } else {
            ++m_file.unlisted;
        }
    }
    // Room for about `bans` bans, so a large file is not read into ever larger tables.
    void Reserve(qsizetype bans) {
        m_index.Reserve(bans);
        m_bans.reserve(std::size_t(bans));
        m_filters.reserve(std::size_t(bans));
        m_live.reserve(std::size_t(bans));
    }
    std::size_t Bans() const { return m_bans.size(); }
    // True once a line held a command of a ban file.
    bool SawCommand() const { return m_sawCommand; }

    ServerFile Finish() {
        ServerFile file;
        file.skipped = std::move(m_file.skipped);
        file.unlisted = m_file.unlisted;
        file.steamIds = m_file.steamIds;
        // The bans still standing close up in place: a second table of them all would take as much memory again.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_bans.size(); ++i) {
            if (m_live[i]) {
                if (kept != i) {
                    m_bans[kept] = std::move(m_bans[i]);
                }
                ++kept;
            }
        }
        m_bans.resize(kept);
        file.bans = std::move(m_bans);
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
                m_sawCommand = true;
                return;
            }
        }
        if (EqualsCaseless(name, "writeip") || EqualsCaseless(name, "listip")) {
            m_sawCommand = true;
            return; // the server's own bookkeeping
        }
        if (EqualsCaseless(name, "removeip")) {
            m_sawCommand = true;
            Remove(tokens, number, quoted);
            return;
        }
        if (!EqualsCaseless(name, "addip")) {
            Skip(number, [&] { return QStringLiteral("not an addip command: \"%1\"").arg(quoted()); });
            return;
        }
        m_sawCommand = true;
        if (tokens.size() != 3) {
            Skip(number, [&] {
                return QStringLiteral("the server refuses it, addip takes minutes and one address: \"%1\"")
                    .arg(quoted());
            });
            return;
        }
        if (m_engine == ListIpEngine::Rehlds && tokens[1].count('.') > 1) {
            Skip(number, [&] {
                return QStringLiteral("the server refuses minutes that look like an address: \"%1\"").arg(quoted());
            });
            return;
        }
        QString why;
        const std::optional<EngineFilter> filter = ReadFilter(tokens[2], m_engine, why);
        if (!filter) {
            Skip(number, [&] { return QStringLiteral("%1: \"%2\"").arg(why, quoted()); });
            return;
        }
        m_index.Prefetch(filter->Key()); // reached while the comment is read
        ServerBan ban;
        ban.line = number;
        ban.filter = {AddressOf(filter->compare), PrefixWidth(filter->mask)};
        // The server keeps minutes as a float. A new filter under 0.01 minutes is permanent; a filter it holds takes
        // the new time as it is, so a negative or not-a-number time there ends it at once, as does one never a number.
        const qint64 found = m_index.Find(filter->Key());
        float minutes = float(EngineAtof(tokens[1]));
        if (found < 0 && minutes < 0.0099999998f) {
            minutes = 0;
        }
        if (minutes != 0 && !(minutes > 0)) {
            if (found >= 0) {
                Drop(std::size_t(found));
                m_index.Erase(filter->Key());
            }
            return;
        }
        ban.minutes = minutes;
        ReadComment(comment, ban);
        ban.skipReason = Unholdable(*filter);
        if (!ban.skipReason.isEmpty()) {
            ban.skipReason += QStringLiteral(": \"%1\"").arg(quoted());
        }
        if (found >= 0) {
            m_bans[std::size_t(found)] = std::move(ban); // the server renews the filter it holds
            return;
        }
        m_index.Insert(filter->Key(), qint64(m_bans.size()));
        m_filters.push_back(*filter);
        m_bans.push_back(std::move(ban));
        m_live.push_back(1);
    }

    template <typename Quoted>
    void Remove(const std::vector<QByteArrayView>& tokens, int number, const Quoted& quoted) {
        QString why;
        const std::optional<EngineFilter> filter =
            tokens.size() >= 2 ? ReadFilter(tokens[1], m_engine, why) : std::optional<EngineFilter>();
        if (!filter || (m_engine == ListIpEngine::Rehlds && tokens.size() > 3)) {
            Skip(number, [&] { return QStringLiteral("the server refuses this removeip: \"%1\"").arg(quoted()); });
            return;
        }
        const bool all = m_engine == ListIpEngine::Rehlds && tokens.size() == 3;
        if (!all) {
            // One filter: the one ban that holds it is found at once, so a file of many removeip lines stays quick.
            if (const qint64 found = m_index.Find(filter->Key()); found >= 0) {
                Drop(std::size_t(found));
                m_index.Erase(filter->Key());
            }
            return;
        }
        for (std::size_t i = 0; i < m_bans.size(); ++i) {
            if (m_live[i] && filter->Includes(m_filters[i])) {
                Drop(i);
                m_index.Erase(m_filters[i].Key());
            }
        }
    }

    void Drop(std::size_t i) {
        m_bans[i] = ServerBan();
        m_live[i] = 0;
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
    std::vector<ServerBan> m_bans;
    std::vector<EngineFilter> m_filters;
    std::vector<char> m_live; // the ban has not been removed
    FilterTable m_index;
    bool m_sawCommand = false;
};

quint64 FilterKey(const AddressFilter& filter) {
    return (quint64(BitsOf(filter.address)) << 32) | PrefixMask(filter.width);
}

// RecordFilter without the reason.
std::optional<AddressFilter> FilterOfRecord(QStringView ip, bool subnet) {
    const std::optional<Ipv4> address = ReadIpv4(ip);
    if (!address) {
        return std::nullopt;
    }
    return AddressFilter{*address, subnet ? 32 - 8 * TrailingZeroParts(*address) : 32};
}

// Puts the keys in the table, each one's place fetched a few keys ahead: memory is then read for several at once.
void InsertAll(FilterTable& table, const std::vector<quint64>& keys) {
    constexpr std::size_t Ahead = 8;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + Ahead < keys.size()) {
            table.Prefetch(keys[i + Ahead]);
        }
        table.Insert(keys[i], 0);
    }
}

// The keys of the filters of the store's running permanent bans.
std::vector<quint64> RunningPermanentFilters(const BanStore& store, const QDateTime& now) {
    std::vector<quint64> filters;
    const std::vector<int> numbers = store.NumbersOf(BanField::Nickname);
    const QByteArray permanent = PermanentLabel.toLatin1();
    const QByteArray subnet = SubnetMarker.toLatin1();
    // Read a block of records at a time, from the stored bytes: both labels are plain ASCII, which only the same
    // bytes decode to. The address and the end are read only of the live permanent bans, often a few of them all.
    constexpr std::size_t BlockSize = 4096;
    constexpr std::array<BanField, 2> Kinds = {BanField::Nickname, BanField::BanType};
    constexpr std::array<BanField, 6> Ends = {BanField::Ip,        BanField::BanEndHour,  BanField::BanEndMin,
                                              BanField::BanEndDay, BanField::BanEndMonth, BanField::BanEndYear};
    const QDate today = now.date();
    const int hour = now.time().hour();
    const int minute = now.time().minute();
    filters.reserve(numbers.size());
    RecordBlock block;
    std::vector<int> permanents;
    std::vector<char> subnets;
    ShortText units;
    for (std::size_t first = 0; first < numbers.size(); first += BlockSize) {
        store.ReadBlock(std::span(numbers).subspan(first, std::min(BlockSize, numbers.size() - first)), block, Kinds);
        permanents.clear();
        subnets.clear();
        for (int i = 0; i < block.size(); ++i) {
            if (block.IsLive(i) && block.Raw(BanField::BanType, i) == QByteArrayView(permanent)) {
                permanents.push_back(block.number(i));
                subnets.push_back(block.Raw(BanField::Nickname, i) == QByteArrayView(subnet) ? 1 : 0);
            }
        }
        store.ReadBlock(permanents, block, Ends);
        for (int i = 0; i < block.size(); ++i) {
            if (DecideStatus(block.End(i), today, hour, minute) == BanStatus::RunOut) {
                continue;
            }
            const bool isSubnet = subnets[std::size_t(i)] != 0;
            // A short ASCII address, as nearly every one is, is read from its bytes. Any other is read as text.
            const QByteArrayView ip = block.Raw(BanField::Ip, i).value_or(QByteArrayView());
            const std::optional<QStringView> plain = ip.isEmpty() ? std::nullopt : ShortAscii(ip, units);
            const std::optional<AddressFilter> filter =
                plain ? FilterOfRecord(*plain, isSubnet)
                      : FilterOfRecord(store.ReadText(BanField::Ip, block.number(i)), isSubnet);
            if (filter) {
                filters.push_back(FilterKey(*filter));
            }
        }
    }
    return filters;
}

// The filters of the store's live bans, running or run out.
struct StoredFilters {
    QSet<quint64> running;
    QSet<quint64> runOut;
};
StoredFilters StoredFiltersOf(const BanStore& store, const QDateTime& now) {
    StoredFilters filters;
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (!store.IsLive(number)) {
            continue;
        }
        const QString nickname = store.ReadText(BanField::Nickname, number);
        if (const std::optional<AddressFilter> filter =
                FilterOfRecord(store.ReadText(BanField::Ip, number), nickname == SubnetMarker)) {
            const bool over = DecideStatus(store.LoadEnd(number), now.date(), now.time().hour(), now.time().minute()) ==
                              BanStatus::RunOut;
            (over ? filters.runOut : filters.running).insert(FilterKey(*filter));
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

// The bans of a parsed server file made ready to be records, as far as the store has no say: done on the reading
// thread, while the folder is read.
ServerFileReading::Ready MadeReady(ServerFile file) {
    ServerFileReading::Ready ready;
    ready.addresses.resize(file.bans.size());
    for (std::size_t i = 0; i < file.bans.size(); ++i) {
        ServerBan& ban = file.bans[i];
        if (!ban.skipReason.isEmpty() || !ban.Permanent()) {
            continue;
        }
        QString& nickname = ban.nickname;
        if (ban.filter.width < 32) {
            nickname = SubnetMarker;
        } else if (nickname.isEmpty() || nickname == QLatin1String("0") ||
                   (nickname == SubnetMarker && ban.filter.address.octets[3] == 0)) {
            // An empty or "0" nickname would hide the ban from the list; the marker on x.x.x.0 would widen it.
            nickname = QStringLiteral("unknown");
        }
        ready.addresses[i] = ban.filter.address.Text();
    }
    ready.file = std::move(file);
    return ready;
}

// Imports the bans of a server file that `parse` reads. The file is read while the store's running bans are gathered
// under the folder lock: the two need nothing of each other, and a deferred `parse` reads it there.
ImportSummary ImportParsed(BanStore& store, std::future<ServerFileReading::Ready> parse, const QString& fileName,
                           const QDateTime& now, AfterWrite after) {
    ImportSummary summary;
    const BanTime start{now.time().hour(), now.time().minute(), now.date().day(), now.date().month(),
                        now.date().year()};
    const DurationInfo& permanent = Duration(DurationChoice::Permanent);
    const BanTime end = DeriveEnd(start, permanent.minutes);
    const auto choose = [&](const BanStore& fresh) {
        const std::vector<quint64> running = RunningPermanentFilters(fresh, now);
        ServerFileReading::Ready ready = [&] {
            try {
                return parse.get();
            } catch (const NabrixError& error) {
                throw NabrixError(QStringLiteral("Cannot import %1: %2").arg(fileName, error.message()));
            }
        }();
        ServerFile& file = ready.file;
        const int lastListed = file.skipped.empty() ? 0 : file.skipped.back().line;
        summary.skipped = std::move(file.skipped);
        summary.unlisted = file.unlisted;
        summary.steamIds = file.steamIds;
        const QString comment = Storable(store, QStringLiteral("imported from %1").arg(fileName));
        // The bans that may be new, by their place in the file's list: each is made a record only once chosen.
        std::vector<std::uint32_t> candidates;
        candidates.reserve(file.bans.size());
        for (std::size_t i = 0; i < file.bans.size(); ++i) {
            ServerBan& ban = file.bans[i];
            if (!ban.skipReason.isEmpty()) {
                summary.skipped.push_back({ban.line, ban.skipReason});
                continue;
            }
            if (!ban.Permanent()) {
                summary.skipped.push_back({ban.line, QStringLiteral("a temporary ban of %1 minutes").arg(ban.minutes)});
                continue;
            }
            const QString& nickname = ban.nickname;
            if (nickname.size() > IniFile::MaxValueLength) {
                summary.skipped.push_back(
                    {ban.line,
                     QStringLiteral("the nickname is longer than %1 characters").arg(IniFile::MaxValueLength)});
                continue;
            }
            const bool ascii =
                std::all_of(nickname.cbegin(), nickname.cend(), [](QChar c) { return c.unicode() < 0x80; });
            try {
                if (!ascii) {
                    fresh.banList().Encode(nickname); // plain ASCII any ban file holds
                }
            } catch (const NabrixError& error) {
                summary.skipped.push_back({ban.line, error.message()});
                continue;
            }
            candidates.push_back(std::uint32_t(i));
        }
        const auto byLine = [](const SkippedLine& a, const SkippedLine& b) { return a.line < b.line; };
        std::sort(summary.skipped.begin(), summary.skipped.end(), byLine);
        // The reading listed its skipped lines only up to some line, and the summary lists no more than it did.
        auto listed = summary.skipped.end();
        if (file.unlisted > 0) {
            listed = std::upper_bound(summary.skipped.begin(), listed, SkippedLine{lastListed, {}}, byLine);
        }
        listed = summary.skipped.begin() + std::min<std::ptrdiff_t>(listed - summary.skipped.begin(), MaxListedSkips);
        summary.unlisted += summary.skipped.end() - listed;
        summary.skipped.erase(listed, summary.skipped.end());

        FilterTable stored;
        stored.Reserve(qsizetype(running.size() + candidates.size()));
        InsertAll(stored, running);
        summary.present = 0;
        // The added bans differ only in nickname, address and reasons.
        AlikeRecords records;
        records.shared.minutes = permanent.minutes;
        records.shared.type = permanent.label;
        records.shared.start = start;
        records.shared.end = end;
        records.shared.comment = comment;
        records.nicknames.reserve(candidates.size());
        records.ips.reserve(candidates.size());
        records.reasons.reserve(candidates.size());
        records.subnets.reserve(candidates.size());
        constexpr std::size_t Ahead = 8;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (k + Ahead < candidates.size()) {
                stored.Prefetch(FilterKey(file.bans[candidates[k + Ahead]].filter));
            }
            ServerBan& ban = file.bans[candidates[k]];
            // One look decides and marks the filter as taken.
            if (!stored.Insert(FilterKey(ban.filter), 0)) {
                ++summary.present;
                continue;
            }
            records.subnets.push_back(ban.nickname == SubnetMarker ? 1 : 0);
            records.nicknames.push_back(std::move(ban.nickname));
            records.ips.push_back(std::move(ready.addresses[candidates[k]]));
            records.reasons.push_back(ban.reasons);
        }
        return records;
    };
    const std::vector<int> added = store.AppendChosenAlike(choose, after);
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
    const std::optional<AddressFilter> filter = FilterOfRecord(ip, subnet);
    if (!filter) {
        why = QStringLiteral("\"%1\" is not one IPv4 address").arg(QuoteForMessage(ip));
    }
    return filter;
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
    return ReasonsIn(text);
}

ServerFile ParseServerBanFile(QIODevice& device, ListIpEngine engine) {
    FileReader reader(engine);
    // Once the file shows itself a ban file, its tables get room for as many bans as its size and their density so far
    // promise: a large file is not read into ever larger tables, and junk beside a few bans takes no room.
    constexpr std::size_t ReserveAfter = 4096;
    const qint64 size = device.isSequential() ? 0 : device.size();
    bool reserved = size == 0;
    LineSource source(device);
    source.GiveUpAfter(NoCommandLimit);
    QByteArrayView line;
    bool complete = false;
    int number = 0;
    bool sawCommand = false;
    while (source.Next(line, complete)) {
        if (!sawCommand && (sawCommand = reader.SawCommand())) {
            source.GiveUpAfter(std::numeric_limits<qint64>::max());
        }
        if (!sawCommand && source.Consumed() - line.size() >= NoCommandLimit) {
            break; // the line starts past the bytes that had to show a command
        }
        number += number < std::numeric_limits<int>::max() ? 1 : 0; // an endless pipe keeps its count in range
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (number == 1 && line.startsWith("\xEF\xBB\xBF")) {
            line = line.sliced(3);
        }
        if (!complete) {
            reader.Skip(number, [&] {
                return QStringLiteral("longer than %1 KB, which no ban file's line is; not read: \"%2\"")
                    .arg(LineSource::LineRoom / 1024)
                    .arg(QuoteForMessage(DecodeServerText(line.first(std::min<qsizetype>(line.size(), 320)))));
            });
            continue;
        }
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0) {
            reader.Line(line.first(nul), number);
            reader.Skip(number, [] { return QStringLiteral("the server reads nothing after a NUL byte"); });
            break;
        }
        reader.Line(line, number);
        if (!reserved && reader.Bans() >= ReserveAfter) {
            reader.Reserve(qsizetype(std::min<qint64>(size * qint64(ReserveAfter) / source.Consumed(), 1 << 22)));
            reserved = true;
        }
    }
    if (!reader.SawCommand() && source.Consumed() > NoCommandLimit) {
        throw NabrixError(
            QStringLiteral("it is not a server ban file: its first %1 MB hold no addip, removeip or banid "
                           "command")
                .arg(NoCommandLimit >> 20));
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
    QString text = QStringLiteral("%1 new, %2 already present, %3 skipped")
                       .arg(added)
                       .arg(present)
                       .arg(qint64(skipped.size()) + unlisted);
    if (steamIds > 0) {
        text += QStringLiteral("\n%1 SteamID bans, not stored").arg(steamIds);
    }
    for (const SkippedLine& line : skipped) {
        text += QStringLiteral("\nline %1: %2").arg(line.line).arg(line.reason);
    }
    if (unlisted > 0) {
        text += QStringLiteral("\nand %1 more lines skipped").arg(unlisted);
    }
    return text;
}

ImportSummary ImportServerBans(BanStore& store, const QByteArray& bytes, const QString& fileName, const QDateTime& now,
                               ListIpEngine engine) {
    return ImportParsed(store,
                        std::async(std::launch::deferred, [&] { return MadeReady(ParseServerBanFile(bytes, engine)); }),
                        fileName, now, AfterWrite::ReadOn);
}

ImportSummary ImportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, ListIpEngine engine,
                                  AfterWrite after) {
    // Read while the folder is locked and looked at.
    return ImportServerBanFile(store, ServerFileReading(path, engine), now, after);
}

ServerFileReading::ServerFileReading(const QString& path, ListIpEngine engine)
    : m_name(QFileInfo(path).fileName()), m_file(std::make_unique<QFile>()) {
    const auto cannotOpen = [&path](const QString& why) {
        return NabrixError(QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), why));
    };
    // Opened without waiting: a FIFO nobody writes to would otherwise hold the program (or the window) for ever. A
    // pipe is still read to its end, and an unwritten FIFO reads as an empty file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw cannotOpen(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        throw cannotOpen(folder ? QStringLiteral("it is a folder") : QStringLiteral("it is not a file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!m_file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotOpen(m_file->errorString());
    }
    m_ready = std::async(std::launch::async,
                         [file = m_file.get(), engine] { return MadeReady(ParseServerBanFile(*file, engine)); });
    if (S_ISFIFO(st.st_mode)) {
        m_ready.wait(); // a pipe may take its time: it is read to its end before the ban folder is locked
    }
}

ImportSummary ImportServerBanFile(BanStore& store, ServerFileReading reading, const QDateTime& now, AfterWrite after) {
    return ImportParsed(store, std::move(reading.m_ready), reading.m_name, now, after);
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
    if (temporary > 0) {
        text += QStringLiteral("\n%1 temporary bans: the server runs this file again at every map change and starts "
                               "their minutes anew each time; to send a temporary ban once, push it with --push-bans")
                    .arg(temporary);
    }
    if (!removals.isEmpty()) {
        text += QStringLiteral("\nThe replaced file also banned these, deleted or run out here; to lift them on the "
                               "running server, run:");
        for (const QString& removal : removals) {
            text += QLatin1Char('\n') + removal;
        }
    }
    if (!foreign.isEmpty()) {
        text += QStringLiteral("\nThe replaced file held bans that were never in the ban list (written by the server "
                               "or another administrator): %1. Import them first or they leave the file.")
                    .arg(foreign.join(QStringLiteral(", ")));
    }
    return text;
}

void ForEachServerBan(const BanStore& store, const QDateTime& now, ListIpEngine engine, bool withTemporary,
                      std::vector<LeftOutBan>& leftOut, const std::function<void(const ServerBanEntry&)>& take) {
    const qint64 nowSeconds = WallClockSeconds(now);
    // The numbers come lowest first: a ban that outlasts an earlier one of its filter takes the earlier one's place
    // by being kept at the end, so what is kept stays in record order.
    std::vector<ServerBanEntry> kept;
    std::vector<char> replaced;
    QHash<quint64, std::size_t> byFilter;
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
        ban.filter = *filter;
        ban.address = *address;
        if (!permanent) {
            ban.minutes = std::max<qint64>(1, (WallClockSeconds(end) - nowSeconds + 59) / 60);
        }
        const quint64 key = FilterKey(*filter);
        if (const auto at = byFilter.find(key); at == byFilter.end()) {
            byFilter.insert(key, kept.size());
        } else if (kept[*at].Outlasts(ban)) {
            continue;
        } else {
            replaced[*at] = 1;
            *at = kept.size();
        }
        kept.push_back(std::move(ban));
        replaced.push_back(0);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!replaced[i]) {
            take(kept[i]);
        }
    }
}

QByteArray ServerBanFileText(const BanStore& store, const QDateTime& now, bool withTemporary, ListIpEngine engine,
                             ExportSummary& summary) {
    summary = ExportSummary{};
    QByteArray text;
    if (withTemporary) {
        // The server counts a temporary ban from whenever it runs this file, not from this moment.
        // No ';' here: the engine would run the rest of the line as a command of its own.
        text += QStringLiteral("// written %1, the server runs this file at every map change and starts the minutes "
                               "of a temporary ban anew each time\r\n")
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
        summary.temporary += ban.minutes > 0 ? 1 : 0;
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
            const StoredFilters stored = StoredFiltersOf(store, now);
            for (const ServerBan& ban : before.bans) {
                const quint64 key = FilterKey(ban.filter);
                QString why;
                const std::optional<QString> address = EngineAddress(ban.filter, engine, why);
                // A ban still running here (a temporary one left out of this file, say) must stay on the server.
                if (!ban.skipReason.isEmpty() || kept.contains(key) || stored.running.contains(key) || !address) {
                    continue;
                }
                // A line with this program's comment was written from the ban list: its ban has since been deleted.
                if (stored.runOut.contains(key) || !ban.nickname.isEmpty()) {
                    summary.removals.append(QStringLiteral("removeip ") + *address);
                } else {
                    summary.foreign.append(*address);
                }
            }
        }
    }
    file.Write(text);
    file.Commit();
    return summary;
}
