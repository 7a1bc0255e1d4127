/*
 * Builds and reads a compact table holding only the values of plain-numbered keys, packed side by
 * side in m_values in file order. IndexValues runs StartValues, AddValueLines and FinishValues in
 * that order, and each section's table is closed by FinishSectionValues when the next section
 * header or the end comes. Each section keeps one length byte per value, the byte offset of every
 * GroupSize-th value, and runs that map a range of key numbers to a range of value indices. A
 * lookup maps a number to an index through the runs (ValueIndexOf), then adds up the lengths from
 * the start of that index's group to find its bytes.
 */
#include "inifile.h"
#include "iniindex.h"
#include "inilines.h"
#include "inisyntax.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

// The values-only table: the values of plain-numbered keys, packed, for a store that holds a large file for long.

using namespace inisyntax;

void IniFile::IndexValues(const QByteArray& data) {
    ValueScan scan;
    StartValues(data.startsWith(Utf8Bom), data.size(), scan);
    // m_utf8 is set by StartValues above, so the BOM is skipped only after that call.
    AddValueLines(data.constData(), data.size(), m_utf8 ? Utf8Bom.size() : 0, scan);
    FinishValues(scan);
}

void IniFile::StartValues(bool utf8, qsizetype bytes, ValueScan& scan) {
    m_data = QByteArray();
    m_sections.clear();
    m_values = QByteArray();
    m_numbered.clear();
    m_valuesOnly = true;
    m_sectionIndex.clear();
    m_utf8 = utf8;
    // A new generation makes appendices and rendered writes built from the previous parse be
    // refused.
    ++m_generation;
    scan = ValueScan();
    // A ban file's values are about a quarter of its bytes; what is left over is given back at the end.
    m_values = QByteArray(bytes / 4 + 64, Qt::Uninitialized);
    scan.values = m_values.data();
}

