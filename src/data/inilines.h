#pragma once

// The line walker: the lines of an INI text as the Windows profile functions see them, shared by the whole-file index
// and the values-only table.

#include "inisyntax.h"

#include <QByteArrayView>

namespace inisyntax {

// Walks the lines of parsed-form INI text as the Windows profile functions see them. For a section head it calls
// head(nameStart, nameEnd, lineEnd); for a key line of a section, key(start, equals, lineEnd, number), where equals
// is the '=' that ends the key and number the key's plain decimal value or -1; after every non-blank line of a
// section, line(lineEnd).
// inSection tells whether a section head came before: text may be walked a piece of whole lines at a time.
template <typename Head, typename Key, typename Line>
inline void ScanLines(const char* d, qsizetype size, qsizetype pos, bool& inSection, Head&& head, Key&& key,
                      Line&& line) {
    while (pos < size) {
        const qsizetype lineEnd = FindBreak(d + pos, d + size) - d;
        qsizetype start = pos;
        while (start < lineEnd && IsBlank(d[start])) {
            ++start;
        }
        if (start < lineEnd) {
            if (d[start] == '[') {
                // A head ends at its first ']', or at the end of the line when the bracket is missing.
                const char* close = static_cast<const char*>(std::memchr(d + start, ']', size_t(lineEnd - start)));
                qsizetype nameStart = start + 1;
                qsizetype nameEnd = close != nullptr ? close - d : lineEnd;
                while (nameStart < nameEnd && IsBlank(d[nameStart])) {
                    ++nameStart;
                }
                while (nameEnd > nameStart && IsBlank(d[nameEnd - 1])) {
                    --nameEnd;
                }
                head(nameStart, nameEnd, lineEnd);
                inSection = true;
            } else if (inSection) {
                // Most keys are record numbers: digits, maybe blanks, then the '='. Those are read in the same look
                // that finds the '='.
                qsizetype digitsEnd = start;
                while (digitsEnd < lineEnd && d[digitsEnd] >= '0' && d[digitsEnd] <= '9') {
                    ++digitsEnd;
                }
                qsizetype p = digitsEnd;
                while (p < lineEnd && d[p] != '=' && IsBlank(d[p])) {
                    ++p;
                }
                if (p < lineEnd && d[p] == '=') {
                    int number = -1;
                    if (!PlainNumber(QByteArrayView(d + start, digitsEnd - start), number)) {
                        number = -1;
                    }
                    key(start, p, lineEnd, number);
                } else if (p < lineEnd) {
                    if (const void* equals = std::memchr(d + p, '=', size_t(lineEnd - p)); equals != nullptr) {
                        key(start, static_cast<const char*>(equals) - d, lineEnd, -1);
                    }
                }
            }
            if (inSection) {
                line(lineEnd);
            }
        }
        pos = lineEnd;
        while (pos < size && IsBreak(d[pos])) {
            ++pos;
        }
    }
}

// A key line's value: what follows its '=' up to the end of the line, without blanks around it.
inline QByteArrayView TrimmedValue(const char* p, const char* lineEnd) {
    while (p < lineEnd && IsBlank(*p)) {
        ++p;
    }
    while (lineEnd > p && IsBlank(lineEnd[-1])) {
        --lineEnd;
    }
    return QByteArrayView(p, lineEnd - p);
}

// What a reader gets of a trimmed value: without the quotes around it, and cut to the longest value a reader takes
// (a UTF-8 value is cut by characters once decoded).
inline QByteArrayView ReaderValue(QByteArrayView value, bool utf8) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
    }
    if (!utf8 && value.size() > IniFile::MaxValueLength) {
        value.truncate(IniFile::MaxValueLength);
    }
    return value;
}

// Reads `want` bytes of the open file `fd` into `into`, at `offset` or, when it is negative, where the file stands;
// fewer only at the end of the file. Throws NabrixError(cannotRead) when the system refuses.
qsizetype ReadFully(int fd, char* into, qsizetype want, qint64 offset, const QString& cannotRead);

} // namespace inisyntax
