#include "inifile.h"
#include "inisyntax.h"
#include "nabrixerror.h"
#include "savefile.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <limits>
#include <unistd.h>
#include <unordered_map>

// The writer: renders a batch of changes into new bytes, writes them, and brings the parsed copy up to date.

using namespace inisyntax;

void IniFile::Batch::Add(QByteArrayView section, QByteArrayView key, const QString* value) {
    if (section.isEmpty() || section.contains('\r') || section.contains('\n') || key.isEmpty() || key.contains('=') ||
        key.contains('\r') || key.contains('\n') || IsBlank(key.front()) || IsBlank(key.back()) || key.front() == '[') {
        throw NabrixError(QStringLiteral("Invalid key \"%1\" in section \"%2\"")
                              .arg(QString::fromLatin1(key), QString::fromLatin1(section)));
    }
    int id = 0;
    if (m_nextSection < m_sections.size() && EqualsFolded(m_sections[m_nextSection], section)) {
        id = int(m_nextSection);
    } else {
        while (id < int(m_sections.size()) && !EqualsFolded(m_sections[std::size_t(id)], section)) {
            ++id;
        }
        if (id == int(m_sections.size())) {
            m_sections.push_back(section.toByteArray());
        }
    }
    m_nextSection = std::size_t(id) + 1 < m_sections.size() ? std::size_t(id) + 1 : 0;
    Op op{id, -1};
    if (!PlainNumber(key, op.number)) {
        op.number = -1;
        op.key = int(m_keys.size());
        m_keys.push_back(key.toByteArray());
    }
    if (value != nullptr) {
        op.valueAt = m_text.size();
        op.valueLength = value->size();
        m_text += *value;
    } else {
        op.valueLength = -1;
    }
    m_ops.push_back(op);
}

void IniFile::Batch::Reserve(std::size_t operations, qsizetype characters) {
    m_ops.reserve(m_ops.size() + operations);
    m_text.reserve(m_text.size() + characters);
}

void IniFile::Batch::WriteString(QByteArrayView section, QByteArrayView key, const QString& value) {
    Add(section, key, &value);
}

void IniFile::Batch::WriteInteger(QByteArrayView section, QByteArrayView key, int value) {
    const QString text = QString::number(value);
    Add(section, key, &text);
}

void IniFile::Batch::WriteBool(QByteArrayView section, QByteArrayView key, bool value) {
    const QString text = value ? QStringLiteral("1") : QStringLiteral("0");
    Add(section, key, &text);
}

void IniFile::Batch::EraseKey(QByteArrayView section, QByteArrayView key) {
    Add(section, key, nullptr);
}

QByteArray IniFile::EncodeValue(QStringView text) const {
    // A line break in a value would start a new key or section.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
        QString value = text.toString();
        value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return EncodeValue(value);
    }
    if (text.size() > MaxValueLength) {
        throw NabrixError(QStringLiteral("A value of %1 characters is longer than the %2 that can be read back.")
                              .arg(text.size())
                              .arg(MaxValueLength));
    }
    return Encode(text);
}

void IniFile::CheckWritable() const {
    const QByteArray name = QFile::encodeName(m_path);
    if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0) {
        throw NabrixError(UnableToWrite(m_path));
    }
}

