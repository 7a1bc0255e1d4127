/*
 * Reads and writes ban records in banlist.dat, where each field is a section and a record's number
 * is its key in every section, with the counter of handed-out numbers in settings.ini. Sections
 * are found through SectionOf, cached per file generation; reads come one record at a time or as
 * blocks of raw values in a RecordBlock. Each write takes a FolderLock through LockForWrite unless
 * WhileLocked already holds one. An append rereads the file under the lock, numbers new records
 * above the counter and the highest nickname key, raises the counter, then writes all new lines at
 * once.
 */
#include "banstore.h"

#include "nabrixerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace {

// The fields an erase removes, the nickname among them, so the record stops being live. The reason
// flags, BAN_REASON and the id, stamp, match and uid lines are not among them and stay behind.
constexpr std::array<BanField, 15> ErasedFields = {
    BanField::Nickname,   BanField::Ip,        BanField::BanTime,   BanField::BanType,     BanField::BanHour,
    BanField::BanMinute,  BanField::BanDay,    BanField::BanMonth,  BanField::BanYear,     BanField::BanComment,
    BanField::BanEndHour, BanField::BanEndMin, BanField::BanEndDay, BanField::BanEndMonth, BanField::BanEndYear,
};

// The decimal text of a record number, its key in every section. The view points into this
// object's own buffer: it is good only while the object lives, and a copy would still point at the
// original's buffer.
struct NumberKey {
    char buffer[16];
    QByteArrayView view;
    explicit NumberKey(int number) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        view = QByteArrayView(buffer, result.ptr - buffer);
    }
};

QByteArrayView Key(BanField field) {
    return QByteArrayView(FieldKey(field));
}

// The fields a start, an end and the reasons are made of, read through `number(field)`.
template <typename Number>
BanTime StartFrom(const Number& number) {
    return {number(BanField::BanHour), number(BanField::BanMinute), number(BanField::BanDay),
            number(BanField::BanMonth), number(BanField::BanYear)};
}

template <typename Number>
BanTime EndFrom(const Number& number) {
    return {number(BanField::BanEndHour), number(BanField::BanEndMin), number(BanField::BanEndDay),
            number(BanField::BanEndMonth), number(BanField::BanEndYear)};
}

template <typename Number>
ReasonSet ReasonsFrom(const Number& number) {
    ReasonSet reasons;
    for (int i = 0; i < ReasonCount; ++i) {
        // Any nonzero stored number counts as set, not only 1.
        reasons.flags[std::size_t(i)] = number(ReasonField(static_cast<Reason>(i))) != 0;
    }
    return reasons;
}

// What an append reads of its records, a field at a time: from whole records...
class WholeRecords final {
public:
    // Owns the records it is given; `i` is a record's place in that vector, not its number.
    explicit WholeRecords(std::vector<BanRecord> records) : m_records(std::move(records)) {}
    std::size_t size() const { return m_records.size(); }
    // Only Nickname, Ip, BanType and BanComment are asked for; any other field reads the comment.
    const QString& Text(BanField field, std::size_t i) const {
        const BanRecord& r = m_records[i];
        return field == BanField::Nickname  ? r.nickname
               : field == BanField::Ip      ? r.ip
               : field == BanField::BanType ? r.type
                                            : r.comment;
    }
    int Minutes(std::size_t i) const { return m_records[i].minutes; }
    const BanTime& Start(std::size_t i) const { return m_records[i].start; }
    const BanTime& End(std::size_t i) const { return m_records[i].end; }
    const ReasonSet& Reasons(std::size_t i) const { return m_records[i].reasons; }
    bool Subnet(std::size_t i) const { return m_records[i].subnet; }
    const QString& SteamIdText(std::size_t i) const { return m_records[i].steamId; }
    IdMatch Match(std::size_t i) const { return m_records[i].match; }
    const QString& Uid(std::size_t i) const { return m_records[i].uid; }
    // Called once those two sections are written, to free their memory before the remaining lines
    // are built.
    void DropNamesAndAddresses() {
        for (BanRecord& record : m_records) {
            record.nickname = QString();
            record.ip = QString();
        }
    }
    void Clear() { m_records = std::vector<BanRecord>(); }

private:
    std::vector<BanRecord> m_records;
};

