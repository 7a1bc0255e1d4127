/*
 * Reads an INI-style file into memory and answers lookups by section and key, or by section index
 * and key number. A file is loaded in one of two ways. Whole, it is indexed into sections and
 * entries with byte offsets into m_data. Values-only, just the numbered values are kept, read
 * piece by piece. Each load records a disk signature of size, modification time, inode and device.
 * RefreshIfChanged and RefreshWhole compare it and reload only when needed, and a generation
 * counter moves on every reload. Values are held as Windows-1251, UTF-8, or UTF-16 turned into
 * UTF-8, and decoded or encoded to match.
 */
#include "inifile.h"

#include "iniindex.h"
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

// Parses an entire text as a 32-bit integer and returns nullopt unless every character after
// leading spaces is used. It accepts an optional sign, then decimal digits, or hex after "$", "x",
// "X" or "0x". Trailing spaces are not skipped.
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
            // Refuses a ninth significant hex digit before it would overflow; leading zeros never
            // trip this, since value stays 0.
            if (value > 0x0FFFFFFFu) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        // Negative hex wraps in 32 bits: "-$1" and "$FFFFFFFF" both give -1.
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
        // 2147483648 is let through so "-2147483648" reaches the smallest int; the positive case
        // is capped below.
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

// The Windows-1251 decoder is checked once here, so later decodes can rely on it; with
// FirstRead::Now the file is loaded at once.
IniFile::IniFile(QString path, Keep keep, FirstRead first)
    : m_path(std::move(path)), m_keep(keep), m_decoder("windows-1251") {
    if (!m_decoder.isValid()) {
        throw NabrixError(QStringLiteral("This Qt cannot convert Windows-1251 text."));
    }
    if (first == FirstRead::Now) {
        RefreshIfChanged();
    }
}

// A failed stat, such as for a missing file, returns the default Signature untouched. The
// modification time is kept in nanoseconds, so two writes within one second still differ.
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

// Moves another object's parse into this one by swapping, without reading the file again. The new
// generation exceeds both old ones, so a Rendered prepared by either is refused here. The donor
// gets a signature that matches no file and a new generation, so its next refresh reads the file
// again.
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
    // A zero generation is treated as never loaded, so the file is read even when the signatures
    // match.
    if (signature == m_signature && m_generation > 0) {
        if (m_keep == Keep::NumberedValues && !m_valuesOnly) {
            KeepValuesOnly(); // read whole for a write that was not made
        }
        return false;
    }
    // Only Keep::WholeFile loads the whole file here; other modes keep just the values.
    LoadFromDisk(signature, m_keep == Keep::WholeFile);
    return true;
}

// Writes need the whole parse, so a values-only copy is reloaded whole even when the file has not
// changed.
void IniFile::RefreshWhole() {
    const Signature signature = Stat(m_path);
    if (signature == m_signature && m_generation > 0 && !m_valuesOnly) {
        return;
    }
    LoadFromDisk(signature, true);
}

void IniFile::Forget() {
    m_data = QByteArray();
    m_sections.clear();
    m_values = QByteArray();
    m_numbered.clear();
    m_sectionIndex.clear();
    m_signature = Signature{};
    m_signature.size = -1;
    ++m_generation;
}

// A missing file parses as empty and keeps the missing file's signature, so its later appearance
// counts as a change.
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
    Forget();
    if (!whole) {
        ReadValues(fd, qsizetype(st.st_size), cannotRead);
        m_signature = read;
        return;
    }
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    // A file that shrank after fstat yields fewer bytes, and the copy is cut to what was read.
    data.truncate(ReadFully(fd, data.data(), data.size(), -1, cannotRead));
    Parse(std::move(data), whole);
    m_signature = read;
}

