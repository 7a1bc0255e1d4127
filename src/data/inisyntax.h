#pragma once

// The byte-level rules shared by the INI reader and writer.

#include <QByteArray>
#include <QByteArrayView>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace inisyntax {

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

constexpr bool IsBreak(char c) {
    return c == '\r' || c == '\n';
}

constexpr char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline bool EqualsFolded(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

inline std::uint32_t HashFolded(QByteArrayView text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(Fold(c));
        hash *= 16777619u;
    }
    return hash;
}

inline QByteArray Folded(QByteArrayView text) {
    QByteArray result(text.data(), text.size());
    for (char& c : result) {
        c = Fold(c);
    }
    return result;
}

// A key written in plain decimal (no sign, no leading zero) that fits an int.
inline bool PlainNumber(QByteArrayView key, int& number) {
    if (key.isEmpty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) {
        return false;
    }
    std::int64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int>::max()) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

// The first line break in [p, end), or end: eight bytes at a time, since the lines of a ban file are short and many.
inline const char* FindBreak(const char* p, const char* end) {
    constexpr std::uint64_t Ones = 0x0101010101010101ull;
    constexpr std::uint64_t Highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word); // the first byte in memory is the lowest
        }
        const std::uint64_t cr = word ^ (Ones * '\r');
        const std::uint64_t lf = word ^ (Ones * '\n');
        // A zero byte sets its high bit here; only bytes above the first zero can be flagged wrongly.
        const std::uint64_t found = (((cr - Ones) & ~cr) | ((lf - Ones) & ~lf)) & Highs;
        if (found != 0) {
            return p + std::countr_zero(found) / 8;
        }
        p += 8;
    }
    while (p < end && !IsBreak(*p)) {
        ++p;
    }
    return p;
}

inline qsizetype AfterOneBreak(const QByteArray& data, qsizetype lineEnd) {
    if (lineEnd < data.size() && data[lineEnd] == '\r') {
        return (lineEnd + 1 < data.size() && data[lineEnd + 1] == '\n') ? lineEnd + 2 : lineEnd + 1;
    }
    if (lineEnd < data.size() && data[lineEnd] == '\n') {
        return lineEnd + 1;
    }
    return lineEnd;
}

inline std::uint32_t HashCapacity(std::size_t count) {
    std::uint32_t capacity = 8;
    while (capacity < count + count / 3 + 1) {
        capacity *= 2;
    }
    return capacity;
}

inline const QByteArray Utf8Bom("\xEF\xBB\xBF");
inline const QByteArray Utf16LeBom("\xFF\xFE");

} // namespace inisyntax
