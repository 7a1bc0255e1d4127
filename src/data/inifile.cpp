#include "inifile.h"

#include "inisyntax.h"
#include "nabrixerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

using namespace inisyntax;

std::optional<int> ParseRtlIntegerInFull(QByteArrayView text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= n) {
        return std::nullopt;
    }
    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) {
        return std::nullopt;
    }
    if (hex) {
        std::uint32_t value = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            int digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return std::nullopt;
            }
            if (value > 0x0FFFFFFFu) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        if (negative) {
            value = 0u - value;
        }
        return static_cast<int>(value);
    }
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 2147483648ull) {
            return std::nullopt;
        }
    }
    if (negative) {
        return static_cast<int>(-static_cast<std::int64_t>(value));
    }
    if (value > 2147483647ull) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

IniFile::IniFile(QString path, Keep keep) : m_path(std::move(path)), m_keep(keep), m_decoder("windows-1251") {
    if (!m_decoder.isValid()) {
        throw NabrixError(QStringLiteral("This Qt cannot convert Windows-1251 text."));
    }
    RefreshIfChanged();
}

IniFile::Signature IniFile::Stat(const QString& path) {
    struct stat st {};
    Signature signature;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return signature;
    }
    signature.exists = true;
    signature.size = st.st_size;
    signature.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    signature.inode = st.st_ino;
    signature.device = st.st_dev;
    return signature;
}

bool IniFile::ChangedOnDisk() const {
    return !(Stat(m_path) == m_signature);
}

void IniFile::CheckUnchangedOnDisk() const {
    if (ChangedOnDisk()) {
        throw NabrixError(QStringLiteral("Cannot write %1: another program changed it meanwhile. Nothing was written; "
                                         "try again.")
                              .arg(QDir::toNativeSeparators(m_path)));
    }
}

void IniFile::TakeParse(IniFile& fresh) {
    m_data.swap(fresh.m_data);
    m_sections.swap(fresh.m_sections);
    m_values.swap(fresh.m_values);
    m_numbered.swap(fresh.m_numbered);
    std::swap(m_valuesOnly, fresh.m_valuesOnly);
    m_sectionIndex.swap(fresh.m_sectionIndex);
    std::swap(m_utf8, fresh.m_utf8);
    std::swap(m_utf16, fresh.m_utf16);
    m_signature = fresh.m_signature;
    m_generation = std::max(m_generation, fresh.m_generation) + 1;
    fresh.m_signature = Signature{};
    fresh.m_signature.size = -1;
    ++fresh.m_generation;
}

bool IniFile::RefreshIfChanged() {
    const Signature signature = Stat(m_path);
    if (signature == m_signature && m_generation > 0) {
        if (m_keep == Keep::NumberedValues && !m_valuesOnly) {
            KeepValuesOnly(); // read whole for a write that was not made
        }
        return false;
    }
    LoadFromDisk(signature, m_keep == Keep::WholeFile);
    return true;
}

void IniFile::RefreshWhole() {
    const Signature signature = Stat(m_path);
    if (signature == m_signature && m_generation > 0 && !m_valuesOnly) {
        return;
    }
    LoadFromDisk(signature, true);
}