// ...or from records alike, whose shared fields are held once.
class AlikeColumns final {
public:
    // Every column is sized by the nicknames; steamIds may instead be empty, which gives each
    // record the shared id. Columns of any other length throw before anything is read.
    explicit AlikeColumns(AlikeRecords records) : m_records(std::move(records)), m_size(m_records.nicknames.size()) {
        if (m_records.ips.size() != m_size || m_records.reasons.size() != m_size ||
            m_records.subnets.size() != m_size ||
            (!m_records.steamIds.empty() && m_records.steamIds.size() != m_size)) {
            throw std::logic_error("AlikeRecords: the columns differ in length");
        }
    }
    std::size_t size() const { return m_size; }
    const QString& Text(BanField field, std::size_t i) const {
        return field == BanField::Nickname  ? m_records.nicknames[i]
               : field == BanField::Ip      ? m_records.ips[i]
               : field == BanField::BanType ? m_records.shared.type
                                            : m_records.shared.comment;
    }
    // Minutes, start, end, match and uid are shared by all records: the index is ignored.
    int Minutes(std::size_t) const { return m_records.shared.minutes; }
    const BanTime& Start(std::size_t) const { return m_records.shared.start; }
    const BanTime& End(std::size_t) const { return m_records.shared.end; }
    const ReasonSet& Reasons(std::size_t i) const { return m_records.reasons[i]; }
    // Any nonzero entry marks a subnet ban.
    bool Subnet(std::size_t i) const { return m_records.subnets[i] != 0; }
    const QString& SteamIdText(std::size_t i) const {
        return m_records.steamIds.empty() ? m_records.shared.steamId : m_records.steamIds[i];
    }
    IdMatch Match(std::size_t) const { return m_records.shared.match; }
    const QString& Uid(std::size_t) const { return m_records.shared.uid; }
    void DropNamesAndAddresses() {
        m_records.nicknames = std::vector<QString>();
        m_records.ips = std::vector<QString>();
    }
    void Clear() { m_records = AlikeRecords(); }

private:
    AlikeRecords m_records;
    std::size_t m_size;
};

} // namespace

// Returns the text unchanged when CheckText accepts it, leaving `*changed` untouched, so a caller
// that wants to know starts it at false. Otherwise it sets `*changed`, cuts the text to
// MaxTextLength and checks each character, a surrogate pair as one, putting '?' in place of any
// that CheckCharacters refuses.
QString BanStore::HoldableText(const QString& text, bool* changed) const {
    try {
        CheckText(text);
        return text;
    } catch (const NabrixError&) {
    }
    if (changed != nullptr) {
        *changed = true;
    }
    qsizetype keep = std::min(text.size(), qsizetype(MaxTextLength));
    if (keep > 0 && keep < text.size() && text.at(keep - 1).isHighSurrogate()) {
        --keep; // never half a character
    }
    QString held;
    for (qsizetype i = 0; i < keep;) {
        // A high surrogate with no partner inside `keep` is checked on its own.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < keep ? 2 : 1;
        const QStringView character = QStringView(text).mid(i, length);
        try {
            CheckCharacters(character);
            held += character;
        } catch (const NabrixError&) {
            held += QLatin1Char('?');
        }
        i += length;
    }
    return held;
}

// HeldOpen and HeldOpenFromTheWrite keep only numbered values of banlist.dat while the other uses
// keep the whole file; OneWalk and HeldOpenFromTheWrite leave the first read for later, the others
// read it now.
BanStore::BanStore(const QString& dataDir, Use use, LockWait& wait)
    : m_dataDir(dataDir), m_archivePath(QDir(dataDir).filePath(ArchiveName)), m_use(use),
      m_banList(QDir(dataDir).filePath(BanListName),
                use == Use::HeldOpen || use == Use::HeldOpenFromTheWrite ? IniFile::Keep::NumberedValues
                                                                         : IniFile::Keep::WholeFile,
                use == Use::OneWalk || use == Use::HeldOpenFromTheWrite ? IniFile::FirstRead::Later
                                                                        : IniFile::FirstRead::Now),
      m_settingsFile(QDir(dataDir).filePath(SettingsName)), m_lockWait(wait) {}

// The files this store keeps in its data folder; CreateExport hands them to SaveFile along with
// the export path.
QStringList BanStore::OwnFiles() const {
    const QDir dir(m_dataDir);
    return {m_banList.path(), m_settingsFile.path(), m_archivePath, dir.filePath(LockName), TeamStatePath()};
}

QString BanStore::TeamStatePath() const {
    return QDir(m_dataDir).filePath(TeamStateName);
}

