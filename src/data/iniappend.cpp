#include "inifile.h"
#include "iniindex.h"
#include "inisyntax.h"
#include "iniwrite.h"
#include "nabrixerror.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

// The appender: many numbered values made into their final lines as they are added.

using namespace inisyntax;
using namespace iniwrite;

IniFile::Appendix::Appendix(const IniFile& file)
    : m_file(&file), m_generation(file.m_generation), m_lineBreak(file.LineBreak()), m_direct(!file.StreamsWrites()) {}

IniFile::Appendix IniFile::StartAppend() const {
    if (m_valuesOnly) {
        throw std::logic_error("IniFile::StartAppend: the whole file is not held; RefreshWhole first");
    }
    return Appendix(*this);
}

void IniFile::Appendix::Section(QByteArrayView name) {
    if (name.isEmpty() || std::any_of(name.begin(), name.end(), IsBreak) ||
        std::any_of(m_parts.begin(), m_parts.end(),
                    [name](const Part& part) { return EqualsFolded(part.name, name); })) {
        throw std::logic_error("IniFile::Appendix: a section name is invalid or given twice");
    }
    Close();
    Part& part = m_parts.emplace_back();
    part.name = name.toByteArray();
    part.section = m_file->FindSection(name);
    if (part.section < 0) {
        return; // a new section, added after the file
    }
    const IniFile::Section& section = m_file->m_sections[std::size_t(part.section)];
    part.breakFirst = m_file->NeedsBreakBefore(section);
    // Numbers past a dense table's end are not in the section: the common case of an append needs no look-up.
    if (!section.byNumber.empty()) {
        part.absentFrom = qint64(section.byNumber.size());
    }
    if (m_direct && qsizetype(section.insertAt) >= m_copied) {
        CopyFile(section.insertAt);
        part.directAt = m_resultUsed;
    } else if (m_direct) {
        Demote();
    }
}

void IniFile::Appendix::Add(int number, QStringView text) {
    AddSame(number, 1, text);
}

void IniFile::Appendix::AddSame(int first, qsizetype count, QStringView text) {
    // Plain ASCII is the same bytes in Windows-1251 and UTF-8; only other text, an overlong value or a line break
    // needs the encoder's rules.
    char ascii[MaxValueLength];
    const qsizetype length = text.size();
    bool plain = length <= MaxValueLength;
    for (qsizetype i = 0; plain && i < length; ++i) {
        const char16_t unit = text[i].unicode();
        plain = unit < 0x80 && !IsBreak(char(unit));
        ascii[i] = char(unit);
    }
    QByteArray encoded;
    const QByteArrayView bytes =
        plain ? QByteArrayView(ascii, length) : QByteArrayView(encoded = m_file->EncodeValue(text));
    for (qsizetype k = 0; k < count; ++k) {
        Put(int(first + k), bytes);
    }
}

void IniFile::Appendix::AddInteger(int number, int value) {
    NumberText digits;
    Put(number, digits.Of(value));
}

