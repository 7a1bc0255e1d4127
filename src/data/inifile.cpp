#include "inifile.h"

#include "nabrixerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

constexpr bool IsBreak(char c) {
    return c == '\r' || c == '\n';
}

constexpr char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool EqualsFolded(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

std::uint32_t HashFolded(QByteArrayView text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(Fold(c));
        hash *= 16777619u;
    }
    return hash;
}

QByteArray Folded(QByteArrayView text) {
    QByteArray result(text.data(), text.size());
    for (char& c : result) {
        c = Fold(c);
    }
    return result;
}

// A key written in plain decimal (no sign, no leading zero) that fits an int.
bool PlainNumber(QByteArrayView key, int& number) {
    if (key.isEmpty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) {
        return false;
    }
    std::int64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int>::max()) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

qsizetype AfterOneBreak(const QByteArray& data, qsizetype lineEnd) {
    if (lineEnd < data.size() && data[lineEnd] == '\r') {
        return (lineEnd + 1 < data.size() && data[lineEnd + 1] == '\n') ? lineEnd + 2 : lineEnd + 1;
    }
    if (lineEnd < data.size() && data[lineEnd] == '\n') {
        return lineEnd + 1;
    }
    return lineEnd;
}

std::uint32_t HashCapacity(std::size_t count) {
    std::uint32_t capacity = 8;
    while (capacity < count + count / 3 + 1) {
        capacity *= 2;
    }
    return capacity;
}

QString UnableToWrite(const QString& path) {
    return QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

const QByteArray Utf8Bom("\xEF\xBB\xBF");

} // namespace

std::optional<int> ParseRtlInteger(QByteArrayView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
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

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    WriteFileAtomically(path, bytes, UnableToWrite(path), UnableToWrite(path));
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes, const QString& cannotCreate,
                         const QString& cannotWrite) {
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists()) {
        target = info.canonicalFilePath(); // replace what the link points at, not the link
    }
    const QFileInfo targetInfo(target);
    const QString dir = targetInfo.absolutePath();
    if (!QDir().mkpath(dir)) {
        throw NabrixError(cannotCreate);
    }
    QByteArray tempName =
        QFile::encodeName(dir + QLatin1String("/.") + targetInfo.fileName() + QLatin1String(".XXXXXX"));
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        throw NabrixError(cannotCreate);
    }
    bool ok = true;
    struct stat old {};
    const QByteArray targetName = QFile::encodeName(target);
    if (::stat(targetName.constData(), &old) == 0) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (ok && left > 0) {
        const ssize_t written = ::write(fd, p, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ok = false;
            break;
        }
        p += written;
        left -= written;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempName.constData(), targetName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        throw NabrixError(cannotWrite);
    }
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd); // makes the rename itself durable
        ::close(dirFd);
    }
}

