/*
 * Turns a rendered plan of byte splices and new sections into the file's new content, then brings
 * the in-memory parse in line with it. Prepare refreshes the whole parse and renders a Batch into
 * a Plan. It then either assembles the new bytes at once or marks the plan for streaming. Write
 * checks the generation stamp and hands off to Commit or CommitStreamed. Both commit paths compare
 * the disk signature before writing and at its end, and leave the file alone when nothing would
 * change. After Commit, ApplyPlan shifts the stored offsets and patches each section's index
 * instead of reparsing, unless the plan adds sections.
 */
#include "inifile.h"
#include "iniindex.h"
#include "inisyntax.h"
#include "iniwrite.h"
#include "nabrixerror.h"
#include "savefile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unistd.h>

// The committer: the planned bytes assembled or streamed through SaveFile, then the parsed copy brought up to date.

using namespace inisyntax;
using namespace iniwrite;

// Builds the new file bytes in one buffer: original bytes between splices are copied unchanged,
// each splice's insert takes the place of its removed range, and new sections go at the end.
// Splices must be sorted by pos and must not overlap, since the cursor only moves forward. The
// reserved size is exact for the splices and an upper bound for new sections, counting both
// brackets and up to two line breaks each.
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
        // ApplyPlan later needs how many bytes went in, after insert itself has been emptied.
        splice.inserted = splice.insert.size();
        splice.insert = QByteArray(); // its bytes are in the result now
    }
    result.append(d + cursor, m_data.size() - cursor);
    AppendNewSections(result, plan);
    return result;
}

// Writes each new section as "[name]", a line break and its lines through put, tracking the last
// byte written so a header never starts mid-line. Example: if the data ends in "a=1" with no
// break, a line break goes out first; if nothing was written yet, none does. Empty pieces are
// skipped so they don't reset last, and each section's lines are released once written.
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

// Seeds the last byte from what is already assembled; an empty result means the first header needs
// no leading break.
void IniFile::AppendNewSections(QByteArray& result, Plan& plan) {
    PutNewSections(plan, result.isEmpty() ? std::nullopt : std::optional<char>(result.back()),
                   [&result](QByteArrayView bytes) { result.append(bytes); });
}