template <typename Number>
void IniFile::Appendix::PutIntegers(int first, const Number* values, qsizetype count) {
    // Keys the file may hold, keys below zero and lines near the 4 GiB limit take the one-by-one way and its checks.
    const qsizetype longest = 10 + 1 + 11 + m_lineBreak.size(); // key, '=', value, line break
    qsizetype i = 0;
    if (!m_parts.empty() && m_parts.back().section >= 0) {
        while (i < count && first + i < m_parts.back().absentFrom) {
            AddInteger(int(first + i), values[i]);
            ++i;
        }
    }
    if (i == count) {
        return;
    }
    if (m_parts.empty() || first < 0 || qint64(first) + count - 1 > std::numeric_limits<int>::max() ||
        (m_parts.back().any && first + i <= m_parts.back().last) ||
        m_used + (count - i) * longest > qsizetype(std::numeric_limits<std::uint32_t>::max())) {
        for (; i < count; ++i) {
            AddInteger(int(first + i), values[i]);
        }
        return;
    }
    Part& part = m_parts.back();
    const int from = int(first + i);
    const qsizetype made = count - i;
    part.any = true;
    part.last = int(first + count - 1);
    // With room for the fixed-size copies below to run past the last line.
    const qsizetype room = made * longest + 16;
    char* const start =
        part.directAt >= 0 ? Room(m_result, part.directAt + m_used, room) : Room(m_scratch, m_used, room);
    char* p = start;
    // The key's digits, counted up in place from line to line. The array runs on past them, so a block of fixed size
    // copies them, and two bytes the line break: copies the compiler makes inline. What they write past the line is
    // room the next line takes.
    char key[24] = {};
    char* const keyEnd = key + 12;
    char* keyStart = std::to_chars(key, keyEnd, from).ptr;
    std::memmove(keyEnd - (keyStart - key), key, std::size_t(keyStart - key));
    keyStart = keyEnd - (keyStart - key);
    const char* const lineBreak = m_lineBreak.constData();
    const std::size_t breakLength = std::size_t(m_lineBreak.size());
    m_lines.reserve(m_lines.size() + std::size_t(made));
    for (; i < count; ++i) {
        if (part.breakFirst) {
            p[0] = lineBreak[0];
            p[1] = lineBreak[1];
            p += breakLength;
        }
        m_lines.push_back({std::uint32_t(m_used + (p - start))});
        std::memcpy(p, keyStart, 12);
        p += keyEnd - keyStart;
        *p++ = '=';
        // Most values are an hour, a minute, a day, a month or a flag: their one or two digits are made inline.
        const int value = values[i];
        if (value >= 0 && value < 10) {
            *p++ = char('0' + value);
        } else if (value >= 10 && value < 100) {
            *p++ = char('0' + value / 10);
            *p++ = char('0' + value % 10);
        } else {
            p = std::to_chars(p, p + 11, value).ptr;
        }
        if (!part.breakFirst) {
            p[0] = lineBreak[0];
            p[1] = lineBreak[1];
            p += breakLength;
        }
        char* digit = keyEnd - 1;
        while (digit >= keyStart && *digit == '9') {
            *digit-- = '0';
        }
        if (digit >= keyStart) {
            ++*digit;
        } else {
            *--keyStart = '1';
        }
    }
    m_used += p - start;
    if (!m_runs.empty() && qint64(m_runs.back().first) + m_runs.back().second == from) {
        m_runs.back().second += int(made);
    } else {
        m_runs.emplace_back(from, int(made));
    }
}

void IniFile::Appendix::AddIntegers(int first, const int* values, qsizetype count) {
    PutIntegers(first, values, count);
}

void IniFile::Appendix::AddIntegers(int first, const std::int16_t* values, qsizetype count) {
    PutIntegers(first, values, count);
}

void IniFile::Appendix::Put(int number, QByteArrayView encoded) {
    if (m_parts.empty() || (m_parts.back().any && number <= m_parts.back().last)) {
        throw std::logic_error("IniFile::Appendix: keys must rise within a section");
    }
    Part& part = m_parts.back();
    part.any = true;
    part.last = number;
    const bool quote = NeedsQuotes(encoded);
    if (part.section >= 0 && number < part.absentFrom) {
        if (const Entry* entry = m_file->Find(m_file->m_sections[std::size_t(part.section)], number)) {
            if (m_direct) {
                Demote(); // the value goes into bytes already copied
            }
            m_replaced.push_back(m_file->ReplaceValue(part.section, *entry, encoded, quote));
            return;
        }
    }
    NumberText digits;
    const QByteArrayView key = digits.Of(number);
    const qsizetype length = LineLength(key, encoded, quote, m_lineBreak);
    // Offsets into the new lines, as into the parsed copy, are 32 bits wide.
    if (m_used + length > qsizetype(std::numeric_limits<std::uint32_t>::max())) {
        throw NabrixError(ChangeTooLarge());
    }
    char* out = nullptr;
    if (part.directAt >= 0) {
        out = Room(m_result, part.directAt + m_used, length);
    } else {
        out = Room(m_scratch, m_used, length);
    }
    const qsizetype keyAt = m_used + WriteLine(out, key, encoded, quote, m_lineBreak, part.breakFirst);
    m_lines.push_back({std::uint32_t(keyAt)});
    m_used += length;
    if (!m_runs.empty() && qint64(m_runs.back().first) + m_runs.back().second == number) {
        ++m_runs.back().second;
    } else {
        m_runs.emplace_back(number, 1);
    }
}

