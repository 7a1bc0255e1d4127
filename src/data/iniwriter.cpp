#include "inifile.h"
#include "inisyntax.h"
#include "nabrixerror.h"
#include "savefile.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unistd.h>
#include <unordered_map>

// The writer: renders a batch of changes into new bytes, writes them, and brings the parsed copy up to date.

using namespace inisyntax;

namespace {

QString ValueTooLong(qsizetype length) {
    return QStringLiteral("A value of %1 characters is longer than the %2 that can be read back.")
        .arg(length)
        .arg(IniFile::MaxValueLength);
}

QString ChangeTooLarge() {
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
    char m_buffer[16];
};

// Written in quotes, a value keeps the blanks at its ends and the quotes around it that a reader would strip.
bool NeedsQuotes(QByteArrayView encoded) {
    return !encoded.isEmpty() && (IsBlank(encoded.front()) || IsBlank(encoded.back()) ||
                                  (encoded.size() >= 2 && (encoded.front() == '"' || encoded.front() == '\'') &&
                                   encoded.back() == encoded.front()));
}

qsizetype LineLength(QByteArrayView key, QByteArrayView value, bool quote, QByteArrayView lineBreak) {
    return key.size() + 1 + value.size() + (quote ? 2 : 0) + lineBreak.size();
}

// Writes "key=value" and a line break (before the line instead, when `breakFirst`) at `p`, LineLength bytes; returns
// where the key starts.
qsizetype WriteLine(char* p, QByteArrayView key, QByteArrayView value, bool quote, QByteArrayView lineBreak,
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
qsizetype AppendLine(QByteArray& out, QByteArrayView key, QByteArrayView value, bool quote, QByteArrayView lineBreak,
                     bool breakFirst) {
    const qsizetype at = out.size();
    out.resize(at + LineLength(key, value, quote, lineBreak));
    return at + WriteLine(out.data() + at, key, value, quote, lineBreak, breakFirst);
}

bool IsAscii(QStringView text) {
    return std::all_of(text.utf16(), text.utf16() + text.size(), [](char16_t unit) { return unit < 0x80; });
}

} // namespace

template <typename Fill>
void IniFile::Batch::Add(QByteArrayView section, QByteArrayView key, std::uint32_t value, qsizetype bytes, Fill fill) {
    const auto invalid = [&] {
        return NabrixError(QStringLiteral("Invalid key \"%1\" in section \"%2\"")
                               .arg(QString::fromLatin1(key), QString::fromLatin1(section)));
    };
    if (key.isEmpty() || IsBlank(key.front()) || IsBlank(key.back()) || key.front() == '[' ||
        std::any_of(key.begin(), key.end(), [](char c) { return c == '=' || IsBreak(c); })) {
        throw invalid();
    }
    // Offsets into the text are 32 bits wide, as are those of the parsed copy the change goes into.
    if (m_text.size() + bytes > qsizetype(std::numeric_limits<std::uint32_t>::max())) {
        throw NabrixError(ChangeTooLarge());
    }
    int id = 0;
    if (m_nextSection < m_sections.size() && EqualsFolded(m_sections[m_nextSection], section)) {
        id = int(m_nextSection);
    } else {
        while (id < int(m_sections.size()) && !EqualsFolded(m_sections[std::size_t(id)], section)) {
            ++id;
        }
        if (id == int(m_sections.size())) {
            // A section already in the batch was checked when it came.
            if (section.isEmpty() || std::any_of(section.begin(), section.end(), IsBreak)) {
                throw invalid();
            }
            m_sections.push_back(section.toByteArray());
        }
    }
    m_nextSection = std::size_t(id) + 1 < m_sections.size() ? std::size_t(id) + 1 : 0;
    Op op{std::uint32_t(id), -1, std::uint32_t(m_text.size()), value};
    int number = 0;
    if (PlainNumber(key, number)) {
        op.key = number;
    } else {
        op.key = -1 - int(m_keys.size());
        m_keys.push_back(key.toByteArray());
    }
    if (bytes > 0) {
        const qsizetype at = m_text.size();
        m_text.resize(at + bytes);
        fill(m_text.data() + at);
    }
    m_ops.push_back(op);
}

void IniFile::Batch::Reserve(std::size_t operations, qsizetype bytes) {
    m_ops.reserve(m_ops.size() + operations);
    m_text.reserve(m_text.size() + bytes);
}

qsizetype IniFile::Batch::TextBytes(QStringView text) {
    return IsAscii(text) ? text.size() : 2 * text.size();
}

void IniFile::Batch::WriteAscii(QByteArrayView section, QByteArrayView key, QByteArrayView ascii) {
    Add(section, key, std::uint32_t(ascii.size()), ascii.size(),
        [ascii](char* out) { std::memcpy(out, ascii.data(), std::size_t(ascii.size())); });
}

void IniFile::Batch::WriteString(QByteArrayView section, QByteArrayView key, const QString& value) {
    const qsizetype length = value.size();
    if (length >= qsizetype(LengthMask)) {
        throw NabrixError(ValueTooLong(length));
    }
    const char16_t* units = reinterpret_cast<const char16_t*>(value.utf16());
    if (IsAscii(value)) {
        Add(section, key, std::uint32_t(length), length, [units, length](char* out) {
            for (qsizetype i = 0; i < length; ++i) {
                out[i] = char(units[i]);
            }
        });
    } else {
        Add(section, key, std::uint32_t(length) | Wide, length * 2,
            [units, length](char* out) { std::memcpy(out, units, std::size_t(length) * 2); });
    }
}

void IniFile::Batch::WriteInteger(QByteArrayView section, QByteArrayView key, int value) {
    NumberText digits;
    WriteAscii(section, key, digits.Of(value));
}

void IniFile::Batch::WriteBool(QByteArrayView section, QByteArrayView key, bool value) {
    WriteAscii(section, key, value ? QByteArrayView("1") : QByteArrayView("0"));
}

void IniFile::Batch::EraseKey(QByteArrayView section, QByteArrayView key) {
    Add(section, key, Erase, 0, [](char*) {});
}

QByteArray IniFile::EncodeValue(QStringView text) const {
    // A line break in a value would start a new key or section.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
        QString value = text.toString();
        value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return EncodeValue(value);
    }
    if (text.size() > MaxValueLength) {
        throw NabrixError(ValueTooLong(text.size()));
    }
    return Encode(text);
}

