/*
 * Turns a batch of key writes and erases into a plan of splices on the parsed copy of the file.
 * Batch::Add checks each key and section, then records an Op; its value field packs a byte length,
 * the Wide flag or the Erase marker, and its bytes go into one shared text buffer. Render keeps
 * only the last operation on each key, in the order keys were first named, and matches each one to
 * the file's index. An existing line gets a Replace splice, and every line of an erased key gets
 * an Erase splice. New lines of each file section become one Insert splice at the section's
 * insertAt, and sections the file lacks go to newSections; the splices end up sorted by position.
 */
#include "inifile.h"
#include "iniindex.h"
#include "inisyntax.h"
#include "iniwrite.h"
#include "nabrixerror.h"
#include "savefile.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <unordered_map>

// The write planner: a batch of changes turned into splices of the parsed copy.

using namespace inisyntax;
using namespace iniwrite;

template <typename Fill>
void IniFile::Batch::Add(QByteArrayView section, QByteArrayView key, std::uint32_t value, qsizetype bytes, Fill fill) {
    const auto invalid = [&] {
        return NabrixError(QStringLiteral("Invalid key \"%1\" in section \"%2\"")
                               .arg(QString::fromLatin1(key), QString::fromLatin1(section)));
    };
    // A key may not be empty or have blanks at either end. It may not start with '[', which would
    // read as a section head, and may not hold '=' or a line break, which would end it or the
    // line.
    if (key.isEmpty() || IsBlank(key.front()) || IsBlank(key.back()) || key.front() == '[' ||
        std::any_of(key.begin(), key.end(), [](char c) { return c == '=' || IsBreak(c); })) {
        throw invalid();
    }
    // Offsets into the text are 32 bits wide, as are those of the parsed copy the change goes into.
    if (m_text.size() + bytes > qsizetype(std::numeric_limits<std::uint32_t>::max())) {
        throw NabrixError(ChangeTooLarge());
    }
    int id = 0;
    // Batches often name their sections in rotation, so the section after the previous operation's
    // is tried before the linear search. With sections A and B, an operation on A guesses B (id
    // 1); one on B wraps the guess to 0, since 1 + 1 equals the size.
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
    // A plain number is kept as itself. Any other key is stored in m_keys and coded as -1 - index,
    // so the first one is -1 and the second -2; keyOf in Render turns the code back into the index
    // with -1 - op.key.
    if (PlainNumber(key, number)) {
        op.key = number;
    } else {
        op.key = -1 - int(m_keys.size());
        m_keys.push_back(key.toByteArray());
    }
    // An erase passes zero bytes, so its fill is never called and m_text does not grow.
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

// Gives the bytes WriteString will store for text: one per unit when it is ASCII, else two per
// UTF-16 unit. It is meant for sizing Reserve.
qsizetype IniFile::Batch::TextBytes(QStringView text) {
    return IsAscii(text) ? text.size() : 2 * text.size();
}

void IniFile::Batch::WriteAscii(QByteArrayView section, QByteArrayView key, QByteArrayView ascii) {
    Add(section, key, std::uint32_t(ascii.size()), ascii.size(),
        [ascii](char* out) { std::memcpy(out, ascii.data(), std::size_t(ascii.size())); });
}

void IniFile::Batch::WriteString(QByteArrayView section, QByteArrayView key, const QString& value) {
    const qsizetype length = value.size();
    // The length shares op.value with the Wide and Erase bits, so it must stay below LengthMask.
    if (length >= qsizetype(LengthMask)) {
        throw NabrixError(ValueTooLong(length));
    }
    const char16_t* units = reinterpret_cast<const char16_t*>(value.utf16());
    // ASCII text is narrowed to one byte per unit. Any other text is kept as raw UTF-16 with the
    // Wide flag; its length counts units, and its bytes are twice that.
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
    // A file that does not exist yet passes, since writing will create it; only an existing file
    // without write access throws.
    if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0) {
        throw NabrixError(UnableToWrite(m_path));
    }
}

