#include "iniindex.h"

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

int IniFile::SectionCount() const {
    return static_cast<int>(m_valuesOnly ? m_numbered.size() : m_sections.size());
}