void IniFile::CheckWritable() const {
    const QByteArray name = QFile::encodeName(m_path);
    if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0) {
        throw NabrixError(UnableToWrite(m_path));
    }
}

QByteArray IniFile::LineBreak() const {
    if (const qsizetype first = m_data.indexOf('\n'); first > 0 && m_data[first - 1] != '\r') {
        return QByteArray("\n");
    }
    return QByteArray("\r\n");
}

IniFile::Splice IniFile::ReplaceValue(int section, const Entry& entry, QByteArrayView encoded, bool quote) const {
    const Line line = LineOf(entry);
    Splice splice;
    splice.kind = Splice::Replace;
    splice.section = section;
    splice.pos = line.valueOffset;
    splice.remove = line.lineEnd - line.valueOffset;
    if (quote) {
        splice.insert.reserve(encoded.size() + 2);
        splice.insert.append('"').append(encoded).append('"');
    } else {
        splice.insert = encoded.toByteArray();
    }
    return splice;
}

bool IniFile::NeedsBreakBefore(const Section& section) const {
    // A file that ends without a line break gets one before each new line instead of after it.
    const qsizetype at = section.insertAt;
    return at == m_data.size() && at > 0 && !IsBreak(m_data[at - 1]);
}

void IniFile::Render(const Batch& batch, Plan& plan) const {
    const QByteArray lineBreak = LineBreak();
    plan = Plan();
    plan.lineBreak = lineBreak;

    const auto keyOf = [&batch](const Batch::Op& op, NumberText& digits) -> QByteArrayView {
        if (op.key >= 0) {
            return digits.Of(op.key);
        }
        return batch.m_keys[std::size_t(-1 - op.key)];
    };
    const auto asciiOf = [&batch](const Batch::Op& op) {
        return QByteArrayView(batch.m_text.constData() + op.valueAt, op.value);
    };

    // The last operation on a key wins; keys and sections are added in the order first named. Numbered keys,
    // the common case, are told apart by number alone: in a table per section when the numbers are dense, as
    // those of appended records are. The same pass sizes each section's new lines, so they are made in one buffer.
    const std::size_t batchSections = batch.m_sections.size();
    std::vector<const Batch::Op*> ops; // filled only once a key repeats; until then the batch's order is the order
    bool repeats = false;
    std::vector<qsizetype> newBytes(batchSections, 0);
    std::vector<std::size_t> newLines(batchSections, 0);
    {
        std::vector<int> lowest(batchSections, std::numeric_limits<int>::max());
        std::vector<int> highest(batchSections, -1);
        std::vector<std::size_t> counts(batchSections, 0);
        for (const Batch::Op& op : batch.m_ops) {
            const std::size_t s = op.section;
            if (op.key >= 0) {
                lowest[s] = std::min(lowest[s], int(op.key));
                highest[s] = std::max(highest[s], int(op.key));
                ++counts[s];
            }
            if (op.value == Batch::Erase) {
                continue;
            }
            NumberText digits;
            qsizetype bytes = keyOf(op, digits).size() + 1 + lineBreak.size();
            if ((op.value & Batch::Wide) != 0) {
                bytes += 3 * qsizetype(op.value & Batch::LengthMask) + 2; // at most three bytes a UTF-16 unit
            } else {
                bytes += op.value + (NeedsQuotes(asciiOf(op)) ? 2 : 0);
            }
            newBytes[s] += bytes;
            ++newLines[s];
        }
        std::vector<std::vector<std::uint32_t>> dense(batchSections); // number - lowest -> index in ops + 1
        for (std::size_t s = 0; s < batchSections; ++s) {
            if (counts[s] > 0 && std::size_t(highest[s] - lowest[s]) < 2 * counts[s] + 64) {
                dense[s].assign(std::size_t(highest[s] - lowest[s]) + 1, 0);
            }
        }
        std::size_t distinct = 0;
        std::unordered_map<quint64, std::size_t> seenNumbers;
        QHash<QByteArray, std::size_t> seenNames;
        for (std::size_t i = 0; i < batch.m_ops.size(); ++i) {
            const Batch::Op& op = batch.m_ops[i];
            const std::size_t s = op.section;
            std::size_t found = 0; // index in ops + 1
            if (op.key >= 0 && !dense[s].empty()) {
                std::uint32_t& slot = dense[s][std::size_t(op.key - lowest[s])];
                found = slot;
                if (slot == 0) {
                    slot = std::uint32_t(distinct + 1);
                }
            } else if (op.key >= 0) {
                const auto [it, inserted] =
                    seenNumbers.try_emplace((quint64(op.section) << 32) | quint32(op.key), distinct);
                found = inserted ? 0 : it->second + 1;
            } else {
                const QByteArray id =
                    QByteArray::number(op.section) + '\0' + Folded(batch.m_keys[std::size_t(-1 - op.key)]);
                const auto it = seenNames.constFind(id);
                found = it == seenNames.cend() ? 0 : it.value() + 1;
                if (found == 0) {
                    seenNames.insert(id, distinct);
                }
            }
            if (found != 0 && !repeats) {
                repeats = true;
                for (std::size_t k = 0; k < i; ++k) {
                    ops.push_back(&batch.m_ops[k]);
                }
            }
            if (found == 0) {
                ++distinct;
                if (repeats) {
                    ops.push_back(&op);
                }
            } else {
                ops[found - 1] = &op;
            }
        }
    }

    std::vector<Splice>& splices = plan.splices;
    std::vector<std::pair<QByteArray, QByteArray>>& newSections = plan.newSections;
    std::vector<int> fileSection(batchSections);      // batch section -> section of the file
    std::vector<int> newSectionOf(batchSections, -1); // batch section -> index in newSections
    for (std::size_t i = 0; i < batchSections; ++i) {
        fileSection[i] = FindSection(batch.m_sections[i]);
    }
    // The new lines of each section of the file, in the order first named: one insert at the section's end.
    struct Group {
        QByteArray bytes;
        std::vector<Entry> lines;
    };
    std::vector<Group> groups(m_sections.size());
    std::vector<int> groupOrder;
    const char* d = m_data.constData();
    const auto render = [&](const Batch::Op* op) {
        NumberText digits;
        const QByteArrayView key = keyOf(*op, digits);
        const bool write = op->value != Batch::Erase;
        QByteArray owned;
        QByteArrayView encoded;
        if (write && (op->value & Batch::Wide) != 0) {
            const qsizetype length = op->value & Batch::LengthMask;
            QString text(length, Qt::Uninitialized);
            std::memcpy(text.data(), batch.m_text.constData() + op->valueAt, std::size_t(length) * 2);
            owned = EncodeValue(text);
            encoded = owned;
        } else if (write) {
            // Plain ASCII is the same bytes in Windows-1251 and UTF-8; only an overlong value or a line break needs
            // the encoder's rules.
            encoded = asciiOf(*op);
            if (encoded.size() > MaxValueLength || std::any_of(encoded.begin(), encoded.end(), IsBreak)) {
                owned = EncodeValue(QString::fromLatin1(encoded));
                encoded = owned;
            }
        }
        const bool quote = write && NeedsQuotes(encoded);
        const int sectionIndex = fileSection[op->section];
        if (sectionIndex < 0) {
            if (!write) {
                return;
            }
            int& index = newSectionOf[op->section];
            if (index < 0) {
                index = int(newSections.size());
                newSections.emplace_back(batch.m_sections[op->section], QByteArray());
            }
            AppendLine(newSections[std::size_t(index)].second, key, encoded, quote, lineBreak, false);
            return;
        }
        const Section& section = m_sections[std::size_t(sectionIndex)];
        const Entry* entry = op->key >= 0 ? Find(section, int(op->key)) : Find(section, key);
        if (write && entry != nullptr) {
            splices.push_back(ReplaceValue(sectionIndex, *entry, encoded, quote));
        } else if (write) {
            const bool needsBreak = NeedsBreakBefore(section);
            Group& group = groups[std::size_t(sectionIndex)];
            if (group.lines.empty()) {
                groupOrder.push_back(sectionIndex);
                group.bytes.reserve(newBytes[op->section]);
                group.lines.reserve(newLines[op->section]);
            }
            group.lines.push_back({std::uint32_t(AppendLine(group.bytes, key, encoded, quote, lineBreak, needsBreak))});
        } else if (entry != nullptr) {
            // Erase every line of the key in this section, so no older duplicate comes back.
            for (std::size_t i = 0; i < section.entries.size(); ++i) {
                const Entry& candidate = section.entries[i];
                if (!EqualsFolded(KeyOf(candidate), key)) {
                    continue;
                }
                qsizetype lineStart = candidate.keyOffset;
                while (lineStart > 0 && !IsBreak(d[lineStart - 1])) {
                    --lineStart;
                }
                const qsizetype lineEnd = LineOf(candidate).lineEnd;
                Splice splice;
                splice.kind = Splice::Erase;
                splice.section = sectionIndex;
                splice.entry = int(i);
                splice.pos = lineStart;
                splice.remove = AfterOneBreak(m_data, lineEnd) - lineStart;
                splices.push_back(std::move(splice));
            }
        }
    };
    if (repeats) {
        for (const Batch::Op* op : ops) {
            render(op);
        }
    } else {
        for (const Batch::Op& op : batch.m_ops) {
            render(&op);
        }
    }
    for (int sectionIndex : groupOrder) {
        Group& group = groups[std::size_t(sectionIndex)];
        Splice splice;
        splice.kind = Splice::Insert;
        splice.section = sectionIndex;
        splice.pos = m_sections[std::size_t(sectionIndex)].insertAt;
        splice.insert = std::move(group.bytes);
        splice.lines = std::move(group.lines);
        splices.push_back(std::move(splice));
    }
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.pos < b.pos; });
    plan.addsSections = !newSections.empty();
}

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

