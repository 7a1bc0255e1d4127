#include "enginerules.h"

#include "data/inisyntax.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

quint32 PrefixMask(int width) {
    return width == 0 ? 0 : quint32(0xFFFFFFFFull << (32 - width));
}

bool FiltersOverlap(const AddressFilter& a, const AddressFilter& b) {
    const quint32 mask = PrefixMask(std::min(a.width, b.width));
    return (BitsOf(a.address) & mask) == (BitsOf(b.address) & mask);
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

static bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The original engine's address reader: up to four numbers, each ended by any one character; every part that is 0
// (or missing) matches any number. Numbers over 255 are refused here, where the engine would keep only the low byte.
static std::optional<EngineFilter> OriginalFilter(QByteArrayView text, QString& why) {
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
static std::optional<EngineFilter> RehldsFilter(QByteArrayView text, QString& why) {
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

static bool IsSingleCharToken(char c) {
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