// Returns null while WhileLocked holds the lock, so a write inside it neither waits for nor
// releases the folder; each caller keeps the returned lock alive for the length of its write.
std::unique_ptr<FolderLock> BanStore::LockForWrite() {
    return m_holdsLock ? nullptr : std::make_unique<FolderLock>(m_dataDir, m_banList.path(), m_lockWait);
}

// Holds one lock across every write `work` makes. The earlier flag is put back on return and on a
// throw, so a nested call leaves the outer lock in place.
void BanStore::WhileLocked(const std::function<void()>& work) {
    const auto lock = LockForWrite();
    const bool held = std::exchange(m_holdsLock, true);
    try {
        work();
    } catch (...) {
        m_holdsLock = held;
        throw;
    }
    m_holdsLock = held;
}

SaveFile BanStore::CreateExport(const QString& path) const {
    return SaveFile(path, SaveFile::Target::UserFile,
                    {QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path)),
                     QStringLiteral("Stream write error")},
                    OwnFiles());
}

bool BanStore::ChangedOnDisk() const {
    return m_banList.ChangedOnDisk() || m_settingsFile.ChangedOnDisk();
}

// Adopts the parses `fresh` holds of its two files in place of this store's own.
void BanStore::TakeFiles(BanStore& fresh) {
    m_banList.TakeParse(fresh.m_banList);
    m_settingsFile.TakeParse(fresh.m_settingsFile);
}

// Rereads each file only if it changed, unlike RefreshForAppend, which rereads banlist.dat whole.
void BanStore::Refresh() {
    m_banList.RefreshIfChanged();
    m_settingsFile.RefreshIfChanged();
}

void BanStore::RefreshForAppend() {
    m_banList.RefreshWhole(); // the new lines are made from the file as read here
    m_settingsFile.RefreshIfChanged();
}

// Looks up all BanFieldCount sections again whenever the file's generation differs from the one
// last indexed; otherwise each call is one array read.
int BanStore::SectionOf(BanField field) const {
    if (m_indexedGeneration != m_banList.Generation()) {
        for (int i = 0; i < BanFieldCount; ++i) {
            m_sections[std::size_t(i)] = m_banList.FindSection(Key(static_cast<BanField>(i)));
        }
        m_indexedGeneration = m_banList.Generation();
    }
    return m_sections[static_cast<std::size_t>(field)];
}

// An absent value reads "0", which IsLiveNickname takes as no record.
QString BanStore::ReadText(BanField field, int number) const {
    return m_banList.Value(SectionOf(field), number).value_or(QStringLiteral("0"));
}

int BanStore::ReadNumber(BanField field, int number) const {
    return m_banList.ReadInteger(SectionOf(field), number, 0);
}

bool BanStore::ReadFlag(BanField field, int number) const {
    return ReadNumber(field, number) != 0;
}

// Each write here changes one key of one section and takes the folder lock for just that key,
// unless a lock is already held.
void BanStore::WriteText(BanField field, int number, const QString& text) {
    const auto lock = LockForWrite();
    m_banList.WriteString(Key(field), NumberKey(number).view, text);
}

void BanStore::WriteNumber(BanField field, int number, int value) {
    const auto lock = LockForWrite();
    m_banList.WriteInteger(Key(field), NumberKey(number).view, value);
}

void BanStore::WriteFlag(BanField field, int number, bool value) {
    const auto lock = LockForWrite();
    m_banList.WriteBool(Key(field), NumberKey(number).view, value);
}

void BanStore::EraseValue(BanField field, int number) {
    const auto lock = LockForWrite();
    m_banList.EraseKey(Key(field), NumberKey(number).view);
}

// Tests the stored bytes without decoding them; a number with no nickname key is not live.
bool BanStore::IsLive(int number) const {
    const std::optional<QByteArrayView> nickname = m_banList.RawView(SectionOf(BanField::Nickname), number);
    return nickname && IsLiveNickname(*nickname);
}

// True only when the key exists and its undecoded bytes equal `text` exactly.
bool BanStore::HoldsAscii(BanField field, int number, QByteArrayView text) const {
    const std::optional<QByteArrayView> stored = m_banList.RawView(SectionOf(field), number);
    return stored && *stored == text;
}

// Refreshes first, so a change made since the last read is seen; a dead nickname never matches,
// even when `nickname` is "0".
bool BanStore::StillStoredAs(int number, const QString& nickname) {
    Refresh();
    const QString stored = ReadText(BanField::Nickname, number);
    return IsLiveNickname(stored) && stored == nickname;
}

BanTime BanStore::LoadStart(int number) const {
    return StartFrom([&](BanField field) { return ReadNumber(field, number); });
}