// Reads the file in pieces of up to 1 MiB. Only complete lines go to AddValueLines; the unfinished
// tail is carried to the front of the buffer for the next piece. A UTF-16 file is read whole
// instead and parsed as one text, since it must be converted as a whole.
void IniFile::ReadValues(int fd, qsizetype size, const QString& cannotRead) {
    // A piece of the file at a time, so only the values are ever held, never the whole file beside them. As with a
    // whole read, what the file had when it was opened is read, and no more.
    QByteArray buffer(std::min<qsizetype>(size, qsizetype(1) << 20) + 1, Qt::Uninitialized);
    qsizetype held = 0;
    qsizetype left = size;
    // Fills the buffer's free space, never reading past the size seen at open.
    const auto fill = [&] {
        const qsizetype want = std::min(buffer.size() - held, left);
        const qsizetype got = ReadFully(fd, buffer.data() + held, want, -1, cannotRead);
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
        // At the file's end the final line counts as complete even without a break.
        if (left > 0) {
            while (whole > from && !IsBreak(buffer[whole - 1])) {
                --whole;
            }
            // No line break in the piece: the buffer doubles until a whole line fits. For example,
            // a 3 MiB line under a 1 MiB piece grows it to about 2, then about 4 MiB.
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
        // The partial line at the end moves to the front; the byte order mark is skipped only in
        // the first piece.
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

// For UTF-16 files, the UTF-8 text becomes the QString's UTF-16 code units copied as raw bytes,
// two per unit; otherwise the bytes are returned unchanged.
QByteArray IniFile::ToFileEncoding(QByteArrayView text) const {
    if (!m_utf16) {
        return text.toByteArray();
    }
    const QString unicode = QString::fromUtf8(text);
    return QByteArray(reinterpret_cast<const char*>(unicode.utf16()), unicode.size() * 2);
}

// An out-of-range section or an absent number gives nullopt. Values-only copies are looked up in
// m_numbered, whole ones through the section's index.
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

// Pure ASCII is taken as Latin-1, which matches both encodings byte for byte; otherwise the file's
// encoding decides. The decoder is reset after each use so no state carries into the next value.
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
    // Results are cut to MaxValueLength UTF-16 units, one fewer if the cut would leave a high
    // surrogate without its pair.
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

// In a values-only copy only keys that PlainNumber accepts can be found, by number; any other key
// gives nullopt.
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

// Any nonzero integer reads as true; text that does not parse, such as "yes", gives the default.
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
    return ReaderBytes(*raw);
}

// In UTF-8 files an overlong value goes through Decode so the cut falls on a character boundary;
// other values are returned as stored.
QByteArray IniFile::ReaderBytes(QByteArrayView raw) const {
    if (m_utf8 && raw.size() > MaxValueLength) {
        return Decode(raw).toUtf8(); // cut by characters, not bytes
    }
    return raw.toByteArray();
}

// Fills out[i] for numbers[i]; out's size sets how many are looked up, so numbers must be at least
// as long.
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
    // lengths[i] counts the valid bytes in bytes[i], at most 4.
    std::array<std::uint8_t, 128> lengths{};
    // Each byte is decoded alone and the decoder is reset after it, so every entry stands on its
    // own.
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

// Appends a raw value to out as UTF-8. A short pure-ASCII value is copied as is. UTF-8 values and
// overlong ones go through Decode, which checks and cuts them. A Windows-1251 value within
// MaxValueLength bytes is mapped byte by byte through the table; each byte is one character, so no
// cut is needed.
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
    // Built once on first use, from the same codec that Decode uses.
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

// Returns the section's numbered keys, each once; an out-of-range section gives an empty list.
// From byNumber they come out ascending. Without it the entries are scanned, sorted and made
// unique, so a duplicate key appears once.
std::vector<int> IniFile::NumberKeys(int section) const {
    std::vector<int> numbers;
    if (section < 0 || section >= SectionCount()) {
        return numbers;
    }
    if (m_valuesOnly) {
        // In a values-only copy each run stands for count consecutive numbers starting at first.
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

// Turns text into the file's encoding and checks that it decodes back to the same text. On failure
// it throws NabrixError naming each distinct character that does not survive.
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
        // A lone surrogate does not come back from UTF-8 unchanged, so it fails this check.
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
        // A high surrogate with a following unit is tested as one pair.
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
            // A lone surrogate is named by its code alone, with empty quotes; a character such as
            // 中 would be named "中" (U+4E2D).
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

// Dumps the parse as text. A values-only copy gives each section's numbers and raw values.
// Otherwise each section's name appears with its head and insert offsets, and each entry with its
// key, value and key offset. Each entry is also marked by whether Find returns it or an earlier
// duplicate shadows it.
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

// Reads until want bytes are in or the end of file is reached, and returns how many bytes came; an
// error other than EINTR throws NabrixError. A negative offset reads from the descriptor's current
// position. Otherwise pread reads at offset plus what is already filled and leaves that position
// alone.
qsizetype inisyntax::ReadFully(int fd, char* into, qsizetype want, qint64 offset, const QString& cannotRead) {
    qsizetype filled = 0;
    while (filled < want) {
        const std::size_t size = std::size_t(want - filled);
        const ssize_t got =
            offset < 0 ? ::read(fd, into + filled, size) : ::pread(fd, into + filled, size, off_t(offset + filled));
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
