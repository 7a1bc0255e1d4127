#pragma once

// What the write planner, the appender and the committer share: the texts of their refusals and how a line is made.

#include "inifile.h"
#include "inisyntax.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace iniwrite {

using inisyntax::IsBlank;

inline QString ValueTooLong(qsizetype length) {
    return QStringLiteral("A value of %1 characters is longer than the %2 that can be read back.")
        .arg(length)
        .arg(IniFile::MaxValueLength);
}

inline QString ChangeTooLarge() {
    return QStringLiteral("A change of more than 4 GiB cannot be written to an INI file at once.");
}

// Room for the digits of a number, written in plain decimal.
class NumberText final {
public:
    QByteArrayView Of(int number) {
        const auto written = std::to_chars(m_buffer, m_buffer + sizeof m_buffer, number);
        return QByteArrayView(m_buffer, written.ptr - m_buffer);
    }

private:
    // More than the 11 characters an int takes, so that the compiler sees WriteLine's copy of a long part stay inside.
    char m_buffer[24];
};

// Written in quotes, a value keeps the blanks at its ends and the quotes around it that a reader would strip.
inline bool NeedsQuotes(QByteArrayView encoded) {
    return !encoded.isEmpty() && (IsBlank(encoded.front()) || IsBlank(encoded.back()) ||
                                  (encoded.size() >= 2 && (encoded.front() == '"' || encoded.front() == '\'') &&
                                   encoded.back() == encoded.front()));
}

inline qsizetype LineLength(QByteArrayView key, QByteArrayView value, bool quote, QByteArrayView lineBreak) {
    return key.size() + 1 + value.size() + (quote ? 2 : 0) + lineBreak.size();
}

// Writes "key=value" and a line break (before the line instead, when `breakFirst`) at `p`, LineLength bytes; returns
// where the key starts.
inline qsizetype WriteLine(char* p, QByteArrayView key, QByteArrayView value, bool quote, QByteArrayView lineBreak,
                           bool breakFirst) {
    char* const start = p;
    const auto put = [&p](QByteArrayView bytes) {
        // Most parts of a line are a few bytes: copied in fixed-size steps, which need no call.
        const char* from = bytes.data();
        const std::size_t n = std::size_t(bytes.size());
        if (n >= 8 && n <= 16) {
            std::memcpy(p, from, 8);
            std::memcpy(p + n - 8, from + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(p, from, 4);
            std::memcpy(p + n - 4, from + n - 4, 4);
        } else if (n < 4) {
            for (std::size_t i = 0; i < n; ++i) {
                p[i] = from[i];
            }
        } else {
            std::memcpy(p, from, n);
        }
        p += n;
    };
    if (breakFirst) {
        put(lineBreak);
    }
    const qsizetype keyAt = p - start;
    put(key);
    *p++ = '=';
    if (quote) {
        *p++ = '"';
    }
    put(value);
    if (quote) {
        *p++ = '"';
    }
    if (!breakFirst) {
        put(lineBreak);
    }
    return keyAt;
}

// Appends the line to `out` in one step; returns where its key starts in `out`.
inline qsizetype AppendLine(QByteArray& out, QByteArrayView key, QByteArrayView value, bool quote,
                            QByteArrayView lineBreak, bool breakFirst) {
    const qsizetype at = out.size();
    out.resize(at + LineLength(key, value, quote, lineBreak));
    return at + WriteLine(out.data() + at, key, value, quote, lineBreak, breakFirst);
}

inline bool IsAscii(QStringView text) {
    return std::all_of(text.utf16(), text.utf16() + text.size(), [](char16_t unit) { return unit < 0x80; });
}

} // namespace iniwrite