BanTime BanStore::LoadEnd(int number) const {
    return EndFrom([&](BanField field) { return ReadNumber(field, number); });
}

ReasonSet BanStore::LoadReasons(int number) const {
    return ReasonsFrom([&](BanField field) { return ReadNumber(field, number); });
}

// Visits the records a block at a time, rising or falling by number, with only `fields` read and
// every other field reading as absent. A OneWalk store reads through ReadInPieces, the nickname
// section first; when that reports false, or for any other use, the store is refreshed and read in
// blocks of 256.
void BanStore::ForEachBlock(std::span<const BanField> fields, Order order,
                            const std::function<void(const RecordBlock&)>& visit) {
    const bool falling = order == Order::Falling;
    if (m_use == Use::OneWalk) {
        // The nickname's section comes first: its numbers are the records.
        std::vector<BanField> read{BanField::Nickname};
        for (const BanField field : fields) {
            if (field != BanField::Nickname) {
                read.push_back(field);
            }
        }
        std::vector<QByteArray> names;
        for (const BanField field : read) {
            names.emplace_back(FieldKey(field));
        }
        RecordBlock block;
        block.m_store = this;
        const bool walked = m_banList.ReadInPieces(names, falling, 8192, [&](const IniFile::PieceWindow& piece) {
            block.m_numbers = piece.numbers;
            // Every field is reset for each piece, so a value from an earlier piece cannot show
            // through in a field left unread.
            for (auto& field : block.m_fields) {
                field.assign(piece.numbers.size(), std::nullopt);
            }
            for (std::size_t s = 0; s < read.size(); ++s) {
                block.m_fields[std::size_t(read[s])] = piece.values[s];
            }
            visit(block);
        });
        if (walked) {
            return;
        }
    }
    Refresh();
    // Every number keyed in the nickname section, those whose nickname reads "" or "0" included;
    // RecordBlock::IsLive tells them apart.
    std::vector<int> numbers = NumbersOf(BanField::Nickname);
    if (falling) {
        std::reverse(numbers.begin(), numbers.end());
    }
    constexpr std::size_t BlockSize = 256;
    RecordBlock block;
    // The block is reused: 600 numbers give blocks of 256, 256 and 88.
    for (std::size_t from = 0; from < numbers.size(); from += BlockSize) {
        ReadBlock(std::span(numbers).subspan(from, std::min(BlockSize, numbers.size() - from)), block, fields);
        visit(block);
    }
}

void BanStore::ReadBlock(std::span<const int> numbers, RecordBlock& block) const {
    std::array<BanField, BanFieldCount> every{};
    for (int i = 0; i < BanFieldCount; ++i) {
        every[std::size_t(i)] = static_cast<BanField>(i);
    }
    ReadBlock(numbers, block, every);
}

// Fills `block` with the raw values of `numbers` for the fields in `fields`; every other field is
// all nullopt, which its readers take as absent.
void BanStore::ReadBlock(std::span<const int> numbers, RecordBlock& block, std::span<const BanField> fields) const {
    block.m_store = this;
    block.m_numbers.assign(numbers.begin(), numbers.end());
    for (int i = 0; i < BanFieldCount; ++i) {
        std::vector<std::optional<QByteArrayView>>& field = block.m_fields[std::size_t(i)];
        field.assign(numbers.size(), std::nullopt);
        if (std::find(fields.begin(), fields.end(), static_cast<BanField>(i)) != fields.end()) {
            m_banList.RawViews(SectionOf(static_cast<BanField>(i)), numbers, field);
        }
    }
}

bool RecordBlock::IsLive(int i) const {
    const std::optional<QByteArrayView> nickname = Raw(BanField::Nickname, i);
    return nickname && IsLiveNickname(*nickname);
}

// A missing or unparsable value reads 0.
int RecordBlock::Number(BanField field, int i) const {
    const std::optional<QByteArrayView> raw = Raw(field, i);
    return raw ? ParseRtlInteger(*raw).value_or(0) : 0;
}

// Absent appends "0", as ReadText gives for the same case.
void RecordBlock::AppendText(BanField field, int i, std::string& out) const {
    m_store->banList().AppendUtf8(Raw(field, i).value_or(QByteArrayView("0")), out);
}

QByteArray RecordBlock::Bytes(BanField field, int i) const {
    const std::optional<QByteArrayView> raw = Raw(field, i);
    return raw ? m_store->banList().ReaderBytes(*raw) : QByteArray("0");
}