char* IniFile::Appendix::Room(QByteArray& buffer, qsizetype at, qsizetype length) {
    // Grown by doubling: a large buffer grows in place, and the room not yet written takes no memory.
    if (at + length > buffer.size()) {
        buffer.resize(std::max(2 * buffer.size(), at + length + 4096));
    }
    return buffer.data() + at;
}

void IniFile::Appendix::CopyFile(qsizetype upTo) {
    const qsizetype length = upTo - m_copied;
    if (m_result.isEmpty()) {
        m_result.resize(2 * m_file->m_data.size() + 4096);
    }
    std::memcpy(Room(m_result, m_resultUsed, length), m_file->m_data.constData() + m_copied, std::size_t(length));
    m_resultUsed += length;
    m_copied = upTo;
}

void IniFile::Appendix::Demote() {
    // The sections' lines so far move out of the new file's bytes, to be put together with the rest at the end.
    for (Part& part : m_parts) {
        if (part.directAt < 0) {
            continue;
        }
        if (&part == &m_parts.back()) {
            std::memcpy(Room(m_scratch, 0, m_used), m_result.constData() + part.directAt, std::size_t(m_used));
        } else {
            part.bytes = QByteArray(m_result.constData() + part.directAt, part.length);
        }
        part.directAt = -1;
    }
    m_result = QByteArray();
    m_resultUsed = 0;
    m_copied = 0;
    m_direct = false;
}

void IniFile::Appendix::Close() {
    // Lines kept apart are made in the one scratch buffer and kept at their exact size: growing a buffer for each
    // section would leave the memory of every smaller copy behind.
    if (!m_parts.empty() && m_parts.back().directAt >= 0) {
        m_parts.back().length = m_used;
        m_resultUsed += m_used;
    } else if (!m_parts.empty() && m_used > 0) {
        m_parts.back().bytes = QByteArray(m_scratch.constData(), m_used);
    }
    if (!m_parts.empty()) {
        m_parts.back().lines.assign(m_lines.begin(), m_lines.end());
        m_parts.back().runs = std::move(m_runs);
    }
    m_used = 0;
    m_lines.clear();
    m_runs.clear();
}

IniFile::Rendered IniFile::Prepare(Appendix&& appendix) {
    if (appendix.m_file != this || appendix.m_generation != m_generation) {
        throw std::logic_error("IniFile::Prepare: the appendix was made for another parse");
    }
    appendix.Close();
    appendix.m_scratch = QByteArray();
    appendix.m_lines = std::vector<Entry>();
    Rendered rendered;
    Plan& plan = rendered.m_plan;
    plan.lineBreak = appendix.m_lineBreak;
    plan.splices = std::move(appendix.m_replaced);
    for (Appendix::Part& part : appendix.m_parts) {
        if (part.lines.empty()) {
            continue;
        }
        if (part.section < 0) {
            plan.newSections.emplace_back(std::move(part.name), std::move(part.bytes));
            continue;
        }
        Splice splice;
        splice.kind = Splice::Insert;
        splice.section = part.section;
        splice.pos = m_sections[std::size_t(part.section)].insertAt;
        if (part.directAt >= 0) {
            splice.inserted = part.length; // already in the new bytes
        } else {
            splice.insert = std::move(part.bytes);
        }
        splice.lines = std::move(part.lines);
        splice.runs = std::move(part.runs);
        plan.splices.push_back(std::move(splice));
    }
    appendix.m_parts.clear();
    std::stable_sort(plan.splices.begin(), plan.splices.end(),
                     [](const Splice& a, const Splice& b) { return a.pos < b.pos; });
    plan.addsSections = !plan.newSections.empty();
    if (StreamsWrites()) {
        rendered.m_streamed = true;
    } else if (appendix.m_direct) {
        // Every section came in the file's order: the new bytes are made but for the file's rest and new sections.
        appendix.CopyFile(m_data.size());
        QByteArray result = std::move(appendix.m_result);
        result.truncate(appendix.m_resultUsed);
        AppendNewSections(result, plan);
        rendered.m_bytes = std::move(result);
    } else {
        rendered.m_bytes = Assemble(plan);
    }
    rendered.m_generation = m_generation;
    return rendered;
}