namespace {

// Reads `want` bytes into `into`, fewer only at the end of the file.
qsizetype ReadUpTo(int fd, char* into, qsizetype want, const QString& cannotRead) {
    qsizetype filled = 0;
    while (filled < want) {
        const ssize_t got = ::read(fd, into + filled, size_t(want - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw NabrixError(cannotRead);
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    return filled;
}

} // namespace

void IniFile::LoadFromDisk(const Signature& signature, bool whole) {
    if (!signature.exists) {
        Parse(QByteArray(), whole);
        m_signature = signature;
        return;
    }
    const QString cannotRead = QStringLiteral("Cannot read %1").arg(QDir::toNativeSeparators(m_path));
    // Without O_NONBLOCK a FIFO put in the file's place would block here for ever.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw NabrixError(cannotRead);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw NabrixError(cannotRead); // a FIFO, a device or a folder is no ban file
    }
    // Offsets into the parsed copy are 32 bits wide.
    if (st.st_size >= qint64(std::numeric_limits<std::uint32_t>::max())) {
        throw NabrixError(QStringLiteral("Cannot read %1: at %2 bytes it is larger than the 4 GiB a ban file can have")
                              .arg(QDir::toNativeSeparators(m_path))
                              .arg(st.st_size));
    }
    // The signature of what was really read, even if the file changes meanwhile.
    Signature read = signature;
    read.size = st.st_size;
    read.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    read.inode = st.st_ino;
    read.device = st.st_dev;
    // The old copy goes before the new one is read, so a re-read never holds two copies of a large file. Until
    // the read succeeds the copy is empty and its signature matches no file, so the next look reads again and no
    // write can be made from the empty copy.
    m_data = QByteArray();
    m_sections.clear();
    m_values = QByteArray();
    m_numbered.clear();
    m_sectionIndex.clear();
    m_signature = Signature{};
    m_signature.size = -1;
    ++m_generation;
    if (!whole) {
        ReadValues(fd, qsizetype(st.st_size), cannotRead);
        m_signature = read;
        return;
    }
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    data.truncate(ReadUpTo(fd, data.data(), data.size(), cannotRead));
    Parse(std::move(data), whole);
    m_signature = read;
}

void IniFile::ReadValues(int fd, qsizetype size, const QString& cannotRead) {
    // A piece of the file at a time, so only the values are ever held, never the whole file beside them. As with a
    // whole read, what the file had when it was opened is read, and no more.
    QByteArray buffer(std::min<qsizetype>(size, qsizetype(1) << 20) + 1, Qt::Uninitialized);
    qsizetype held = 0;
    qsizetype left = size;
    const auto fill = [&] {
        const qsizetype want = std::min(buffer.size() - held, left);
        const qsizetype got = ReadUpTo(fd, buffer.data() + held, want, cannotRead);
        held += got;
        left = got < want ? 0 : left - got; // short only when the file shrank while it was read
    };
    fill();
    if (QByteArrayView(buffer.constData(), held).startsWith(Utf16LeBom)) {
        // UTF-16 text is turned into UTF-8 as a whole.
        buffer.resize(held + left);
        fill();
        buffer.truncate(held);
        Parse(std::move(buffer), false);
        return;
    }
    m_utf16 = false;
    ValueScan scan;
    const bool utf8 = QByteArrayView(buffer.constData(), held).startsWith(Utf8Bom);
    StartValues(utf8, size, scan);
    qsizetype from = utf8 ? Utf8Bom.size() : 0;
    for (;;) {
        qsizetype whole = held; // the lines up to the last line break are complete
        if (left > 0) {
            while (whole > from && !IsBreak(buffer[whole - 1])) {
                --whole;
            }
            if (whole == from) {
                buffer.resize(buffer.size() * 2); // a line longer than the piece
                fill();
                continue;
            }
        }
        AddValueLines(buffer.constData(), whole, from, scan);
        if (left == 0) {
            break;
        }
        std::memmove(buffer.data(), buffer.constData() + whole, size_t(held - whole));
        held -= whole;
        from = 0;
        fill();
    }
    FinishValues(scan);
}

void IniFile::Parse(QByteArray data) {
    Parse(std::move(data), m_keep == Keep::WholeFile);
}

void IniFile::Parse(QByteArray data, bool whole) {
    m_utf16 = data.startsWith(Utf16LeBom);
    if (m_utf16) {
        // Kept in memory as UTF-8 with its mark, the form the rest of the reader and writer know; written back
        // as UTF-16 again when written.
        QStringDecoder utf16(QStringDecoder::Utf16LE);
        data = Utf8Bom + QString(utf16.decode(QByteArrayView(data).sliced(Utf16LeBom.size()))).toUtf8();
    }
    if (whole) {
        Index(std::move(data));
    } else {
        IndexValues(data);
    }
}

QByteArray IniFile::ToFileEncoding(QByteArrayView text) const {
    if (!m_utf16) {
        return text.toByteArray();
    }
    const QString unicode = QString::fromUtf8(text);
    return QByteArray(reinterpret_cast<const char*>(unicode.utf16()), unicode.size() * 2);
}

namespace {

// Walks the lines of parsed-form INI text as the Windows profile functions see them. For a section head it calls
// head(nameStart, nameEnd, lineEnd); for a key line of a section, key(start, equals, lineEnd, number), where equals
// is the '=' that ends the key and number the key's plain decimal value or -1; after every non-blank line of a
// section, line(lineEnd).
// inSection tells whether a section head came before: text may be walked a piece of whole lines at a time.
template <typename Head, typename Key, typename Line>
void ScanLines(const char* d, qsizetype size, qsizetype pos, bool& inSection, Head&& head, Key&& key, Line&& line) {
    while (pos < size) {
        const qsizetype lineEnd = FindBreak(d + pos, d + size) - d;
        qsizetype start = pos;
        while (start < lineEnd && IsBlank(d[start])) {
            ++start;
        }
        if (start < lineEnd) {
            if (d[start] == '[') {
                // A head ends at its first ']', or at the end of the line when the bracket is missing.
                const char* close = static_cast<const char*>(std::memchr(d + start, ']', size_t(lineEnd - start)));
                qsizetype nameStart = start + 1;
                qsizetype nameEnd = close != nullptr ? close - d : lineEnd;
                while (nameStart < nameEnd && IsBlank(d[nameStart])) {
                    ++nameStart;
                }
                while (nameEnd > nameStart && IsBlank(d[nameEnd - 1])) {
                    --nameEnd;
                }
                head(nameStart, nameEnd, lineEnd);
                inSection = true;
            } else if (inSection) {
                // Most keys are record numbers: digits, maybe blanks, then the '='. Those are read in the same look
                // that finds the '='.
                qsizetype digitsEnd = start;
                while (digitsEnd < lineEnd && d[digitsEnd] >= '0' && d[digitsEnd] <= '9') {
                    ++digitsEnd;
                }
                qsizetype p = digitsEnd;
                while (p < lineEnd && d[p] != '=' && IsBlank(d[p])) {
                    ++p;
                }
                if (p < lineEnd && d[p] == '=') {
                    int number = -1;
                    if (!PlainNumber(QByteArrayView(d + start, digitsEnd - start), number)) {
                        number = -1;
                    }
                    key(start, p, lineEnd, number);
                } else if (p < lineEnd) {
                    if (const void* equals = std::memchr(d + p, '=', size_t(lineEnd - p)); equals != nullptr) {
                        key(start, static_cast<const char*>(equals) - d, lineEnd, -1);
                    }
                }
            }
            if (inSection) {
                line(lineEnd);
            }
        }
        pos = lineEnd;
        while (pos < size && IsBreak(d[pos])) {
            ++pos;
        }
    }
}

// A key line's value: what follows its '=' up to the end of the line, without blanks around it.
QByteArrayView TrimmedValue(const char* p, const char* lineEnd) {
    while (p < lineEnd && IsBlank(*p)) {
        ++p;
    }
    while (lineEnd > p && IsBlank(lineEnd[-1])) {
        --lineEnd;
    }
    return QByteArrayView(p, lineEnd - p);
}

// What a reader gets of a trimmed value: without the quotes around it, and cut to the longest value a reader takes
// (a UTF-8 value is cut by characters once decoded).
QByteArrayView ReaderValue(QByteArrayView value, bool utf8) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
    }
    if (!utf8 && value.size() > IniFile::MaxValueLength) {
        value.truncate(IniFile::MaxValueLength);
    }
    return value;
}

} // namespace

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