QByteArray IniFile::Assemble(Plan& plan) const {
    qsizetype size = m_data.size();
    for (const Splice& splice : plan.splices) {
        size += splice.insert.size() - splice.remove;
    }
    for (const auto& [name, lines] : plan.newSections) {
        size += name.size() + lines.size() + 2 + 2 * plan.lineBreak.size();
    }
    QByteArray result;
    result.reserve(size);
    const char* d = m_data.constData();
    qsizetype cursor = 0;
    for (Splice& splice : plan.splices) {
        result.append(d + cursor, splice.pos - cursor);
        result.append(splice.insert);
        cursor = splice.pos + splice.remove;
        splice.inserted = splice.insert.size();
        splice.insert = QByteArray(); // its bytes are in the result now
    }
    result.append(d + cursor, m_data.size() - cursor);
    AppendNewSections(result, plan);
    return result;
}

template <typename Put>
void IniFile::PutNewSections(Plan& plan, std::optional<char> last, Put&& put) {
    const auto out = [&](QByteArrayView bytes) {
        if (!bytes.isEmpty()) {
            put(bytes);
            last = bytes.back();
        }
    };
    for (auto& [name, lines] : plan.newSections) {
        if (last && !IsBreak(*last)) {
            out(plan.lineBreak);
        }
        out("[");
        out(name);
        out("]");
        out(plan.lineBreak);
        out(lines);
        lines = QByteArray();
    }
}