QByteArray IniFile::LineBreak() const {
    // LF is chosen only when the first '\n' sits past offset 0 without a '\r' before it. For
    // "[a]\n" the '\n' is at 3 after ']', so the answer is "\n". A text with no '\n' at all gets
    // "\r\n".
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
    // The span runs from the first non-blank byte of the value to the line end. The key, the '='
    // and the blanks before the value stay, while trailing blanks and the old line break position
    // go with the old value.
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
    // True only when the section's insert point is the very end of the text and the last byte
    // there is not a line break.
    return at == m_data.size() && at > 0 && !IsBreak(m_data[at - 1]);
}

void IniFile::Render(const Batch& batch, Plan& plan) const {
    const QByteArray lineBreak = LineBreak();
    plan = Plan();
    plan.lineBreak = lineBreak;

    // A numbered key is rendered into the caller's digits, so the view returned lasts only as long
    // as that NumberText.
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
        // First pass: the range and count of numbered keys in each section, which decide the table
        // below. It also gives a size estimate of the new lines, used only to reserve each group's
        // buffer.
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
                // Each UTF-16 unit encodes to at most three bytes; the extra 2 leaves room for
                // quotes.
                bytes += 3 * qsizetype(op.value & Batch::LengthMask) + 2; // at most three bytes a UTF-16 unit
            } else {
                bytes += op.value + (NeedsQuotes(asciiOf(op)) ? 2 : 0);
            }
            newBytes[s] += bytes;
            ++newLines[s];
        }
        std::vector<std::vector<std::uint32_t>> dense(batchSections); // number - lowest -> index in ops + 1
        for (std::size_t s = 0; s < batchSections; ++s) {
            // A table is used when the key range is under twice the count plus 64. For 100 keys
            // numbered 1000 to 1099, 99 < 264 gives a table of 100 slots; for two keys 0 and
            // 1000000 the hash map is used instead.
            if (counts[s] > 0 && std::size_t(highest[s] - lowest[s]) < 2 * counts[s] + 64) {
                dense[s].assign(std::size_t(highest[s] - lowest[s]) + 1, 0);
            }
        }
        std::size_t distinct = 0;
        std::unordered_map<quint64, std::size_t> seenNumbers;
        QHash<QByteArray, std::size_t> seenNames;
        // found is one more than the ops index of an earlier operation on the same key, or 0 for a
        // new key. Text keys are compared folded and qualified by section, so "Name" and "name" in
        // one section collide.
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
            // At the first repeat, every earlier operation was distinct, so copying them all makes
            // ops index by order of first naming. For A=1, B, A=2, the third finds 1 and sets ops
            // to [A=1, B], then ops[0] becomes A=2.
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
    // FindSection gives a negative index for a section the file does not have, which render treats
    // as a new section.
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
        // A wide value is rebuilt as a QString and passed through EncodeValue, which replaces line
        // breaks and throws when the value is too long.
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
        // Erasing in a section the file lacks does nothing. Writes there gather under one
        // newSections entry per batch section, created when that section is first written.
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
        // A numbered key is found by its number alone; any other key is found by its folded text.
        const Entry* entry = op->key >= 0 ? Find(section, int(op->key)) : Find(section, key);
        if (write && entry != nullptr) {
            splices.push_back(ReplaceValue(sectionIndex, *entry, encoded, quote));
        } else if (write) {
            const bool needsBreak = NeedsBreakBefore(section);
            Group& group = groups[std::size_t(sectionIndex)];
            // The first line of a section fixes its place in groupOrder and reserves its buffer
            // from the first pass's estimate.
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
    // Without repeats, the batch's own order is already the first-named order, so ops was never
    // filled.
    if (repeats) {
        for (const Batch::Op* op : ops) {
            render(op);
        }
    } else {
        for (const Batch::Op& op : batch.m_ops) {
            render(&op);
        }
    }
    // Inserts come after all replaces and erases, one per file section, in the order the sections
    // were first given a new line.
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
    // The sort is stable, so splices at one position keep the order in which they were made.
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.pos < b.pos; });
    plan.addsSections = !newSections.empty();
}