void IniFile::IndexValues(const QByteArray& data) {
    ValueScan scan;
    StartValues(data.startsWith(Utf8Bom), data.size(), scan);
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
            const std::size_t expected = m_numbered.empty() ? 0 : m_numbered.back().lengths.size();
            const QByteArray name = Folded(QByteArrayView(d + nameStart, nameEnd - nameStart));
            if (!m_sectionIndex.contains(name)) {
                m_sectionIndex.insert(name, int(m_numbered.size()));
            }
            NumberedSection& section = m_numbered.emplace_back();
            section.lengths.reserve(expected);
            section.groupAt.reserve(expected / NumberedSection::GroupSize + 1);
            scan.inOrder = true;
        },
        [&](qsizetype, qsizetype equals, qsizetype lineEnd, int number) {
            if (number < 0) {
                return;
            }
            const QByteArrayView value = ReaderValue(TrimmedValue(d + equals + 1, d + lineEnd), m_utf8);
            NumberedSection& section = m_numbered.back();
            const auto index = static_cast<std::uint32_t>(section.lengths.size());
            if (index % NumberedSection::GroupSize == 0) {
                section.groupAt.push_back(static_cast<std::uint32_t>(scan.used));
            }
            if (value.size() < NumberedSection::LongLength) {
                section.lengths.push_back(static_cast<std::uint8_t>(value.size()));
            } else {
                section.lengths.push_back(NumberedSection::LongLength);
                section.longLengths.emplace_back(index, static_cast<std::uint32_t>(value.size()));
            }
            if (value.size() > m_values.size() - scan.used) {
                m_values.resize(std::max(2 * m_values.size(), scan.used + value.size()));
                scan.values = m_values.data();
            }
            std::memcpy(scan.values + scan.used, value.data(), std::size_t(value.size()));
            scan.used += value.size();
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
    const QByteArray data = std::move(m_data);
    IndexValues(data);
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

std::optional<QByteArrayView> IniFile::RawView(int section, int number) const {
    if (section < 0 || section >= SectionCount()) {
        return std::nullopt;
    }
    if (m_valuesOnly) {
        return NumberedValue(m_numbered[std::size_t(section)], number);
    }
    const Entry* entry = Find(m_sections[std::size_t(section)], number);
    return entry == nullptr ? std::nullopt : std::optional<QByteArrayView>(RawValue(*entry));
}

namespace {

// The value index that holds `number`, or false.
template <typename Runs>
bool ValueIndexOf(const Runs& runs, int number, std::uint32_t& index) {
    auto run = std::upper_bound(runs.begin(), runs.end(), number,
                                [](int n, const auto& candidate) { return n < candidate.first; });
    if (run == runs.begin()) {
        return false;
    }
    --run;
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

QString IniFile::Decode(QByteArrayView bytes) const {
    bool ascii = true;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    QString text;
    if (ascii) {
        text = QString::fromLatin1(bytes);
    } else if (m_utf8) {
        text = QString::fromUtf8(bytes);
    } else {
        text = m_decoder.decode(bytes);
        m_decoder.resetState();
    }
    if (text.size() > MaxValueLength) {
        qsizetype keep = MaxValueLength;
        if (text.at(keep - 1).isHighSurrogate()) {
            --keep;
        }
        text.truncate(keep);
    }
    return text;
}

bool IniFile::HasSection(QByteArrayView section) const {
    return SectionOf(section) != nullptr;
}

std::optional<QByteArrayView> IniFile::RawOf(QByteArrayView section, QByteArrayView key) const {
    if (m_valuesOnly) {
        int number = 0;
        return PlainNumber(key, number) ? RawView(FindSection(section), number) : std::nullopt;
    }
    const Section* s = SectionOf(section);
    const Entry* entry = s == nullptr ? nullptr : Find(*s, key);
    return entry == nullptr ? std::nullopt : std::optional<QByteArrayView>(RawValue(*entry));
}

bool IniFile::HasKey(QByteArrayView section, QByteArrayView key) const {
    return RawOf(section, key).has_value();
}

std::optional<QString> IniFile::Value(QByteArrayView section, QByteArrayView key) const {
    const std::optional<QByteArrayView> raw = RawOf(section, key);
    if (!raw) {
        return std::nullopt;
    }
    return Decode(*raw);
}

QString IniFile::ReadString(QByteArrayView section, QByteArrayView key, const QString& defaultValue) const {
    return Value(section, key).value_or(defaultValue);
}

int IniFile::ReadInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const {
    const std::optional<QByteArrayView> raw = RawOf(section, key);
    if (!raw) {
        return defaultValue;
    }
    return ParseRtlInteger(*raw).value_or(defaultValue);
}

bool IniFile::ReadBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::optional<QString> IniFile::Value(int section, int number) const {
    const std::optional<QByteArrayView> raw = RawView(section, number);
    if (!raw) {
        return std::nullopt;
    }
    return Decode(*raw);
}

int IniFile::ReadInteger(int section, int number, int defaultValue) const {
    const std::optional<QByteArrayView> raw = RawView(section, number);
    if (!raw) {
        return defaultValue;
    }
    return ParseRtlInteger(*raw).value_or(defaultValue);
}

std::optional<QByteArray> IniFile::RawText(int section, int number) const {
    const std::optional<QByteArrayView> raw = RawView(section, number);
    if (!raw) {
        return std::nullopt;
    }
    if (m_utf8 && raw->size() > MaxValueLength) {
        return Decode(*raw).toUtf8(); // cut by characters, not bytes
    }
    return raw->toByteArray();
}

void IniFile::RawViews(int section, std::span<const int> numbers, std::span<std::optional<QByteArrayView>> out) const {
    if (section < 0 || section >= SectionCount()) {
        std::fill(out.begin(), out.end(), std::nullopt);
        return;
    }
    if (m_valuesOnly) {
        NumberedViews(m_numbered[std::size_t(section)], numbers, out);
        return;
    }
    const Section& s = m_sections[std::size_t(section)];
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Entry* entry = Find(s, numbers[i]);
        out[i] = entry == nullptr ? std::nullopt : std::optional<QByteArrayView>(RawValue(*entry));
    }
}

namespace {

// Windows-1251 bytes from 0x80 up as UTF-8, taken from the decoder itself so both ways read a byte alike.
struct Cp1251Table {
    std::array<std::array<char, 4>, 128> bytes{}; // UTF-8 bytes, then zeros
    std::array<std::uint8_t, 128> lengths{};
    Cp1251Table() {
        QStringDecoder decoder("windows-1251");
        for (int i = 0; i < 128; ++i) {
            const char byte = char(0x80 + i);
            const QByteArray utf8 = QString(decoder.decode(QByteArrayView(&byte, 1))).toUtf8();
            decoder.resetState();
            lengths[std::size_t(i)] = std::uint8_t(std::min<qsizetype>(utf8.size(), 4));
            std::copy_n(utf8.constData(), lengths[std::size_t(i)], bytes[std::size_t(i)].begin());
        }
    }
};

} // namespace

void IniFile::AppendUtf8(QByteArrayView raw, std::string& out) const {
    const char* p = raw.data();
    const char* end = p + raw.size();
    const char* ascii = p;
    while (ascii < end && static_cast<unsigned char>(*ascii) < 0x80) {
        ++ascii;
    }
    if (ascii == end && raw.size() <= MaxValueLength) {
        out.append(raw.data(), std::size_t(raw.size()));
        return;
    }
    if (m_utf8 || raw.size() > MaxValueLength) {
        const QByteArray utf8 = Decode(raw).toUtf8(); // checked and cut by characters
        out.append(utf8.constData(), std::size_t(utf8.size()));
        return;
    }
    static const Cp1251Table table;
    out.append(p, std::size_t(ascii - p));
    for (p = ascii; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.append(table.bytes[c - 0x80].data(), table.lengths[c - 0x80]);
        }
    }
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

std::vector<int> IniFile::NumberKeys(int section) const {
    std::vector<int> numbers;
    if (section < 0 || section >= SectionCount()) {
        return numbers;
    }
    if (m_valuesOnly) {
        for (const NumberedSection::Run& run : m_numbered[std::size_t(section)].runs) {
            for (std::uint32_t i = 0; i < run.count; ++i) {
                numbers.push_back(run.first + int(i));
            }
        }
        return numbers;
    }
    const Section& s = m_sections[std::size_t(section)];
    if (!s.byNumber.empty()) {
        for (std::size_t n = 0; n < s.byNumber.size(); ++n) {
            if (s.byNumber[n] != 0) {
                numbers.push_back(static_cast<int>(n));
            }
        }
        return numbers;
    }
    for (const Entry& entry : s.entries) {
        int number = 0;
        if (KeyNumber(entry, number)) {
            numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

QByteArray IniFile::Encode(QStringView text) const {
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return text.toLatin1(); // the same bytes in Windows-1251 and UTF-8
    }
    QByteArray bytes;
    bool ok = true;
    if (m_utf8) {
        bytes = text.toUtf8();
        ok = QString::fromUtf8(bytes) == text;
    } else {
        QStringEncoder encoder("windows-1251");
        bytes = encoder.encode(text);
        ok = !encoder.hasError() && Decode(bytes) == text;
    }
    if (ok) {
        return bytes;
    }
    // Name every character that does not survive the round trip.
    QStringList bad;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString one = text.mid(i, length).toString();
        bool survives = false;
        if (m_utf8) {
            survives = QString::fromUtf8(one.toUtf8()) == one;
        } else {
            QStringEncoder encoder("windows-1251");
            const QByteArray encoded = encoder.encode(one);
            survives = !encoder.hasError() && Decode(encoded) == one;
        }
        if (!survives) {
            const char32_t code = length == 2 ? QChar::surrogateToUcs4(one.at(0), one.at(1)) : one.at(0).unicode();
            const QString shown = (length == 1 && one.at(0).isSurrogate()) ? QString() : one;
            const QString name =
                QStringLiteral("\"%1\" (U+%2)")
                    .arg(shown,
                         QString::number(static_cast<uint>(code), 16).toUpper().rightJustified(4, QLatin1Char('0')));
            if (!bad.contains(name)) {
                bad.append(name);
            }
        }
        i += length;
    }
    throw NabrixError(QStringLiteral("The text cannot be stored in %1, whose Windows-1251 encoding has no %2.")
                          .arg(QDir::toNativeSeparators(QFileInfo(m_path).fileName()), bad.join(QLatin1String(", "))));
}

QByteArray IniFile::DescribeParse() const {
    QByteArray out;
    if (m_valuesOnly) {
        for (int section = 0; section < SectionCount(); ++section) {
            out += "section " + QByteArray::number(section) + '\n';
            for (const int number : NumberKeys(section)) {
                out += QByteArray::number(number) + " = " + RawView(section, number)->toByteArray() + '\n';
            }
        }
        return out;
    }
    const char* d = m_data.constData();
    for (const Section& section : m_sections) {
        out += '[' + QByteArray(d + section.nameOffset, section.nameLength) + "] head " +
               QByteArray::number(section.headEnd) + " insert " + QByteArray::number(section.insertAt) + '\n';
        for (const Entry& entry : section.entries) {
            const Line line = LineOf(entry);
            const QByteArrayView key(d + line.keyOffset, line.keyLength);
            const Entry* found = Find(section, key);
            out += key.toByteArray() + " = " + QByteArray(d + line.valueOffset, line.valueLength) + " @" +
                   QByteArray::number(entry.keyOffset) + (found == &entry ? " first" : " shadowed") + '\n';
        }
    }
    return out;
}
