#pragma once

// The whole-file index's look-ups, a line at a time: every reader and writer of the index calls them for each line it
// touches, so they are inline in each.

#include "inifile.h"
#include "inilines.h"
#include "inisyntax.h"

#include <charconv>

inline std::uint32_t IniFile::SlotOf(const Section& section, QByteArrayView key) const {
    const std::uint32_t mask = std::uint32_t(section.hash.size() - 1);
    std::uint32_t slot = inisyntax::HashFolded(key) & mask;
    for (;;) {
        const std::uint32_t held = section.hash[slot];
        if (held == 0) {
            return slot;
        }
        const Entry& entry = section.entries[held - 1];
        if (inisyntax::EqualsFolded(KeyOf(entry), key)) {
            return slot;
        }
        slot = (slot + 1) & mask;
    }
}

inline IniFile::Line IniFile::LineOf(const Entry& entry) const {
    // Found as Index() found it: an entry's line holds a '=' after its key, and the first one ends the key.
    const char* d = m_data.constData();
    const qsizetype size = m_data.size();
    const qsizetype start = entry.keyOffset;
    qsizetype equals = start;
    while (d[equals] != '=') {
        ++equals; // a loop beats memchr over the few bytes of a key
    }
    qsizetype keyEnd = equals;
    while (keyEnd > start && inisyntax::IsBlank(d[keyEnd - 1])) {
        --keyEnd;
    }
    const qsizetype lineEnd = inisyntax::FindBreak(d + equals + 1, d + size) - d;
    qsizetype valueStart = equals + 1;
    while (valueStart < lineEnd && inisyntax::IsBlank(d[valueStart])) {
        ++valueStart;
    }
    qsizetype valueEnd = lineEnd;
    while (valueEnd > valueStart && inisyntax::IsBlank(d[valueEnd - 1])) {
        --valueEnd;
    }
    return {start, keyEnd - start, valueStart, valueEnd - valueStart, lineEnd};
}

inline QByteArrayView IniFile::KeyOf(const Entry& entry) const {
    const char* d = m_data.constData();
    const qsizetype start = entry.keyOffset;
    qsizetype keyEnd = start;
    while (d[keyEnd] != '=') {
        ++keyEnd;
    }
    while (keyEnd > start && inisyntax::IsBlank(d[keyEnd - 1])) {
        --keyEnd;
    }
    return QByteArrayView(d + start, keyEnd - start);
}

inline bool IniFile::KeyNumber(const Entry& entry, int& number) const {
    // The key's digits, then blanks up to the '=' that ends it: nothing may come between (a line break cannot,
    // since the '=' is on the key's line).
    const char* digits = m_data.constData() + entry.keyOffset;
    const char* p = digits;
    while (*p >= '0' && *p <= '9') {
        ++p;
    }
    const char* digitsEnd = p;
    while (*p != '=' && inisyntax::IsBlank(*p)) {
        ++p;
    }
    return *p == '=' && inisyntax::PlainNumber(QByteArrayView(digits, digitsEnd - digits), number);
}

inline const IniFile::Entry* IniFile::Find(const Section& section, QByteArrayView key) const {
    int number = 0;
    if (!section.byNumber.empty() && inisyntax::PlainNumber(key, number)) {
        return Find(section, number);
    }
    return FindHashed(section, key);
}

inline const IniFile::Entry* IniFile::Find(const Section& section, int number) const {
    if (!section.byNumber.empty() && number >= 0) {
        if (std::size_t(number) >= section.byNumber.size()) {
            return nullptr;
        }
        const std::uint32_t held = section.byNumber[std::size_t(number)];
        return held == 0 ? nullptr : &section.entries[held - 1];
    }
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return FindHashed(section, QByteArrayView(buffer, result.ptr - buffer));
}

inline const IniFile::Entry* IniFile::FindHashed(const Section& section, QByteArrayView key) const {
    if (section.hash.empty()) {
        return nullptr;
    }
    const std::uint32_t held = section.hash[SlotOf(section, key)];
    return held == 0 ? nullptr : &section.entries[held - 1];
}

inline QByteArrayView IniFile::ValueOf(const Entry& entry) const {
    const char* d = m_data.constData();
    const char* end = d + m_data.size();
    const char* p = d + entry.keyOffset;
    while (*p != '=') {
        ++p; // a key line holds an '=' and its key none
    }
    ++p;
    return inisyntax::TrimmedValue(p, inisyntax::FindBreak(p, end));
}

inline QByteArrayView IniFile::RawValue(const Entry& entry) const {
    return inisyntax::ReaderValue(ValueOf(entry), m_utf8);
}
