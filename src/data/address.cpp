#include "address.h"

#include <limits>

namespace {

bool IsSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

void SkipSpace(QStringView text, qsizetype& i) {
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
}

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
    ++i; // the separator: any one character
    if (!ReadInt(address, i, numbers.second, numbers.secondText)) {
        return std::nullopt;
    }
    return numbers;
}