// Adds one appended entry to the section's existing index without rebuilding it, and returns false
// when the caller must rebuild instead. A slot holds the entry index plus one, so zero marks an
// empty slot. A filled slot is left alone, so the earlier entry of a duplicate key keeps winning.
// Numbered keys go into byNumber while it exists; other keys go into the hash table.
bool IniFile::AddToIndex(Section& section, std::uint32_t entryIndex) const {
    const Entry& entry = section.entries[entryIndex];
    int number = 0;
    if (!section.byNumber.empty() && KeyNumber(entry, number)) {
        if (std::size_t(number) >= section.byNumber.size()) {
            // byNumber grows only while the number stays under twice the entry count plus 64: with
            // 10 entries, key 83 is accepted and key 84 is not.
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
    // The hash table stays at most three quarters full, counting one entry beyond the current
    // ones: with 16 slots and 12 entries, 13*4 = 52 > 48, so this returns false.
    if (section.hash.empty() || (section.entries.size() + 1) * 4 > section.hash.size() * 3) {
        return false; // the table needs to grow: build it anew
    }
    std::uint32_t& slot = section.hash[SlotOf(section, KeyOf(entry))];
    if (slot == 0) {
        slot = entryIndex + 1;
    }
    return true;
}

// Adds the entries from first onward using the insert's runs, given as (first number, count) pairs
// that map one to one, in order, onto those entries. With no byNumber index, no runs, or a
// negative starting number, it falls back to adding entries one at a time and stops at the first
// refusal.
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

// Brings the parse up to date with the written bytes without reparsing them. Stored offsets are
// shifted by the splices before them, inserted lines become new entries, and erased entries are
// dropped. Each section's index is then extended or rebuilt. The splices must be sorted by pos and
// carry the inserted counts set by Assemble. The generation is bumped at the end, so any Rendered
// prepared from the old parse is refused.
void IniFile::ApplyPlan(QByteArray data, const Plan& plan) {
    const std::vector<Splice>& splices = plan.splices;
    // cumulative[i]: how far the splices before splice i moved the bytes behind them.
    std::vector<qsizetype> cumulative(splices.size() + 1, 0);
    for (std::size_t i = 0; i < splices.size(); ++i) {
        cumulative[i + 1] = cumulative[i] + splices[i].inserted - splices[i].remove;
    }
    // Only splices starting strictly before offset move it. Example: a splice at 10 inserting 5
    // bytes and one at 30 removing 8 give cumulative 0, 5, -3, so offset 20 becomes 25 and offset
    // 40 becomes 37.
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
            // j only moves forward; this is the same rule as shift, without a search per entry.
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
                // Each inserted line's key offset is relative to the start of its insert.
                section.entries.push_back({std::uint32_t(newPos + line.keyOffset)});
            }
            // Further keys go right after this insert.
            section.insertAt = std::uint32_t(newPos + splice.inserted);
            break;
        case Splice::Erase:
            // Sized to the entries at this point; entries appended later lie past its end and
            // count as kept.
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
        // Dropping entries renumbers those after them, so the index slots no longer match and the
        // section's index is rebuilt.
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
                // Backs up from the next header's name to the start of its line, so the scan stops
                // before that header.
                while (limit > 0 && !IsBreak(d[limit - 1])) {
                    --limit;
                }
            }
            // If every line after the header is blank, lastEnd stays at the header line's end.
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
        // Erases already force a rebuild; otherwise an insert with runs is indexed in one step,
        // and anything else entry by entry, stopping at the first refusal.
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

// Renders against a whole, current parse, since splice positions are offsets into m_data. The
// Rendered carries the generation it was made against, which Write checks.
IniFile::Rendered IniFile::Prepare(const Batch& batch, Batch* spent) {
    RefreshWhole();
    Rendered rendered;
    Render(batch, rendered.m_plan);
    if (spent != nullptr) {
        *spent = Batch(); // a large batch is not held beside the new bytes
    }
    // When writes stream, no assembled copy is made here; CommitStreamed writes the pieces
    // straight to the file.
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

// Same as Write, but afterwards the parse is dropped and the next look loads the file again.
void IniFile::WriteAndLetGo(Rendered&& rendered) {
    Write(std::move(rendered), false);
}

void IniFile::Write(Rendered&& rendered, bool keepParse) {
    // Any reread, Forget or applied plan after Prepare bumps the generation, which would leave the
    // plan's offsets pointing into other bytes.
    if (rendered.m_generation != m_generation) {
        throw std::logic_error("IniFile::Write: the file was read again after Prepare");
    }
    if (rendered.m_streamed) {
        CommitStreamed(rendered.m_plan);
    } else {
        Commit(std::move(rendered.m_bytes), rendered.m_plan, keepParse);
    }
    // The spent Rendered is emptied so its plan and bytes are not held on to.
    rendered = Rendered();
}

void IniFile::CommitStreamed(Plan& plan) {
    const QByteArrayView old(m_data);
    // A plan made only of Replace splices that rewrite the same bytes changes nothing, so the file
    // is not rewritten.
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
        // Follows the same walk as Assemble, but each piece goes straight to the file and each
        // insert is freed once written.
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
    // Reads the file back with whole set to false.
    LoadFromDisk(Stat(m_path), false);
}

// Writes the assembled bytes atomically, then keeps the parse in line with them. The disk
// signature is checked before writing and again through the callback at the end of the write, so a
// change by another program in between throws NabrixError. The new signature is taken from the
// written file, so the next RefreshIfChanged sees it as current.
void IniFile::Commit(QByteArray bytes, const Plan& plan, bool keepParse) {
    if (bytes == m_data) {
        return; // nothing changes: leave the file (or its absence) alone
    }
    CheckUnchangedOnDisk(); // the new bytes follow the file as read
    // A UTF-16 file is held as UTF-8 with its byte order mark; that mark is swapped for the UTF-16
    // LE one and the rest is converted.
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
    // In values-only mode only the numbered values are kept; a plan that adds sections, or a parse
    // with no sections, is indexed anew; otherwise ApplyPlan patches the existing parse.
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

// Each single write runs a whole Prepare and Write, rereading and rewriting the file; several
// changes made together go through one Batch and one write.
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