void IniFile::AppendNewSections(QByteArray& result, Plan& plan) {
    PutNewSections(plan, result.isEmpty() ? std::nullopt : std::optional<char>(result.back()),
                   [&result](QByteArrayView bytes) { result.append(bytes); });
}

bool IniFile::AddToIndex(Section& section, std::uint32_t entryIndex) const {
    const Entry& entry = section.entries[entryIndex];
    int number = 0;
    if (!section.byNumber.empty() && KeyNumber(entry, number)) {
        if (std::size_t(number) >= section.byNumber.size()) {
            if (std::size_t(number) >= 2 * section.entries.size() + 64) {
                return false; // no longer dense
            }
            section.byNumber.resize(std::size_t(number) + 1, 0);
        }
        if (section.byNumber[std::size_t(number)] == 0) {
            section.byNumber[std::size_t(number)] = entryIndex + 1;
        }
        return true;
    }
    if (section.hash.empty() || (section.entries.size() + 1) * 4 > section.hash.size() * 3) {
        return false; // the table needs to grow: build it anew
    }
    std::uint32_t& slot = section.hash[SlotOf(section, KeyOf(entry))];
    if (slot == 0) {
        slot = entryIndex + 1;
    }
    return true;
}

bool IniFile::AddToIndex(Section& section, std::uint32_t first, const std::vector<std::pair<int, int>>& runs) const {
    if (section.byNumber.empty() || runs.empty() || runs.front().first < 0) {
        bool kept = true;
        for (std::uint32_t index = first; kept && index < section.entries.size(); ++index) {
            kept = AddToIndex(section, index);
        }
        return kept;
    }
    // The numbers rise: the last is the highest.
    const std::size_t highest = std::size_t(runs.back().first) + std::size_t(runs.back().second) - 1;
    if (highest >= section.byNumber.size()) {
        if (highest >= 2 * section.entries.size() + 64) {
            return false; // no longer dense
        }
        section.byNumber.resize(highest + 1, 0);
    }
    std::uint32_t index = first;
    for (const auto& [number, count] : runs) {
        for (int k = 0; k < count; ++k, ++index) {
            std::uint32_t& slot = section.byNumber[std::size_t(number) + std::size_t(k)];
            if (slot == 0) {
                slot = index + 1;
            }
        }
    }
    return true;
}

