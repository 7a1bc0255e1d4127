#include "inifile.h"
#include "inilines.h"
#include "inisyntax.h"

#include <algorithm>
#include <charconv>
#include <cstring>

// The whole-file index: every section and key line of the parsed text, found by name or by number.

using namespace inisyntax;

void IniFile::Index(QByteArray data) {
    m_data = std::move(data);
    m_sections.clear();
    m_values = QByteArray();
    m_numbered.clear();
    m_valuesOnly = false;
    m_sectionIndex.clear();
    m_utf8 = m_data.startsWith(Utf8Bom);
    ++m_generation;

    const char* d = m_data.constData();
    Section* current = nullptr;
    // Each key's plain number (or -1), read while its line is fresh in the cache: looking at every key again once
    // the file is split would read the whole file from memory a second time.
    std::vector<int> keyNumbers;
    const auto finishSection = [&] {
        if (current != nullptr) {
            current->entries.shrink_to_fit();
            BuildIndex(*current, keyNumbers);
            keyNumbers.clear();
        }
    };
    bool inSection = false;
    ScanLines(
        d, m_data.size(), m_utf8 ? Utf8Bom.size() : 0, inSection,
        [&](qsizetype nameStart, qsizetype nameEnd, qsizetype lineEnd) {
            // Record sections hold about as many lines as the one before: room for that many spares most of the
            // copying a growing list does.
            finishSection();
            const std::size_t expected = m_sections.empty() ? 0 : m_sections.back().entries.size();
            Section& section = m_sections.emplace_back();
            section.entries.reserve(expected);
            section.nameOffset = static_cast<std::uint32_t>(nameStart);
            section.nameLength = static_cast<std::uint32_t>(nameEnd - nameStart);
            section.headEnd = static_cast<std::uint32_t>(lineEnd);
            current = &section;
        },
        [&](qsizetype start, qsizetype, qsizetype, int number) {
            current->entries.push_back({static_cast<std::uint32_t>(start)});
            keyNumbers.push_back(number);
        },
        [&](qsizetype lineEnd) { current->insertAt = static_cast<std::uint32_t>(AfterOneBreak(m_data, lineEnd)); });

    finishSection();
    for (int i = 0; i < static_cast<int>(m_sections.size()); ++i) {
        const Section& section = m_sections[std::size_t(i)];
        const QByteArray name = Folded(QByteArrayView(d + section.nameOffset, section.nameLength));
        if (!m_sectionIndex.contains(name)) {
            m_sectionIndex.insert(name, i);
        }
    }
}

void IniFile::BuildIndex(Section& section) const {
    std::vector<int> keyNumbers(section.entries.size());
    for (std::size_t i = 0; i < keyNumbers.size(); ++i) {
        int number = 0;
        keyNumbers[i] = KeyNumber(section.entries[i], number) ? number : -1;
    }
    BuildIndex(section, keyNumbers);
}

void IniFile::BuildIndex(Section& section, const std::vector<int>& keyNumbers) const {
    const std::size_t count = section.entries.size();
    std::size_t numbers = 0;
    int highest = -1;
    for (const int number : keyNumbers) {
        if (number >= 0) {
            ++numbers;
            highest = std::max(highest, number);
        }
    }
    // Record sections are keyed 1, 2, 3...: a plain array beats hashing when the numbers are dense.
    const bool dense = numbers > 0 && std::size_t(highest) < 2 * numbers + 64;
    if (dense) {
        section.byNumber.assign(std::size_t(highest) + 1, 0);
    }
    std::size_t hashed = count - (dense ? numbers : 0);
    if (hashed > 0) {
        section.hash.assign(HashCapacity(hashed), 0);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const int number = keyNumbers[i];
        if (dense && number >= 0) {
            if (section.byNumber[std::size_t(number)] == 0) {
                section.byNumber[std::size_t(number)] = i + 1;
            }
            continue;
        }
        std::uint32_t& slot = section.hash[SlotOf(section, KeyOf(section.entries[i]))];
        if (slot == 0) {
            slot = i + 1; // the first occurrence wins
        }
    }
}