IniFile::IniFile(QString path) : m_path(std::move(path)), m_decoder("windows-1251") {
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

bool IniFile::RefreshIfChanged() {
    const Signature signature = Stat(m_path);
    if (signature == m_signature && m_generation > 0) {
        return false;
    }
    LoadFromDisk(signature);
    return true;
}

void IniFile::LoadFromDisk(const Signature& signature) {
    if (!signature.exists) {
        Parse(QByteArray());
        m_signature = signature;
        return;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw NabrixError(QStringLiteral("Cannot read %1").arg(QDir::toNativeSeparators(m_path)));
    }
    // The signature of what was really read, even if the file changes meanwhile.
    struct stat st {};
    Signature read = signature;
    if (::fstat(file.handle(), &st) == 0) {
        read.size = st.st_size;
        read.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        read.inode = st.st_ino;
        read.device = st.st_dev;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw NabrixError(QStringLiteral("Cannot read %1").arg(QDir::toNativeSeparators(m_path)));
    }
    Parse(std::move(data));
    m_signature = read;
}

void IniFile::Parse(QByteArray data) {
    m_data = std::move(data);
    m_data.squeeze();
    m_sections.clear();
    m_sectionIndex.clear();
    m_utf8 = m_data.startsWith(Utf8Bom);
    ++m_generation;

    const char* d = m_data.constData();
    const qsizetype size = m_data.size();
    qsizetype pos = m_utf8 ? Utf8Bom.size() : 0;
    Section* current = nullptr;
    while (pos < size) {
        qsizetype lineEnd = pos;
        while (lineEnd < size && !IsBreak(d[lineEnd])) {
            ++lineEnd;
        }
        qsizetype start = pos;
        while (start < lineEnd && IsBlank(d[start])) {
            ++start;
        }
        if (start < lineEnd) {
            bool head = false;
            if (d[start] == '[') {
                qsizetype close = lineEnd - 1;
                while (close > start && d[close] != ']') {
                    --close;
                }
                if (close > start) {
                    head = true;
                    qsizetype nameStart = start + 1;
                    qsizetype nameEnd = close;
                    while (nameStart < nameEnd && IsBlank(d[nameStart])) {
                        ++nameStart;
                    }
                    while (nameEnd > nameStart && IsBlank(d[nameEnd - 1])) {
                        --nameEnd;
                    }
                    Section& section = m_sections.emplace_back();
                    section.nameOffset = static_cast<std::uint32_t>(nameStart);
                    section.nameLength = static_cast<std::uint32_t>(nameEnd - nameStart);
                    section.headEnd = static_cast<std::uint32_t>(lineEnd);
                    current = &section;
                }
            }
            if (!head && current != nullptr) {
                const char* eq = static_cast<const char*>(std::memchr(d + start, '=', size_t(lineEnd - start)));
                if (eq != nullptr) {
                    const qsizetype equals = eq - d;
                    qsizetype keyEnd = equals;
                    while (keyEnd > start && IsBlank(d[keyEnd - 1])) {
                        --keyEnd;
                    }
                    qsizetype valueStart = equals + 1;
                    while (valueStart < lineEnd && IsBlank(d[valueStart])) {
                        ++valueStart;
                    }
                    qsizetype valueEnd = lineEnd;
                    while (valueEnd > valueStart && IsBlank(d[valueEnd - 1])) {
                        --valueEnd;
                    }
                    current->entries.push_back(
                        {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(keyEnd - start),
                         static_cast<std::uint32_t>(valueStart), static_cast<std::uint32_t>(valueEnd - valueStart)});
                }
            }
            if (current != nullptr) {
                current->insertAt = static_cast<std::uint32_t>(AfterOneBreak(m_data, lineEnd));
            }
        }
        pos = lineEnd;
        while (pos < size && IsBreak(d[pos])) {
            ++pos;
        }
    }

    for (int i = 0; i < static_cast<int>(m_sections.size()); ++i) {
        Section& section = m_sections[std::size_t(i)];
        section.entries.shrink_to_fit();
        BuildIndex(section);
        const QByteArray name = Folded(QByteArrayView(d + section.nameOffset, section.nameLength));
        if (!m_sectionIndex.contains(name)) {
            m_sectionIndex.insert(name, i);
        }
    }
}

void IniFile::BuildIndex(Section& section) const {
    const char* d = m_data.constData();
    const std::size_t count = section.entries.size();
    std::size_t numbers = 0;
    int highest = -1;
    for (const Entry& entry : section.entries) {
        int number = 0;
        if (PlainNumber(QByteArrayView(d + entry.keyOffset, entry.keyLength), number)) {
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
        const Entry& entry = section.entries[i];
        const QByteArrayView key(d + entry.keyOffset, entry.keyLength);
        int number = 0;
        if (dense && PlainNumber(key, number)) {
            if (section.byNumber[std::size_t(number)] == 0) {
                section.byNumber[std::size_t(number)] = i + 1;
            }
            continue;
        }
        std::uint32_t& slot = section.hash[SlotOf(section, key)];
        if (slot == 0) {
            slot = i + 1; // the first occurrence wins
        }
    }
}

std::uint32_t IniFile::SlotOf(const Section& section, QByteArrayView key) const {
    const char* d = m_data.constData();
    const std::uint32_t mask = std::uint32_t(section.hash.size() - 1);
    std::uint32_t slot = HashFolded(key) & mask;
    for (;;) {
        const std::uint32_t held = section.hash[slot];
        if (held == 0) {
            return slot;
        }
        const Entry& entry = section.entries[held - 1];
        if (EqualsFolded(QByteArrayView(d + entry.keyOffset, entry.keyLength), key)) {
            return slot;
        }
        slot = (slot + 1) & mask;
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

QByteArrayView IniFile::RawValue(const Entry& entry) const {
    QByteArrayView value(m_data.constData() + entry.valueOffset, entry.valueLength);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
    }
    if (!m_utf8 && value.size() > MaxValueLength) {
        value.truncate(MaxValueLength);
    }
    return value;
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

bool IniFile::HasKey(QByteArrayView section, QByteArrayView key) const {
    const Section* s = SectionOf(section);
    return s != nullptr && Find(*s, key) != nullptr;
}

std::optional<QString> IniFile::Value(QByteArrayView section, QByteArrayView key) const {
    const Section* s = SectionOf(section);
    const Entry* entry = s == nullptr ? nullptr : Find(*s, key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return Decode(RawValue(*entry));
}

QString IniFile::ReadString(QByteArrayView section, QByteArrayView key, const QString& defaultValue) const {
    return Value(section, key).value_or(defaultValue);
}

int IniFile::ReadInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const {
    const Section* s = SectionOf(section);
    const Entry* entry = s == nullptr ? nullptr : Find(*s, key);
    if (entry == nullptr) {
        return defaultValue;
    }
    return ParseRtlInteger(RawValue(*entry)).value_or(defaultValue);
}

bool IniFile::ReadBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

const IniFile::Entry* IniFile::EntryAt(int section, int number) const {
    if (section < 0 || section >= static_cast<int>(m_sections.size())) {
        return nullptr;
    }
    return Find(m_sections[std::size_t(section)], number);
}

std::optional<QString> IniFile::Value(int section, int number) const {
    const Entry* entry = EntryAt(section, number);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return Decode(RawValue(*entry));
}

int IniFile::ReadInteger(int section, int number, int defaultValue) const {
    const Entry* entry = EntryAt(section, number);
    if (entry == nullptr) {
        return defaultValue;
    }
    return ParseRtlInteger(RawValue(*entry)).value_or(defaultValue);
}

std::optional<QByteArray> IniFile::RawText(int section, int number) const {
    const Entry* entry = EntryAt(section, number);
    if (entry == nullptr) {
        return std::nullopt;
    }
    const QByteArrayView raw = RawValue(*entry);
    if (m_utf8 && raw.size() > MaxValueLength) {
        return Decode(raw).toUtf8(); // cut by characters, not bytes
    }
    return raw.toByteArray();
}

std::vector<int> IniFile::NumberKeys(int section) const {
    std::vector<int> numbers;
    if (section < 0 || section >= static_cast<int>(m_sections.size())) {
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
        if (PlainNumber(QByteArrayView(m_data.constData() + entry.keyOffset, entry.keyLength), number)) {
            numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

QByteArray IniFile::Encode(const QString& text) const {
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
        const QString one = text.mid(i, length);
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

void IniFile::Batch::Add(QByteArrayView section, QByteArrayView key, std::optional<QString> value) {
    if (section.isEmpty() || section.contains('\r') || section.contains('\n') || key.isEmpty() || key.contains('=') ||
        key.contains('\r') || key.contains('\n') || IsBlank(key.front()) || IsBlank(key.back()) || key.front() == '[') {
        throw NabrixError(QStringLiteral("Invalid key \"%1\" in section \"%2\"")
                              .arg(QString::fromLatin1(key), QString::fromLatin1(section)));
    }
    int id = 0;
    while (id < int(m_sections.size()) && !EqualsFolded(m_sections[std::size_t(id)], section)) {
        ++id;
    }
    if (id == int(m_sections.size())) {
        m_sections.push_back(section.toByteArray());
    }
    int number = -1;
    if (PlainNumber(key, number)) {
        m_ops.push_back({id, number, QByteArray(), std::move(value)});
    } else {
        m_ops.push_back({id, -1, key.toByteArray(), std::move(value)});
    }
}

void IniFile::Batch::WriteString(QByteArrayView section, QByteArrayView key, const QString& value) {
    Add(section, key, value);
}

void IniFile::Batch::WriteInteger(QByteArrayView section, QByteArrayView key, int value) {
    Add(section, key, QString::number(value));
}

void IniFile::Batch::WriteBool(QByteArrayView section, QByteArrayView key, bool value) {
    Add(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::Batch::EraseKey(QByteArrayView section, QByteArrayView key) {
    Add(section, key, std::nullopt);
}

QByteArray IniFile::Render(const Batch& batch, Plan& plan) const {
    // The last operation on a key wins; keys and sections are added in the order first named. Numbered keys,
    // the common case, are told apart by number alone.
    std::vector<const Batch::Op*> ops;
    ops.reserve(batch.m_ops.size());
    std::unordered_map<quint64, std::size_t> seenNumbers;
    seenNumbers.reserve(batch.m_ops.size());
    QHash<QByteArray, std::size_t> seenNames;
    for (const Batch::Op& op : batch.m_ops) {
        std::size_t* slot = nullptr;
        bool fresh = false;
        if (op.number >= 0) {
            const auto [it, inserted] =
                seenNumbers.try_emplace((quint64(quint32(op.section)) << 32) | quint32(op.number), ops.size());
            slot = &it->second;
            fresh = inserted;
        } else {
            const QByteArray id = QByteArray::number(op.section) + '\0' + Folded(op.key);
            auto it = seenNames.find(id);
            fresh = it == seenNames.end();
            if (fresh) {
                it = seenNames.insert(id, ops.size());
            }
            slot = &it.value();
        }
        if (fresh) {
            ops.push_back(&op);
        } else {
            ops[*slot] = &op;
        }
    }

    QByteArray lineBreak("\r\n");
    if (const qsizetype first = m_data.indexOf('\n'); first > 0 && m_data[first - 1] != '\r') {
        lineBreak = "\n"; // a file with bare line feeds keeps them
    }

    std::vector<Splice>& splices = plan.splices;
    splices.clear();
    std::vector<std::pair<QByteArray, QByteArray>> newSections; // name, lines
    std::vector<int> fileSection(batch.m_sections.size());      // batch section -> section of the file
    std::vector<int> newSectionOf(batch.m_sections.size(), -1); // batch section -> index in newSections
    for (std::size_t i = 0; i < batch.m_sections.size(); ++i) {
        fileSection[i] = FindSection(batch.m_sections[i]);
    }
    const char* d = m_data.constData();
    char numberBuffer[16];
    for (const Batch::Op* op : ops) {
        QByteArrayView key = op->key;
        if (op->number >= 0) {
            const auto written = std::to_chars(numberBuffer, numberBuffer + sizeof numberBuffer, op->number);
            key = QByteArrayView(numberBuffer, written.ptr - numberBuffer);
        }
        QByteArray encoded;
        if (op->value) {
            QString value = *op->value;
            // A line break in a value would start a new key or section.
            if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
                value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            }
            if (value.size() > MaxValueLength) {
                throw NabrixError(
                    QStringLiteral("A value of %1 characters is longer than the %2 that can be read back.")
                        .arg(value.size())
                        .arg(MaxValueLength));
            }
            encoded = Encode(value);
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
            if (!op->value) {
                continue;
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
            continue;
        }
        const Section& section = m_sections[std::size_t(sectionIndex)];
        const Entry* entry = op->number >= 0 ? Find(section, op->number) : Find(section, key);
        if (op->value) {
            Splice splice;
            splice.section = sectionIndex;
            if (entry != nullptr) {
                qsizetype lineEnd = entry->valueOffset + entry->valueLength;
                while (lineEnd < m_data.size() && !IsBreak(d[lineEnd])) {
                    ++lineEnd;
                }
                splice.kind = Splice::Replace;
                splice.entry = int(entry - section.entries.data());
                splice.pos = entry->valueOffset;
                splice.remove = lineEnd - entry->valueOffset;
                splice.insert = encoded;
                splice.valueAt = 0;
                splice.valueLength = encoded.size();
            } else {
                const qsizetype at = section.insertAt;
                const bool needsBreak = at == m_data.size() && at > 0 && !IsBreak(d[at - 1]);
                splice.kind = Splice::Insert;
                splice.pos = at;
                splice.insert = (needsBreak ? lineBreak : QByteArray()) + key.toByteArray() + '=' + encoded +
                                (needsBreak ? QByteArray() : lineBreak);
                splice.keyAt = needsBreak ? lineBreak.size() : 0;
                splice.keyLength = key.size();
                splice.valueAt = splice.keyAt + key.size() + 1;
                splice.valueLength = encoded.size();
            }
            splices.push_back(std::move(splice));
        } else if (entry != nullptr) {
            // Erase every line of the key in this section, so no older duplicate comes back.
            for (std::size_t i = 0; i < section.entries.size(); ++i) {
                const Entry& candidate = section.entries[i];
                if (!EqualsFolded(QByteArrayView(d + candidate.keyOffset, candidate.keyLength), key)) {
                    continue;
                }
                qsizetype lineStart = candidate.keyOffset;
                while (lineStart > 0 && !IsBreak(d[lineStart - 1])) {
                    --lineStart;
                }
                qsizetype lineEnd = candidate.valueOffset + candidate.valueLength;
                while (lineEnd < m_data.size() && !IsBreak(d[lineEnd])) {
                    ++lineEnd;
                }
                Splice splice;
                splice.kind = Splice::Erase;
                splice.section = sectionIndex;
                splice.entry = int(i);
                splice.pos = lineStart;
                splice.remove = AfterOneBreak(m_data, lineEnd) - lineStart;
                splices.push_back(std::move(splice));
            }
        }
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
    for (const Splice& splice : splices) {
        result.append(d + cursor, splice.pos - cursor);
        result.append(splice.insert);
        cursor = splice.pos + splice.remove;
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
    const QByteArrayView key(m_data.constData() + entry.keyOffset, entry.keyLength);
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
        cumulative[i + 1] = cumulative[i] + splices[i].insert.size() - splices[i].remove;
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
            entry.valueOffset = std::uint32_t(entry.valueOffset + cumulative[j]);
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
        case Splice::Replace: {
            Entry& entry = section.entries[std::size_t(splice.entry)];
            entry.valueOffset = std::uint32_t(newPos + splice.valueAt);
            entry.valueLength = std::uint32_t(splice.valueLength);
            break;
        }
        case Splice::Insert:
            inserted[s].push_back(std::uint32_t(section.entries.size()));
            section.entries.push_back({std::uint32_t(newPos + splice.keyAt), std::uint32_t(splice.keyLength),
                                       std::uint32_t(newPos + splice.valueAt), std::uint32_t(splice.valueLength)});
            section.insertAt = std::uint32_t(newPos + splice.insert.size());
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
    QByteArray bytes = Render(batch, plan);
    if (bytes == m_data) {
        return; // nothing changes: leave the file (or its absence) alone
    }
    WriteFileAtomically(m_path, bytes);
    const Signature signature = Stat(m_path);
    if (plan.newSections || m_sections.empty()) {
        Parse(std::move(bytes));
    } else {
        ApplyPlan(std::move(bytes), plan);
    }
    m_signature = signature;
}

QByteArray IniFile::DescribeParse() const {
    QByteArray out;
    const char* d = m_data.constData();
    for (const Section& section : m_sections) {
        out += '[' + QByteArray(d + section.nameOffset, section.nameLength) + "] head " +
               QByteArray::number(section.headEnd) + " insert " + QByteArray::number(section.insertAt) + '\n';
        for (const Entry& entry : section.entries) {
            const QByteArrayView key(d + entry.keyOffset, entry.keyLength);
            const Entry* found = Find(section, key);
            out += QByteArray(d + entry.keyOffset, entry.keyLength) + " = " +
                   QByteArray(d + entry.valueOffset, entry.valueLength) + " @" + QByteArray::number(entry.keyOffset) +
                   (found == &entry ? " first" : " shadowed") + '\n';
        }
    }
    return out;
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