void IniFile::ApplyPlan(QByteArray data, const Plan& plan) {
    const std::vector<Splice>& splices = plan.splices;
    // cumulative[i]: how far the splices before splice i moved the bytes behind them.
    std::vector<qsizetype> cumulative(splices.size() + 1, 0);
    for (std::size_t i = 0; i < splices.size(); ++i) {
        cumulative[i + 1] = cumulative[i] + splices[i].inserted - splices[i].remove;
    }
    auto shift = [&](qsizetype offset) {
        const auto it = std::lower_bound(splices.begin(), splices.end(), offset,
                                         [](const Splice& s, qsizetype x) { return s.pos < x; });
        return offset + cumulative[std::size_t(it - splices.begin())];
    };

    // Sections and their entries lie in file order, so one pass moves every offset.
    std::size_t j = 0;
    for (Section& section : m_sections) {
        section.nameOffset = std::uint32_t(shift(section.nameOffset));
        section.headEnd = std::uint32_t(shift(section.headEnd));
        section.insertAt = std::uint32_t(shift(section.insertAt));
        for (Entry& entry : section.entries) {
            while (j < splices.size() && splices[j].pos < qsizetype(entry.keyOffset)) {
                ++j;
            }
            entry.keyOffset = std::uint32_t(entry.keyOffset + cumulative[j]);
        }
    }

    // Each section takes its new lines in one insert, at the end of its entries.
    std::vector<std::uint32_t> firstInserted(m_sections.size());
    for (std::size_t s = 0; s < m_sections.size(); ++s) {
        firstInserted[s] = std::uint32_t(m_sections[s].entries.size());
    }
    std::vector<std::vector<char>> erased(m_sections.size());
    std::vector<const Splice*> inserts(m_sections.size(), nullptr);
    for (std::size_t i = 0; i < splices.size(); ++i) {
        const Splice& splice = splices[i];
        const std::size_t s = std::size_t(splice.section);
        Section& section = m_sections[s];
        const qsizetype newPos = splice.pos + cumulative[i];
        switch (splice.kind) {
        case Splice::Replace:
            break; // the entry's key stays where it was; its new value is found in its line
        case Splice::Insert:
            inserts[s] = &splice;
            section.entries.reserve(section.entries.size() + splice.lines.size());
            for (const Entry& line : splice.lines) {
                section.entries.push_back({std::uint32_t(newPos + line.keyOffset)});
            }
            section.insertAt = std::uint32_t(newPos + splice.inserted);
            break;
        case Splice::Erase:
            erased[s].resize(section.entries.size(), 0);
            erased[s][std::size_t(splice.entry)] = 1;
            break;
        }
    }

    m_data = std::move(data);
    const char* d = m_data.constData();
    for (std::size_t s = 0; s < m_sections.size(); ++s) {
        Section& section = m_sections[s];
        bool rebuild = false;
        if (!erased[s].empty()) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < section.entries.size(); ++i) {
                if (i >= erased[s].size() || !erased[s][i]) {
                    section.entries[kept++] = section.entries[i];
                }
            }
            section.entries.resize(kept);
            rebuild = true;
            // The section's last line may be gone: new keys go after the last line that still holds something.
            qsizetype limit = m_data.size();
            if (s + 1 < m_sections.size()) {
                limit = m_sections[s + 1].nameOffset;
                while (limit > 0 && !IsBreak(d[limit - 1])) {
                    --limit;
                }
            }
            qsizetype lastEnd = section.headEnd;
            for (qsizetype p = section.headEnd; p < limit;) {
                qsizetype lineEnd = p;
                bool blank = true;
                while (lineEnd < limit && !IsBreak(d[lineEnd])) {
                    blank = blank && IsBlank(d[lineEnd]);
                    ++lineEnd;
                }
                if (!blank) {
                    lastEnd = lineEnd;
                }
                p = lineEnd;
                while (p < limit && IsBreak(d[p])) {
                    ++p;
                }
            }
            section.insertAt = std::uint32_t(AfterOneBreak(m_data, lastEnd));
        }
        if (!rebuild && inserts[s] != nullptr && !inserts[s]->runs.empty()) {
            rebuild = !AddToIndex(section, firstInserted[s], inserts[s]->runs);
        } else {
            for (std::uint32_t index = firstInserted[s]; !rebuild && index < section.entries.size(); ++index) {
                rebuild = !AddToIndex(section, index);
            }
        }
        if (rebuild) {
            section.byNumber.clear();
            section.hash.clear();
            BuildIndex(section);
        }
    }
    ++m_generation;
}