std::uint32_t IniFile::SlotOf(const Section& section, QByteArrayView key) const {
    const std::uint32_t mask = std::uint32_t(section.hash.size() - 1);
    std::uint32_t slot = HashFolded(key) & mask;
    for (;;) {
        const std::uint32_t held = section.hash[slot];
        if (held == 0) {
            return slot;
        }
        const Entry& entry = section.entries[held - 1];
        if (EqualsFolded(KeyOf(entry), key)) {
            return slot;
        }
        slot = (slot + 1) & mask;
    }
}

IniFile::Line IniFile::LineOf(const Entry& entry) const {
    // Found as Index() found it: an entry's line holds a '=' after its key, and the first one ends the key.
    const char* d = m_data.constData();
    const qsizetype size = m_data.size();
    const qsizetype start = entry.keyOffset;
    qsizetype equals = start;
    while (d[equals] != '=') {
        ++equals; // a loop beats memchr over the few bytes of a key
    }
    qsizetype keyEnd = equals;
    while (keyEnd > start && IsBlank(d[keyEnd - 1])) {
        --keyEnd;
    }
    const qsizetype lineEnd = FindBreak(d + equals + 1, d + size) - d;
    qsizetype valueStart = equals + 1;
    while (valueStart < lineEnd && IsBlank(d[valueStart])) {
        ++valueStart;
    }
    qsizetype valueEnd = lineEnd;
    while (valueEnd > valueStart && IsBlank(d[valueEnd - 1])) {
        --valueEnd;
    }
    return {start, keyEnd - start, valueStart, valueEnd - valueStart, lineEnd};
}

QByteArrayView IniFile::KeyOf(const Entry& entry) const {
    const char* d = m_data.constData();
    const qsizetype start = entry.keyOffset;
    qsizetype keyEnd = start;
    while (d[keyEnd] != '=') {
        ++keyEnd;
    }
    while (keyEnd > start && IsBlank(d[keyEnd - 1])) {
        --keyEnd;
    }
    return QByteArrayView(d + start, keyEnd - start);
}

bool IniFile::KeyNumber(const Entry& entry, int& number) const {
    // The key's digits, then blanks up to the '=' that ends it: nothing may come between (a line break cannot,
    // since the '=' is on the key's line).
    const char* digits = m_data.constData() + entry.keyOffset;
    const char* p = digits;
    while (*p >= '0' && *p <= '9') {
        ++p;
    }
    const char* digitsEnd = p;
    while (*p != '=' && IsBlank(*p)) {
        ++p;
    }
    return *p == '=' && PlainNumber(QByteArrayView(digits, digitsEnd - digits), number);
}

const IniFile::Section* IniFile::SectionOf(QByteArrayView name) const {
    const int index = FindSection(name);
    return index < 0 ? nullptr : &m_sections[std::size_t(index)];
}

int IniFile::FindSection(QByteArrayView section) const {
    if (m_sectionIndex.isEmpty()) {
        return -1;
    }
    return m_sectionIndex.value(Folded(section), -1);
}

const IniFile::Entry* IniFile::Find(const Section& section, QByteArrayView key) const {
    int number = 0;
    if (!section.byNumber.empty() && PlainNumber(key, number)) {
        return Find(section, number);
    }
    return FindHashed(section, key);
}

const IniFile::Entry* IniFile::Find(const Section& section, int number) const {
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

const IniFile::Entry* IniFile::FindHashed(const Section& section, QByteArrayView key) const {
    if (section.hash.empty()) {
        return nullptr;
    }
    const std::uint32_t held = section.hash[SlotOf(section, key)];
    return held == 0 ? nullptr : &section.entries[held - 1];
}

QByteArrayView IniFile::ValueOf(const Entry& entry) const {
    const char* d = m_data.constData();
    const char* end = d + m_data.size();
    const char* p = d + entry.keyOffset;
    while (*p != '=') {
        ++p; // a key line holds an '=' and its key none
    }
    ++p;
    return TrimmedValue(p, FindBreak(p, end));
}

QByteArrayView IniFile::RawValue(const Entry& entry) const {
    return ReaderValue(ValueOf(entry), m_utf8);
}

int IniFile::SectionCount() const {
    return static_cast<int>(m_valuesOnly ? m_numbered.size() : m_sections.size());
}