BanTime RecordBlock::Start(int i) const {
    return StartFrom([&](BanField field) { return Number(field, i); });
}

BanTime RecordBlock::End(int i) const {
    return EndFrom([&](BanField field) { return Number(field, i); });
}

ReasonSet RecordBlock::Reasons(int i) const {
    return ReasonsFrom([&](BanField field) { return Number(field, i); });
}

std::optional<SteamId> RecordBlock::OwnedSteamId(int i) const {
    const std::optional<QByteArrayView> id = Raw(BanField::BanSteamId, i);
    const std::optional<QByteArrayView> stamp = Raw(BanField::BanSteamIdAt, i);
    if (!id || !stamp) {
        return std::nullopt; // most records: nothing to decode
    }
    // The two lines are decoded to text only here, then go through the same test LoadSteamId uses.
    std::string idText;
    std::string stampText;
    AppendText(BanField::BanSteamId, i, idText);
    AppendText(BanField::BanSteamIdAt, i, stampText);
    return OwnSteamId(Start(i), QString::fromUtf8(idText.data(), qsizetype(idText.size())),
                      QString::fromUtf8(stampText.data(), qsizetype(stampText.size())));
}

// With no stored match the answer is Ip without the id being looked at; otherwise it is Ip unless
// the record owns its id.
IdMatch RecordBlock::Match(int i) const {
    const std::optional<QByteArrayView> stored = Raw(BanField::BanMatch, i);
    if (!stored) {
        return IdMatch::Ip;
    }
    std::string text;
    AppendText(BanField::BanMatch, i, text);
    return OwnMatch(OwnedSteamId(i).has_value(), QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// A stored id with no stamp is never owned.
std::optional<SteamId> BanStore::LoadSteamId(int number) const {
    const std::optional<QString> id = m_banList.Value(SectionOf(BanField::BanSteamId), number);
    if (!id) {
        return std::nullopt;
    }
    const std::optional<QString> stamp = m_banList.Value(SectionOf(BanField::BanSteamIdAt), number);
    return OwnSteamId(LoadStart(number), *id, stamp ? std::optional<QStringView>(*stamp) : std::nullopt);
}

IdMatch BanStore::LoadMatch(int number) const {
    const std::optional<QString> stored = m_banList.Value(SectionOf(BanField::BanMatch), number);
    return OwnMatch(LoadSteamId(number).has_value(), stored ? std::optional<QStringView>(*stored) : std::nullopt);
}

// Texts read "0" when absent, but uid reads empty. subnet is the presence of a BAN_REASON line,
// whatever it holds. steamId and match are filled only for an owned id; otherwise they stay empty
// and Ip.
BanRecord BanStore::LoadRecord(int number) const {
    BanRecord record;
    record.number = number;
    record.nickname = ReadText(BanField::Nickname, number);
    record.ip = ReadText(BanField::Ip, number);
    record.minutes = ReadNumber(BanField::BanTime, number);
    record.type = ReadText(BanField::BanType, number);
    record.start = LoadStart(number);
    record.reasons = LoadReasons(number);
    record.end = LoadEnd(number);
    record.comment = ReadText(BanField::BanComment, number);
    record.subnet = m_banList.Value(SectionOf(BanField::BanReason), number).has_value();
    if (const std::optional<SteamId> id = LoadSteamId(number)) {
        record.steamId = id->EngineText();
        record.match = LoadMatch(number);
    }
    record.uid = m_banList.Value(SectionOf(BanField::BanUid), number).value_or(QString());
    return record;
}

// The larger of the counter and the last, highest nickname key: with the counter at 40 and keys up
// to 37 the next number is 41, and with the counter read as 0 after a lost settings.ini it is 38.
int BanStore::HighestNumber() const {
    const std::vector<int> numbers = m_banList.NumberKeys(SectionOf(BanField::Nickname));
    const int highestKey = numbers.empty() ? 0 : numbers.back();
    return std::max(m_settings.Counter(), highestKey);
}

// NumberKeys rises, so reversing it puts the highest first.
std::vector<int> BanStore::NumbersDescending() const {
    std::vector<int> numbers = m_banList.NumberKeys(SectionOf(BanField::Nickname));
    std::reverse(numbers.begin(), numbers.end());
    return numbers;
}

int BanStore::AppendRecord(const BanRecord& record) {
    return AppendRecords({record}).front();
}

std::vector<int> BanStore::AppendRecords(const std::vector<BanRecord>& records) {
    if (records.empty()) {
        return {};
    }
    return AppendChosen([&records](const BanStore&) { return records; });
}

// `choose` runs under the lock after the whole file is reread, so what it picks is judged against
// the file as it is now; an empty choice writes nothing and leaves the counter where it was.
std::vector<int> BanStore::AppendChosen(const std::function<std::vector<BanRecord>(const BanStore&)>& choose) {
    const auto lock = LockForWrite();
    RefreshForAppend();
    WholeRecords records(choose(*this));
    if (records.size() == 0) {
        return {};
    }
    IniFile::Appendix lines = m_banList.StartAppend();
    return AppendLocked(records, lines, AfterWrite::ReadOn);
}

// The same for records alike; `after` chooses how the write ends, as in AppendLocked.
std::vector<int> BanStore::AppendChosenAlike(const std::function<AlikeRecords(const BanStore&)>& choose,
                                             AfterWrite after) {
    const auto lock = LockForWrite();
    RefreshForAppend();
    AlikeColumns records(choose(*this));
    if (records.size() == 0) {
        return {};
    }
    IniFile::Appendix lines = m_banList.StartAppend();
    return AppendLocked(records, lines, after);
}

// Numbers the records highest + 1, highest + 2 and so on, checks everything that could refuse the
// write, moves the counter, then builds every section's new lines and writes them in one go.
template <typename Records>
std::vector<int> BanStore::AppendLocked(Records& records, IniFile::Appendix& lines, AfterWrite after) {
    const int highest = HighestNumber();
    // Checked without overflowing: with highest at INT_MAX - 1, one record fits and two throw.
    if (highest > std::numeric_limits<int>::max() - static_cast<int>(records.size())) {
        throw NabrixError(QStringLiteral("No record number is left: the counter in %1 is at its maximum.")
                              .arg(QDir::toNativeSeparators(m_settingsFile.path())));
    }

    // Field by field, so each section's new lines are made at once. New sections go into the file in the order a
    // record-by-record write names them: BAN_REASON, written for subnet bans only, comes last unless the first
    // record is one.
    std::vector<int> numbers(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        numbers[i] = highest + 1 + static_cast<int>(i);
    }
    const auto texts = [&](BanField field) {
        lines.Section(Key(field));
        // A run of records sharing one text (a type or comment) gives it to the section once.
        for (std::size_t i = 0; i < records.size();) {
            const QString& text = records.Text(field, i);
            std::size_t end = i + 1;
            // The same text means the same QString data and length, not equal contents:
            // AlikeColumns hands out one shared type and comment, so each makes a single run over
            // all records, while equal texts held apart make runs of their own.
            while (end < records.size() && records.Text(field, end).constData() == text.constData() &&
                   records.Text(field, end).size() == text.size()) {
                ++end;
            }
            lines.AddSame(numbers[i], qsizetype(end - i), text);
            i = end;
        }
    };
    // The numbers of every record are gathered column by column in one pass: each section below then reads one short
    // column, where a pass over the records for each of the 18 numbered fields would stride through them all again.
    // Times and reasons fit in 16 bits for any ban made here; a column holding a wider value is read from the records
    // instead.
    enum Column : std::size_t { Start, FirstReason = Start + 5, End = FirstReason + ReasonCount, Columns = End + 5 };
    // The columns hold the start's five parts from 0, the seven reasons from 5 and the end's five
    // parts from 12, 17 in all; with BAN_TIME these are the 18 numbered fields. valueOf reads a
    // column's value straight from the records, for a column marked wide.
    const auto valueOf = [&records](std::size_t i, std::size_t column) {
        const BanTime& t = column < FirstReason ? records.Start(i) : records.End(i);
        const std::size_t part = column < FirstReason ? column - Start : column - End;
        if (column >= FirstReason && column < End) {
            return records.Reasons(i).flags[column - FirstReason] ? 1 : 0;
        }
        return part == 0 ? t.hour : part == 1 ? t.minute : part == 2 ? t.day : part == 3 ? t.month : t.year;
    };
    const std::size_t count = records.size();
    std::vector<int> minutes(count);
    std::array<std::vector<std::int16_t>, Columns> columns;
    for (std::vector<std::int16_t>& column : columns) {
        column.resize(count);
    }
    std::array<bool, Columns> wide{};
    for (std::size_t i = 0; i < count; ++i) {
        minutes[i] = records.Minutes(i);
        const auto put = [&columns, &wide, i](std::size_t column, int value) {
            columns[column][i] = std::int16_t(value);
            // A value that does not survive the trip through 16 bits, such as a year 40000, marks
            // its whole column wide, and the wrapped 16-bit values are then ignored.
            wide[column] = wide[column] || value != std::int16_t(value);
        };
        const auto time = [&put](std::size_t first, const BanTime& t) {
            put(first, t.hour);
            put(first + 1, t.minute);
            put(first + 2, t.day);
            put(first + 3, t.month);
            put(first + 4, t.year);
        };
        time(Start, records.Start(i));
        const ReasonSet& reasons = records.Reasons(i);
        for (std::size_t reason = 0; reason < std::size_t(ReasonCount); ++reason) {
            put(FirstReason + reason, reasons.flags[reason] ? 1 : 0);
        }
        time(End, records.End(i));
    }
    const auto values = [&](BanField field, std::size_t column) {
        lines.Section(Key(field));
        // A narrow column goes in as one run of consecutive numbers from the first; a wide one is
        // added record by record.
        if (!wide[column]) {
            lines.AddIntegers(numbers.front(), columns[column].data(), qsizetype(count));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                lines.AddInteger(numbers[i], valueOf(i, column));
            }
        }
        columns[column] = std::vector<std::int16_t>(); // its memory goes to the lines that follow
    };
    const auto subnetReasons = [&] {
        lines.Section(Key(BanField::BanReason));
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records.Subnet(i)) {
                // A subnet record gets an empty BAN_REASON line; other records get none.
                lines.Add(numbers[i], QStringView());
            }
        }
    };
    const bool firstIsSubnet = records.Subnet(0);
    bool anySubnet = false;
    for (std::size_t i = 0; i < records.size() && !anySubnet; ++i) {
        anySubnet = records.Subnet(i);
    }
    texts(BanField::Nickname);
    texts(BanField::Ip);
    // The nicknames and addresses are written: their memory goes to the lines that follow too.
    records.DropNamesAndAddresses();
    // Of the texts still to come, the ban file would refuse one now, before the counter moves. Those of the records
    // are mostly one shared text each, looked at once; short plain ASCII, as most are, any file holds.
    const auto surelyHeld = [](const QString& text) {
        return text.size() <= IniFile::MaxValueLength &&
               std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    };
    for (const BanField field : {BanField::BanType, BanField::BanComment}) {
        QStringView checked;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const QString& value = records.Text(field, i);
            // Skips a text identical by data and length to the one just checked, so a shared text
            // is looked at once.
            if (value.constData() != checked.constData() || value.size() != checked.size()) {
                if (!surelyHeld(value)) {
                    // Called only for what it throws on a text the file cannot hold; its result is
                    // not kept.
                    m_banList.EncodeValue(value);
                }
                checked = value;
            }
        }
    }
    // Both files must take the write before the counter moves, and the new lines follow the file as read under the
    // lock.
    m_banList.CheckWritable();
    m_settingsFile.CheckWritable();
    m_banList.CheckUnchangedOnDisk();
    // Counter first, as the old program did: a failure after it leaves a used number, never a reused one, and a
    // failure of it writes no ban.
    m_settings.RaiseCounter(numbers.back());
    lines.Section(Key(BanField::BanTime));
    // BAN_TIME holds plain ints, so it has no 16-bit column.
    lines.AddIntegers(numbers.front(), minutes.data(), qsizetype(count));
    minutes = std::vector<int>();
    texts(BanField::BanType);
    values(BanField::BanHour, Start);
    values(BanField::BanMinute, Start + 1);
    values(BanField::BanDay, Start + 2);
    values(BanField::BanMonth, Start + 3);
    values(BanField::BanYear, Start + 4);
    if (firstIsSubnet) {
        subnetReasons();
    }
    for (int reason = 0; reason < ReasonCount; ++reason) {
        values(ReasonField(static_cast<Reason>(reason)), FirstReason + std::size_t(reason));
    }
    values(BanField::BanEndHour, End);
    values(BanField::BanEndMin, End + 1);
    values(BanField::BanEndDay, End + 2);
    values(BanField::BanEndMonth, End + 3);
    values(BanField::BanEndYear, End + 4);
    texts(BanField::BanComment);
    if (anySubnet && !firstIsSubnet) {
        subnetReasons();
    }
    // Lines for the records with an id only; the stamp ties the id to this record's start (OwnSteamId).
    std::vector<std::size_t> withId;
    for (std::size_t i = 0; i < count; ++i) {
        if (!records.SteamIdText(i).isEmpty()) {
            withId.push_back(i);
        }
    }
    if (!withId.empty()) {
        lines.Section(Key(BanField::BanSteamId));
        for (std::size_t i : withId) {
            lines.Add(numbers[i], records.SteamIdText(i));
        }
        lines.Section(Key(BanField::BanSteamIdAt));
        for (std::size_t i : withId) {
            lines.Add(numbers[i], StartText(records.Start(i)));
        }
        lines.Section(Key(BanField::BanMatch));
        for (std::size_t i : withId) {
            lines.Add(numbers[i], MatchText(records.Match(i)));
        }
    }
    bool anyUid = false;
    for (std::size_t i = 0; i < records.size() && !anyUid; ++i) {
        anyUid = !records.Uid(i).isEmpty();
    }
    // BAN_UID is named only when some record has a uid, and lines go only to those records.
    if (anyUid) {
        lines.Section(Key(BanField::BanUid));
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!records.Uid(i).isEmpty()) {
                lines.Add(numbers[i], records.Uid(i));
            }
        }
    }
    records.Clear(); // the new lines hold them now

    IniFile::Rendered rendered = m_banList.Prepare(std::move(lines));
    // When `after` is Done the flag is not looked at, so a pending m_endRunAfterWrite stays set
    // for a later append; otherwise it is read and cleared here.
    if (after == AfterWrite::Done || std::exchange(m_endRunAfterWrite, false)) {
        m_banList.WriteAndLetGo(std::move(rendered));
    } else {
        m_banList.Write(std::move(rendered));
    }
    return numbers;
}