void IniFile::Apply(const Batch& batch) {
    Write(Prepare(batch, nullptr));
}

void IniFile::Apply(Batch&& batch) {
    Write(Prepare(std::move(batch)));
}

IniFile::Rendered IniFile::Prepare(Batch&& batch) {
    return Prepare(batch, &batch);
}

IniFile::Rendered IniFile::Prepare(const Batch& batch, Batch* spent) {
    RefreshWhole();
    Rendered rendered;
    Render(batch, rendered.m_plan);
    if (spent != nullptr) {
        *spent = Batch(); // a large batch is not held beside the new bytes
    }
    if (StreamsWrites()) {
        rendered.m_streamed = true;
    } else {
        rendered.m_bytes = Assemble(rendered.m_plan);
    }
    rendered.m_generation = m_generation;
    return rendered;
}

void IniFile::Write(Rendered&& rendered) {
    Write(std::move(rendered), true);
}

void IniFile::WriteAndLetGo(Rendered&& rendered) {
    Write(std::move(rendered), false);
}

void IniFile::Write(Rendered&& rendered, bool keepParse) {
    if (rendered.m_generation != m_generation) {
        throw std::logic_error("IniFile::Write: the file was read again after Prepare");
    }
    if (rendered.m_streamed) {
        CommitStreamed(rendered.m_plan);
    } else {
        Commit(std::move(rendered.m_bytes), rendered.m_plan, keepParse);
    }
    rendered = Rendered();
}