void IniFile::FinishSectionValues(ValueScan& scan) {
    using Run = NumberedSection::Run;
    if (m_numbered.empty()) {
        return;
    }
    NumberedSection& section = m_numbered.back();
    // Runs were pushed out of order, so they are rebuilt. For example, pairs (5,0),(3,1),(5,2)
    // sort to (3,1),(5,0),(5,2); unique then keeps (3,1),(5,0), which gives runs {3,1,1} and
    // {5,1,0}.
    if (!scan.inOrder) {
        // The first line of each number counts: sort the numbers, keeping lines of one number in their order.
        std::vector<std::pair<int, std::uint32_t>> pairs;
        for (const Run& run : section.runs) {
            for (std::uint32_t i = 0; i < run.count; ++i) {
                pairs.emplace_back(run.first + int(i), run.value + i);
            }
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        pairs.erase(
            std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            pairs.end());
        section.runs.clear();
        for (const auto& [number, value] : pairs) {
            Run* run = section.runs.empty() ? nullptr : &section.runs.back();
            // Extends a run only when both the number and the value index continue it, that is
            // when number equals first + count.
            if (run != nullptr && number - 1 == run->first + int(run->count) - 1 && value == run->value + run->count) {
                ++run->count;
            } else {
                section.runs.push_back({number, 1, value});
            }
        }
    }
    section.lengths.shrink_to_fit();
    section.groupAt.shrink_to_fit();
    section.runs.shrink_to_fit();
}

void IniFile::AddValueLines(const char* d, qsizetype size, qsizetype pos, ValueScan& scan) {
    ScanLines(
        d, size, pos, scan.inSection,
        [&](qsizetype nameStart, qsizetype nameEnd, qsizetype) {
            FinishSectionValues(scan);
            // The previous section's count is only a guess at how much to reserve.
            const std::size_t expected = m_numbered.empty() ? 0 : m_numbered.back().lengths.size();
            const QByteArray name = Folded(QByteArrayView(d + nameStart, nameEnd - nameStart));
            // Only the first section of a folded name is indexed; a later section of the same name
            // still gets its own table.
            if (!m_sectionIndex.contains(name)) {
                m_sectionIndex.insert(name, int(m_numbered.size()));
            }
            NumberedSection& section = m_numbered.emplace_back();
            section.lengths.reserve(expected);
            section.groupAt.reserve(expected / NumberedSection::GroupSize + 1);
            scan.inOrder = true;
        },
        [&](qsizetype, qsizetype equals, qsizetype lineEnd, int number) {
            // A negative number marks a key that is not a plain number: its value is not kept.
            if (number < 0) {
                return;
            }
            const QByteArrayView value = ReaderValue(TrimmedValue(d + equals + 1, d + lineEnd), m_utf8);
            NumberedSection& section = m_numbered.back();
            const auto index = static_cast<std::uint32_t>(section.lengths.size());
            if (index % NumberedSection::GroupSize == 0) {
                section.groupAt.push_back(static_cast<std::uint32_t>(scan.used));
            }
            // A value of LongLength bytes or more keeps only a marker here. Its real length goes
            // to longLengths, which are pushed in index order and so stay sorted for the
            // lower_bound in NumberedValueAt.
            if (value.size() < NumberedSection::LongLength) {
                section.lengths.push_back(static_cast<std::uint8_t>(value.size()));
            } else {
                section.lengths.push_back(NumberedSection::LongLength);
                section.longLengths.emplace_back(index, static_cast<std::uint32_t>(value.size()));
            }
            // resize may move the buffer, so the raw pointer is taken again.
            if (value.size() > m_values.size() - scan.used) {
                m_values.resize(std::max(2 * m_values.size(), scan.used + value.size()));
                scan.values = m_values.data();
            }
            std::memcpy(scan.values + scan.used, value.data(), std::size_t(value.size()));
            scan.used += value.size();
            // With numbers 1,2,3,7 this gives runs {1,3,0} and {7,1,3}. A number not above the
            // last clears inOrder, which calls for the sort at the section's end.
            if (scan.inOrder && !section.runs.empty() && number - 1 == scan.last) {
                ++section.runs.back().count;
            } else {
                scan.inOrder = scan.inOrder && (section.runs.empty() || number > scan.last);
                section.runs.push_back({number, 1, index});
            }
            scan.last = number;
        },
        [](qsizetype) {});
}

void IniFile::FinishValues(ValueScan& scan) {
    FinishSectionValues(scan);
    m_values.truncate(scan.used);
    m_values.squeeze();
}

void IniFile::KeepValuesOnly() {
    // StartValues clears m_data, so the bytes are moved into a local first and stay alive while
    // they are scanned.
    const QByteArray data = std::move(m_data);
    IndexValues(data);
}

namespace {

// The value index that holds `number`, or false.
template <typename Runs>
bool ValueIndexOf(const Runs& runs, int number, std::uint32_t& index) {
    // The run just before the first one starting above `number` is the only one that can hold it.
    auto run = std::upper_bound(runs.begin(), runs.end(), number,
                                [](int n, const auto& candidate) { return n < candidate.first; });
    if (run == runs.begin()) {
        return false;
    }
    --run;
    // Widened so that the subtraction cannot overflow. With runs {1,3,0} and {7,1,3}, number 2
    // gives index 1, while number 5 gives 5-1=4, which is not below 3, so false.
    if (std::int64_t(number) - run->first >= std::int64_t(run->count)) {
        return false;
    }
    index = run->value + std::uint32_t(number - run->first);
    return true;
}

} // namespace

std::optional<QByteArrayView> IniFile::NumberedValue(const NumberedSection& section, int number) const {
    std::uint32_t index = 0;
    if (!ValueIndexOf(section.runs, number, index)) {
        return std::nullopt;
    }
    return NumberedValueAt(section, index);
}

QByteArrayView IniFile::NumberedValueAt(const NumberedSection& section, std::uint32_t index) const {
    const auto lengthAt = [&section](std::uint32_t i) -> std::uint32_t {
        const std::uint8_t length = section.lengths[i];
        if (length != NumberedSection::LongLength) {
            return length;
        }
        // Every marked index has its pair in longLengths, so lower_bound with (i,0) lands on it.
        return std::lower_bound(section.longLengths.begin(), section.longLengths.end(),
                                std::pair<std::uint32_t, std::uint32_t>(i, 0))
            ->second;
    };
    const std::uint32_t group = index / NumberedSection::GroupSize;
    std::size_t at = section.groupAt[group];
    for (std::uint32_t i = group * NumberedSection::GroupSize; i < index; ++i) {
        at += lengthAt(i);
    }
    return QByteArrayView(m_values.constData() + at, lengthAt(index));
}

void IniFile::NumberedViews(const NumberedSection& section, std::span<const int> numbers,
                            std::span<std::optional<QByteArrayView>> out) const {
    // Records are mostly read in a run of numbers, rising or falling, whose values lie side by side: each is found
    // from the one before instead of from the start of its group.
    std::uint32_t previous = std::numeric_limits<std::uint32_t>::max() - 1;
    QByteArrayView previousValue;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t index = 0;
        if (!ValueIndexOf(section.runs, numbers[i], index)) {
            out[i] = std::nullopt;
            continue;
        }
        QByteArrayView value;
        const std::uint8_t length = section.lengths[index];
        // Values are packed in index order, so the next index begins where the previous value ends
        // and the one before ends where it begins. Long values still take the full lookup.
        if (length != NumberedSection::LongLength && index == previous + 1) {
            value = QByteArrayView(previousValue.data() + previousValue.size(), length);
        } else if (length != NumberedSection::LongLength && index + 1 == previous) {
            value = QByteArrayView(previousValue.data() - length, length);
        } else {
            value = NumberedValueAt(section, index);
        }
        out[i] = value;
        previous = index;
        previousValue = value;
    }
}