// All erased keys go in one batch; see ErasedFields for what stays.
void BanStore::EraseRecord(int number) {
    const auto lock = LockForWrite();
    const NumberKey key(number);
    IniFile::Batch batch;
    for (BanField field : ErasedFields) {
        batch.EraseKey(Key(field), key.view);
    }
    m_banList.Apply(batch);
}

// Erasures go into the batch before the texts and numbers, each group in the order given.
void BanStore::WriteFields(int number, const std::vector<std::pair<BanField, QString>>& texts,
                           const std::vector<std::pair<BanField, int>>& numbers, const std::vector<BanField>& erased) {
    const auto lock = LockForWrite();
    const NumberKey key(number);
    IniFile::Batch batch;
    for (BanField field : erased) {
        batch.EraseKey(Key(field), key.view);
    }
    for (const auto& [field, text] : texts) {
        batch.WriteString(Key(field), key.view, text);
    }
    for (const auto& [field, value] : numbers) {
        batch.WriteInteger(Key(field), key.view, value);
    }
    m_banList.Apply(batch);
}

// Edits to many records in one batch, each added as erase-all, erased fields, texts, then numbers;
// nothing is applied when no edit adds anything.
void BanStore::EditRecords(const std::vector<RecordEdit>& edits) {
    const auto lock = LockForWrite();
    IniFile::Batch batch;
    for (const RecordEdit& edit : edits) {
        const NumberKey key(edit.number);
        if (edit.erase) {
            for (BanField field : ErasedFields) {
                batch.EraseKey(Key(field), key.view);
            }
        }
        for (BanField field : edit.erased) {
            batch.EraseKey(Key(field), key.view);
        }
        for (const auto& [field, text] : edit.texts) {
            batch.WriteString(Key(field), key.view, text);
        }
        for (const auto& [field, value] : edit.numbers) {
            batch.WriteInteger(Key(field), key.view, value);
        }
    }
    if (!batch.isEmpty()) {
        m_banList.Apply(std::move(batch));
    }
}

// An empty program folder, or one whose banlist.dat is not a plain file, gives the user's data
// folder.
QString ChooseDataDir(const QString& programDir, const QString& userDataDir) {
    // A build tree or an unpacked folder is wiped by the next clean-up, so the program keeps its files beside itself
    // only where a ban file already lies there, as a portable copy carried from Windows does.
    if (!programDir.isEmpty() && QFileInfo(QDir(programDir).filePath(BanStore::BanListName)).isFile()) {
        return programDir;
    }
    return userDataDir;
}

QString DefaultDataDir() {
    return ChooseDataDir(QCoreApplication::applicationDirPath(),
                         QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

// The stored bytes as they are, "0" when absent.
QByteArray BanStore::ReadBytes(BanField field, int number) const {
    return m_banList.RawText(SectionOf(field), number).value_or(QByteArray("0"));
}

// Every number keyed in the field's section, in rising order.
std::vector<int> BanStore::NumbersOf(BanField field) const {
    return m_banList.NumberKeys(SectionOf(field));
}