void IniFile::CommitStreamed(Plan& plan) {
    const QByteArrayView old(m_data);
    const bool changes =
        !plan.newSections.empty() || std::any_of(plan.splices.begin(), plan.splices.end(), [old](const Splice& splice) {
            return splice.kind != Splice::Replace || splice.insert != old.sliced(splice.pos, splice.remove);
        });
    if (!changes) {
        return; // nothing changes: leave the file (or its absence) alone
    }
    CheckUnchangedOnDisk(); // the new bytes follow the file as read
    {
        const QString message = UnableToWrite(m_path);
        SaveFile file(m_path, SaveFile::Target::DataFile, {message, message});
        std::optional<char> last; // the last byte written
        const auto put = [&file, &last](QByteArrayView bytes) {
            if (!bytes.isEmpty()) {
                file.Write(bytes);
                last = bytes.back();
            }
        };
        qsizetype cursor = 0;
        for (Splice& splice : plan.splices) {
            put(old.sliced(cursor, splice.pos - cursor));
            put(splice.insert);
            cursor = splice.pos + splice.remove;
            splice.insert = QByteArray();
        }
        put(old.sliced(cursor));
        PutNewSections(plan, last, put);
        // Writing took time: a change made meanwhile by a program that ignores the folder lock stays.
        file.Commit([this] { CheckUnchangedOnDisk(); });
    }
    // The whole copy goes before the values are read back from what was written.
    m_data = QByteArray();
    m_sections.clear();
    LoadFromDisk(Stat(m_path), false);
}

void IniFile::Commit(QByteArray bytes, const Plan& plan, bool keepParse) {
    if (bytes == m_data) {
        return; // nothing changes: leave the file (or its absence) alone
    }
    CheckUnchangedOnDisk(); // the new bytes follow the file as read
    WriteFileAtomically(m_path,
                        m_utf16 ? Utf16LeBom + ToFileEncoding(QByteArrayView(bytes).sliced(Utf8Bom.size())) : bytes,
                        [this] { CheckUnchangedOnDisk(); });
    if (!keepParse) {
        bytes = QByteArray();
        Parse(QByteArray());
        m_signature = Signature{};
        m_signature.size = -1; // matches no file: the next look reads it again
        return;
    }
    const Signature signature = Stat(m_path);
    if (m_keep == Keep::NumberedValues) {
        m_data = QByteArray(); // the whole copy is let go of before the values are taken from the new one
        m_sections.clear();
        IndexValues(bytes);
    } else if (plan.addsSections || m_sections.empty()) {
        Index(std::move(bytes));
    } else {
        ApplyPlan(std::move(bytes), plan);
    }
    m_signature = signature;
}

void IniFile::WriteString(QByteArrayView section, QByteArrayView key, const QString& value) {
    Batch batch;
    batch.WriteString(section, key, value);
    Apply(batch);
}

void IniFile::WriteInteger(QByteArrayView section, QByteArrayView key, int value) {
    Batch batch;
    batch.WriteInteger(section, key, value);
    Apply(batch);
}

void IniFile::WriteBool(QByteArrayView section, QByteArrayView key, bool value) {
    Batch batch;
    batch.WriteBool(section, key, value);
    Apply(batch);
}

void IniFile::EraseKey(QByteArrayView section, QByteArrayView key) {
    Batch batch;
    batch.EraseKey(section, key);
    Apply(batch);
}