QByteArray IniFile::Render(const Batch& batch, Plan& plan) const {
    // The last operation on a key wins; keys and sections are added in the order first named. Numbered keys,
    // the common case, are told apart by number alone: in a table per section when the numbers are dense, as
    // those of appended records are.
    const std::size_t batchSections = batch.m_sections.size();
    std::vector<int> lowest(batchSections, std::numeric_limits<int>::max());
    std::vector<int> highest(batchSections, -1);
    std::vector<std::size_t> counts(batchSections, 0);
    for (const Batch::Op& op : batch.m_ops) {
        if (op.number >= 0) {
            const std::size_t s = std::size_t(op.section);
            lowest[s] = std::min(lowest[s], op.number);
            highest[s] = std::max(highest[s], op.number);
            ++counts[s];
        }
    }
    std::vector<std::vector<std::uint32_t>> dense(batchSections); // number - lowest -> index in ops + 1
    for (std::size_t s = 0; s < batchSections; ++s) {
        if (counts[s] > 0 && std::size_t(highest[s] - lowest[s]) < 2 * counts[s] + 64) {
            dense[s].assign(std::size_t(highest[s] - lowest[s]) + 1, 0);
        }
    }
    // Filled only once a key repeats; until then the batch's own order is the order to write in.
    std::vector<const Batch::Op*> ops;
    bool repeats = false;
    std::size_t distinct = 0;
    std::unordered_map<quint64, std::size_t> seenNumbers;
    QHash<QByteArray, std::size_t> seenNames;
    for (std::size_t i = 0; i < batch.m_ops.size(); ++i) {
        const Batch::Op& op = batch.m_ops[i];
        const std::size_t s = std::size_t(op.section);
        std::size_t found = 0; // index in ops + 1
        if (op.number >= 0 && !dense[s].empty()) {
            std::uint32_t& slot = dense[s][std::size_t(op.number - lowest[s])];
            found = slot;
            if (slot == 0) {
                slot = std::uint32_t(distinct + 1);
            }
        } else if (op.number >= 0) {
            const auto [it, inserted] =
                seenNumbers.try_emplace((quint64(quint32(op.section)) << 32) | quint32(op.number), distinct);
            found = inserted ? 0 : it->second + 1;
        } else {
            const QByteArray id = QByteArray::number(op.section) + '\0' + Folded(batch.m_keys[std::size_t(op.key)]);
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

    QByteArray lineBreak("\r\n");
    if (const qsizetype first = m_data.indexOf('\n'); first > 0 && m_data[first - 1] != '\r') {
        lineBreak = "\n"; // a file with bare line feeds keeps them
    }

    std::vector<Splice>& splices = plan.splices;
    splices.clear();
    plan.lines.clear();
    std::vector<std::pair<QByteArray, QByteArray>> newSections; // name, lines
    std::vector<int> fileSection(batchSections);                // batch section -> section of the file
    std::vector<int> newSectionOf(batchSections, -1);           // batch section -> index in newSections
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
    char numberBuffer[16];
    const auto render = [&](const Batch::Op* op) {
        QByteArrayView key;
        if (op->number >= 0) {
            const auto written = std::to_chars(numberBuffer, numberBuffer + sizeof numberBuffer, op->number);
            key = QByteArrayView(numberBuffer, written.ptr - numberBuffer);
        } else {
            key = batch.m_keys[std::size_t(op->key)];
        }
        const bool write = op->valueLength >= 0;
        QByteArray encoded;
        if (write) {
            encoded = EncodeValue(batch.ValueOf(*op));
            const bool quote =
                !encoded.isEmpty() && (IsBlank(encoded.front()) || IsBlank(encoded.back()) ||
                                       (encoded.size() >= 2 && (encoded.front() == '"' || encoded.front() == '\'') &&
                                        encoded.back() == encoded.front()));
            if (quote) {
                encoded = '"' + encoded + '"';
            }
        }
        const int sectionIndex = fileSection[std::size_t(op->section)];
        if (sectionIndex < 0) {
            if (!write) {
                return;
            }
            int& index = newSectionOf[std::size_t(op->section)];
            if (index < 0) {
                index = int(newSections.size());
                newSections.emplace_back(batch.m_sections[std::size_t(op->section)], QByteArray());
            }
            QByteArray& lines = newSections[std::size_t(index)].second;
            lines += key;
            lines += '=';
            lines += encoded;
            lines += lineBreak;
            return;
        }
        const Section& section = m_sections[std::size_t(sectionIndex)];
        const Entry* entry = op->number >= 0 ? Find(section, op->number) : Find(section, key);
        if (write && entry != nullptr) {
            const Line line = LineOf(*entry);
            Splice splice;
            splice.kind = Splice::Replace;
            splice.section = sectionIndex;
            splice.pos = line.valueOffset;
            splice.remove = line.lineEnd - line.valueOffset;
            splice.insert = std::move(encoded);
            splices.push_back(std::move(splice));
        } else if (write) {
            // A file that ends without a line break gets one before the new line instead of after it.
            const qsizetype at = section.insertAt;
            const bool needsBreak = at == m_data.size() && at > 0 && !IsBreak(d[at - 1]);
            Group& group = groups[std::size_t(sectionIndex)];
            if (group.lines.empty()) {
                groupOrder.push_back(sectionIndex);
            }
            if (needsBreak) {
                group.bytes += lineBreak;
            }
            const qsizetype keyAt = group.bytes.size();
            group.bytes += key;
            group.bytes += '=';
            group.bytes += encoded;
            if (!needsBreak) {
                group.bytes += lineBreak;
            }
            group.lines.push_back({std::uint32_t(keyAt)});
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
        splice.firstLine = plan.lines.size();
        splice.lineCount = group.lines.size();
        plan.lines.insert(plan.lines.end(), group.lines.begin(), group.lines.end());
        group = Group();
        splices.push_back(std::move(splice));
    }

    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.pos < b.pos; });
    plan.newSections = !newSections.empty();
    qsizetype grow = 0;
    for (const Splice& splice : splices) {
        grow += splice.insert.size() - splice.remove;
    }
    for (const auto& [name, lines] : newSections) {
        grow += name.size() + lines.size() + 4 + 2 * lineBreak.size();
    }
    QByteArray result;
    result.reserve(m_data.size() + grow);
    qsizetype cursor = 0;
    for (Splice& splice : splices) {
        result.append(d + cursor, splice.pos - cursor);
        result.append(splice.insert);
        cursor = splice.pos + splice.remove;
        splice.inserted = splice.insert.size();
        splice.insert = QByteArray(); // its bytes are in the result now
    }
    result.append(d + cursor, m_data.size() - cursor);
    for (const auto& [name, lines] : newSections) {
        if (!result.isEmpty() && !IsBreak(result.back())) {
            result.append(lineBreak);
        }
        result.append('[' + name + ']' + lineBreak + lines);
    }
    return result;
}

bool IniFile::AddToIndex(Section& section, std::uint32_t entryIndex) const {
    const Entry& entry = section.entries[entryIndex];
    const QByteArrayView key = KeyOf(entry);
    int number = 0;
    if (!section.byNumber.empty() && PlainNumber(key, number)) {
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
    std::uint32_t& slot = section.hash[SlotOf(section, key)];
    if (slot == 0) {
        slot = entryIndex + 1;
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

    std::vector<std::vector<std::uint32_t>> inserted(m_sections.size());
    std::vector<std::vector<char>> erased(m_sections.size());
    for (std::size_t i = 0; i < splices.size(); ++i) {
        const Splice& splice = splices[i];
        const std::size_t s = std::size_t(splice.section);
        Section& section = m_sections[s];
        const qsizetype newPos = splice.pos + cumulative[i];
        switch (splice.kind) {
        case Splice::Replace:
            break; // the entry's key stays where it was; its new value is found in its line
        case Splice::Insert:
            section.entries.reserve(section.entries.size() + splice.lineCount);
            for (std::size_t k = splice.firstLine; k < splice.firstLine + splice.lineCount; ++k) {
                inserted[s].push_back(std::uint32_t(section.entries.size()));
                section.entries.push_back({std::uint32_t(newPos + plan.lines[k].keyOffset)});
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
        for (std::uint32_t index : inserted[s]) {
            if (rebuild || !AddToIndex(section, index)) {
                rebuild = true;
                break;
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
    RefreshIfChanged();
    Plan plan;
    Commit(Render(batch, plan), plan);
}

void IniFile::Apply(Batch&& batch) {
    RefreshIfChanged();
    Plan plan;
    QByteArray bytes = Render(batch, plan);
    batch = Batch(); // a large batch is not held while the file is written and the index updated
    Commit(std::move(bytes), plan);
}

void IniFile::Commit(QByteArray bytes, const Plan& plan) {
    if (bytes == m_data) {
        return; // nothing changes: leave the file (or its absence) alone
    }
    WriteFileAtomically(m_path,
                        m_utf16 ? Utf16LeBom + ToFileEncoding(QByteArrayView(bytes).sliced(Utf8Bom.size())) : bytes);
    const Signature signature = Stat(m_path);
    if (plan.newSections || m_sections.empty()) {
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
