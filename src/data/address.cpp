/*
 * Parses the start of an address the way "%d %c %d" would, reads strict dotted IPv4 text, and
 * writes an Ipv4 back as text. FirstTwoNumbers is built on ReadInt and SkipSpace, which share one
 * position index that each step moves forward; ReadIpv4 and Ipv4::Text stand on their own.
 */
#include "address.h"

#include <charconv>
#include <limits>

namespace {

// The six blanks the C locale counts as space; any other Unicode space stops a skip.
bool IsSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

void SkipSpace(QStringView text, qsizetype& i) {
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
}

// Reads blanks, an optional sign and at least one digit, moving `i` past them; `typed` gets the
// digits as written, a minus kept and a plus dropped, so " -007" gives -7 and "-007". The
// magnitude may reach INT_MAX + 1 so that -2147483648 fits, and the check after the loop turns
// away +2147483648.
bool ReadInt(QStringView text, qsizetype& i, int& value, QString& typed) {
    SkipSpace(text, i);
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    const qsizetype digits = i;
    qint64 magnitude = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        magnitude = magnitude * 10 + (text[i].unicode() - '0');
        // Stopping here keeps a long run of digits from overflowing qint64.
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1) {
            return false;
        }
        ++i;
    }
    const qint64 signedValue = negative ? -magnitude : magnitude;
    if (i == digits || signedValue > std::numeric_limits<int>::max()) {
        return false;
    }
    value = int(signedValue);
    typed = (negative ? QStringLiteral("-") : QString()) + text.sliced(digits, i - digits).toString();
    return true;
}

} // namespace

std::optional<LeadingNumbers> FirstTwoNumbers(QStringView address) {
    LeadingNumbers numbers;
    qsizetype i = 0;
    if (!ReadInt(address, i, numbers.first, numbers.firstText)) {
        return std::nullopt;
    }
    SkipSpace(address, i);
    if (i >= address.size()) {
        return std::nullopt;
    }
    // Whatever follows the blanks is taken, even a digit: in "10 20" the separator is the '2' and
    // the second number reads 0.
    ++i; // the separator: any one character
    if (!ReadInt(address, i, numbers.second, numbers.secondText)) {
        return std::nullopt;
    }
    return numbers;
}

QString Ipv4::Text() const {
    // Made by hand: an import writes one for every ban it adds.
    char text[48]; // room for any four ints
    char* end = text;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            *end++ = '.';
        }
        end = std::to_chars(end, text + sizeof text, int(octets[i])).ptr;
    }
    return QString::fromLatin1(text, end - text);
}

std::optional<Ipv4> ReadIpv4(QStringView text) {
    text = text.trimmed();
    if (const qsizetype colon = text.indexOf(QLatin1Char(':')); colon >= 0) {
        const QStringView port = text.sliced(colon + 1);
        bool ok = false;
        const int value = port.toInt(&ok);
        // The port must be one to five characters starting with a digit and within 0 to 65535, so
        // "+80", " 80" and a second colon are all refused.
        if (!ok || port.isEmpty() || port.size() > 5 || value < 0 || value > 65535 || !port.front().isDigit()) {
            return std::nullopt;
        }
        text = text.first(colon);
    }
    Ipv4 address;
    qsizetype i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != QLatin1Char('.')) {
                return std::nullopt;
            }
            ++i;
        }
        const qsizetype digits = i;
        int value = 0;
        // At most three digits per part: in "1234.1.1.1" the part reads 123 and the '4' then fails
        // the dot test.
        while (i < text.size() && i - digits < 3 && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            value = value * 10 + (text[i].unicode() - '0');
            ++i;
        }
        if (i == digits || value > 255) {
            return std::nullopt;
        }
        address.octets[std::size_t(part)] = value;
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    return address;
}
