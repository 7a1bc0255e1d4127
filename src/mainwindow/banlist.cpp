/*
 * Models the ban list for a table view. Entries holding a record's number, permanent flag and end
 * are read once per store generation, either from the store or adopted from a read made elsewhere.
 * Each refresh filters them by text, judges each status against one reading of the clock, counts
 * them, and keeps in m_rows the indexes of the entries shown. Cell texts are read from the store
 * only when a view asks. Sorting reorders m_rows alone and marks them sorted, and the next refresh
 * resets them to entry order. WriteListLines writes each live record as a tab-separated line,
 * block by block.
 */
#include "banlist.h"

#include "data/address.h"
#include "data/banstore.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <span>
#include <string>

namespace {

struct ColumnInfo {
    const char* head; // UTF-8
    int width;
};

// Indexed by column number, so the order must match the model's column constants; headerData reads
// the heads and ColumnWidth reads the widths.
constexpr std::array<ColumnInfo, BanListModel::ColumnCount> Columns = {{
    {"", 20},
    {"Ник", 100},
    {"IP адрес", 100},
    {"SteamID", 120},
    {"Забанен", 110},
    {"Длительность", 90},
    {"Осталось", 80},
    {"Причина", 80},
    {"Коментарий", 147},
}};

const QString Dash = QStringLiteral("-");
// The permanent label's bytes, compared with each record's stored type field to flag permanent
// entries without building a QString.
const QByteArray PermanentBytes = PermanentLabel.toLatin1();

// A record's row with every text as shown; `status` as judged by the caller.
BanRow MakeRow(const BanStore& store, int number, BanStatus status, const BanTime& end, qint64 nowSeconds) {
    // The start is loaded once and used for both the shown text and the seconds that sorting
    // compares.
    BanRow row;
    const BanTime start = store.LoadStart(number);
    row.number = number;
    row.status = status;
    row.nickname = store.ReadText(BanField::Nickname, number);
    row.ip = store.ReadText(BanField::Ip, number);
    if (const std::optional<SteamId> id = store.LoadSteamId(number)) {
        row.steamId = id->EngineText();
    }
    row.start = StartText(start);
    row.type = store.ReadText(BanField::BanType, number);
    // A run-out ban shows a dash, not a time left.
    row.remaining = status == BanStatus::RunOut ? Dash : RemainingText(end, nowSeconds);
    row.reason = ReasonText(store.LoadReasons(number));
    row.comment = store.ReadText(BanField::BanComment, number);
    row.startSeconds = WallClockSeconds(start);
    row.endSeconds = WallClockSeconds(end);
    row.minutes = store.ReadNumber(BanField::BanTime, number);
    return row;
}

// An address as one number, so 9.x sorts before 10.x; -1 for text that is no address.
qint64 AddressValue(const QString& ip) {
    const std::optional<Ipv4> address = ReadIpv4(ip);
    if (!address) {
        return -1;
    }
    qint64 value = 0;
    for (int octet : address->octets) {
        value = value * 256 + octet;
    }
    return value;
}

int CompareText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive);
}

template <typename T>
int CompareValue(const T& a, const T& b) {
    // Uses only operator<, so any type ordered by it can be compared.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A three-way result, negative when a goes first; it reads only the fields of the given column,
// which are the fields SortKey fills.
int CompareRows(const BanRow& a, const BanRow& b, int column) {
    switch (column) {
    case BanListModel::StatusColumn:
        return CompareValue(static_cast<int>(a.status), static_cast<int>(b.status));
    case BanListModel::NicknameColumn:
        return CompareText(a.nickname, b.nickname);
    case BanListModel::AddressColumn: {
        const qint64 x = AddressValue(a.ip);
        const qint64 y = AddressValue(b.ip);
        if (x >= 0 && y >= 0) {
            return CompareValue(x, y);
        }
        // With exactly one real address, the address goes first in ascending order; sort swaps the
        // arguments for descending order, which puts free text first.
        if (x >= 0 || y >= 0) {
            return x >= 0 ? -1 : 1; // addresses before free text
        }
        return CompareText(a.ip, b.ip);
    }
    case BanListModel::SteamIdColumn:
        return CompareText(a.steamId, b.steamId);
    case BanListModel::StartColumn:
        return CompareValue(a.startSeconds, b.startSeconds);
    case BanListModel::TypeColumn:
        // Ordered by length in minutes first; labels only break ties between equal lengths.
        if (const int byMinutes = CompareValue(a.minutes, b.minutes); byMinutes != 0) {
            return byMinutes;
        }
        return CompareText(a.type, b.type);
    case BanListModel::RemainingColumn:
        // Time left is ordered by the end itself, not by its shown text.
        return CompareValue(a.endSeconds, b.endSeconds);
    case BanListModel::ReasonColumn:
        return CompareText(a.reason, b.reason);
    case BanListModel::CommentColumn:
        return CompareText(a.comment, b.comment);
    // An unknown column makes every row equal, so sort falls back to the record number.
    default:
        return 0;
    }
}

} // namespace

bool BanFilters::NoFilter() const {
    // True only when every status is shown and no text filter is set.
    return type == ShowAllTypes && nickname.isEmpty() && address.isEmpty() && showOK && show5M && showOff;
}

// The status checkboxes do not matter here, because counts.all counts every entry that passes the
// text filters, whether shown or not; so a non-empty file with no such entry read as no records at
// all.
bool BanFileUnreadable(const BanCounts& counts, const BanFilters& filters, qint64 banFileSize) {
    const bool noTextFilter = filters.type == ShowAllTypes && filters.nickname.isEmpty() && filters.address.isEmpty();
    return banFileSize > 0 && noTextFilter && counts.all == 0;
}

bool BanFilters::PassesTexts(const QString& nick, const QString& ip, const QString& banType,
                             const std::optional<SteamId>& account) const {
    const auto addressPasses = [&] {
        // The address text is searched first, case-insensitively; the account is only consulted
        // when that fails.
        if (address.isEmpty() || ip.contains(address, Qt::CaseInsensitive)) {
            return true;
        }
        if (!account) {
            return false;
        }
        // "STEAM_1:0:777", "[U:1:1554]" or the 64-bit form find the account the list shows as STEAM_0:0:777.
        const std::optional<SteamId> typed = ReadSteamId(address);
        // Filter text that reads as an id matches its account exactly; any other text is searched
        // within the id's engine form.
        return typed ? *typed == *account : account->EngineText().contains(address, Qt::CaseInsensitive);
    };
    return addressPasses() && (nickname.isEmpty() || nick.contains(nickname, Qt::CaseInsensitive)) &&
           (type == ShowAllTypes || banType == type);
}

bool BanFilters::Shows(BanStatus status) const {
    switch (status) {
    case BanStatus::Running:
        return showOK;
    case BanStatus::LastHour:
        return show5M;
    case BanStatus::RunOut:
        return showOff;
    }
    // Reached only for a value outside the three statuses, which is then shown.
    return true;
}

// English words that WriteListLines puts at the start of each line.
QString StatusWord(BanStatus status) {
    switch (status) {
    case BanStatus::Running:
        return QStringLiteral("Running");
    case BanStatus::LastHour:
        return QStringLiteral("LastHour");
    case BanStatus::RunOut:
        return QStringLiteral("RunOut");
    }
    return QString();
}

std::optional<QString> SubnetFilterText(const QString& address) {
    // Nullopt when the address does not begin with two numbers.
    const std::optional<LeadingNumbers> numbers = FirstTwoNumbers(address);
    if (!numbers) {
        return std::nullopt;
    }
    // The numbers as typed: "010.001.2.3" gives "010.001.", which the address filter finds in the row itself.
    return numbers->firstText + QLatin1Char('.') + numbers->secondText + QLatin1Char('.');
}

BanListModel::BanListModel(QObject* parent) : QAbstractTableModel(parent) {}

std::vector<BanListModel::Entry> BanListModel::ReadEntries(const BanStore& store) {
    std::vector<Entry> entries;
    // Visiting the numbers that hold a nickname (not 0..Counter) lists records above a lowered or lost
    // Counter and costs nothing for a huge one.
    const std::vector<int> numbers = store.NumbersDescending();
    entries.reserve(numbers.size());
    for (const int n : numbers) {
        // Numbers without a live record are skipped, so an entry always names a live record.
        if (!store.IsLive(n)) {
            continue;
        }
        entries.push_back({n, store.HoldsAscii(BanField::BanType, n, PermanentBytes), store.LoadEnd(n)});
    }
    // Not shrunk to fit: the few numbers without a live record cost less than a second copy of every entry at the
    // moment a re-read holds the most memory.
    return entries;
}

// Used only by an Update that finds the same store and the same generation; any other Update reads
// the store itself and drops these.
void BanListModel::AdoptEntries(const BanStore& store, std::vector<Entry> entries) {
    // Kept aside until the next refresh: the rows shown until then still index the entries they were made from.
    m_adopted = std::move(entries);
    m_adoptedFor = &store;
    m_adoptedGeneration = store.Generation();
}

bool BanListModel::PassesTextsOf(const BanStore& store, const BanFilters& filters, int number) {
    // The account is read only when an address filter may find it.
    return filters.PassesTexts(store.ReadText(BanField::Nickname, number), store.ReadText(BanField::Ip, number),
                               store.ReadText(BanField::BanType, number),
                               filters.address.isEmpty() ? std::nullopt : store.LoadSteamId(number));
}

void BanListModel::FilterTexts(const BanStore& store, const BanFilters& filters) {
    const TextFilter wanted{filters.nickname, filters.address, filters.type};
    // The cached filter results stand while the filter texts and the entry count are unchanged; an
    // Update that re-reads resets m_textFilter, which forces this work again.
    if (m_textFilter == wanted && m_passesTexts.size() == m_entries.size()) {
        return;
    }
    // Every entry passes by default, and the loop only runs when some text filter is set.
    m_passesTexts.assign(m_entries.size(), 1);
    if (!(filters.nickname.isEmpty() && filters.address.isEmpty() && filters.type == ShowAllTypes)) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const int n = m_entries[i].number;
            m_passesTexts[i] = PassesTextsOf(store, filters, n);
        }
    }
    m_textFilter = wanted;
}

BanCounts BanListModel::RefreshBanList(BanStore& store, const BanFilters& filters, const QDateTime& now) {
    // Refresh may move the store's generation, which makes Update read the entries again.
    store.Refresh();
    return Update(store, filters, now);
}

BanCounts BanListModel::AddedOne(BanStore& store, int number, std::vector<Entry> entries, const BanFilters& filters,
                                 const QDateTime& now) {
    // Only one row is inserted when all of these hold: the same store, a generation moved by the
    // append, unsorted rows, a valid filter cache, exactly one entry more, the new record first
    // and the rest equal to the current entries; otherwise the list is rebuilt.
    const bool justThatOne = m_store == &store && m_generation != store.Generation() && !m_sorted &&
                             m_passesTexts.size() == m_entries.size() && entries.size() == m_entries.size() + 1 &&
                             entries.front().number == number &&
                             std::equal(m_entries.begin(), m_entries.end(), entries.begin() + 1);
    if (!justThatOne) {
        AdoptEntries(store, std::move(entries));
        return Update(store, filters, now);
    }
    // The newest record goes first, so every row's entry moves down by one; the views hear of one row inserted.
    m_replaced = std::exchange(m_entries, std::move(entries));
    m_generation = store.Generation();
    const Entry& added = m_entries.front();
    const bool passes = PassesTextsOf(store, filters, number);
    // A changed filter drops the cache, so Update filters every entry again, the new one included.
    if (m_textFilter != TextFilter{filters.nickname, filters.address, filters.type}) {
        m_textFilter.reset(); // filtered anew below, with the new entry
    }
    m_passesTexts.insert(m_passesTexts.begin(), char(passes));
    const BanStatus status = DecideStatus(added.end, ClockParts(now));
    m_status.insert(m_status.begin(), status);
    // The new entry takes index 0, so every shown row's entry index grows by one.
    for (int& row : m_rows) {
        ++row;
    }
    // The row is inserted only when it passes both the text and the status filters; Update then
    // finds the same rows and signals changed data instead of a reset.
    if (passes && filters.Shows(status)) {
        beginInsertRows(QModelIndex(), 0, 0);
        m_rows.insert(m_rows.begin(), 0);
        endInsertRows();
    }
    // The rest as any refresh: statuses and time left move with the clock.
    return Update(store, filters, now);
}

// Re-judges statuses and time left against `now` without asking the store to refresh.
BanCounts BanListModel::RefreshInMemory(BanStore& store, const BanFilters& filters, const QDateTime& now) {
    return Update(store, filters, now);
}

BanCounts BanListModel::Update(BanStore& store, const BanFilters& filters, const QDateTime& now) {
    const quint64 generation = store.Generation();
    // A different store or a moved generation means the entries must be replaced.
    const bool reread = m_store != &store || m_generation != generation;
    if (reread) {
        const bool adopted = m_adopted && m_adoptedFor == &store && m_adoptedGeneration == generation;
        if (adopted) {
            m_replaced = std::exchange(m_entries, std::move(*m_adopted));
        } else {
            m_entries = ReadEntries(store);
        }
        m_store = &store;
        m_generation = generation;
        m_textFilter.reset();
    }
    // Adopted entries live for one Update only, whether they were used or not.
    m_adopted.reset();
    FilterTexts(store, filters);

    // One look at the clock per refresh: every row is judged against the same minute.
    const BanTime clock = ClockParts(now);
    m_nowSeconds = WallClockSeconds(now);
    BanCounts counts;
    // Only entries that pass the text filters get a status below; the others are never shown.
    m_status.resize(m_entries.size());
    std::vector<int> rows;
    rows.reserve(m_rows.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_passesTexts[i]) {
            continue;
        }
        const BanStatus status = DecideStatus(m_entries[i].end, clock);
        m_status[i] = status;
        // The status counts cover every entry that passes the text filters, even those the status
        // checkboxes hide, while permanent counts only shown rows.
        switch (status) {
        case BanStatus::Running:
            ++counts.ok;
            break;
        case BanStatus::LastHour:
            ++counts.fiveMinutes;
            break;
        case BanStatus::RunOut:
            ++counts.off;
            break;
        }
        if (!filters.Shows(status)) {
            continue;
        }
        counts.permanent += m_entries[i].permanent ? 1 : 0;
        rows.push_back(int(i));
    }
    counts.all = counts.ok + counts.fiveMinutes + counts.off;
    m_counts = counts;

    // With no re-read, no sort and the same rows, only the status and time-left columns change;
    // any other case resets the model.
    if (!reread && !m_sorted && rows == m_rows) {
        // The same rows in the same order: only statuses and the time left move with the clock.
        if (!m_rows.empty()) {
            const int last = int(m_rows.size()) - 1;
            emit dataChanged(index(0, StatusColumn), index(last, StatusColumn));
            emit dataChanged(index(0, RemainingColumn), index(last, RemainingColumn));
        }
        return m_counts;
    }
    beginResetModel();
    m_rows = std::move(rows);
    // A reset restores entry order, newest first, dropping any sort.
    m_sorted = false;
    endResetModel();
    return m_counts;
}

BanRow BanListModel::row(int index) const {
    // The view row maps through m_rows to an entry index, which indexes the entries and their
    // statuses.
    const std::size_t entry = std::size_t(m_rows[std::size_t(index)]);
    return MakeRow(*m_store, m_entries[entry].number, m_status[entry], m_entries[entry].end, m_nowSeconds);
}

int BanListModel::RowOfRecord(int number) const {
    // A linear search over the shown rows; -1 when the record is filtered out or absent.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_entries[std::size_t(m_rows[i])].number == number) {
            return int(i);
        }
    }
    return -1;
}

void BanListModel::Clear() {
    beginResetModel();
    // With no store, the next Update always reads the entries again.
    m_store = nullptr;
    m_generation = ~quint64{0};
    m_adopted.reset();
    m_replaced.clear();
    m_entries.clear();
    m_passesTexts.clear();
    m_textFilter.reset();
    m_status.clear();
    m_rows.clear();
    m_sorted = false;
    m_counts = {};
    endResetModel();
}

int BanListModel::ColumnWidth(int column) {
    // Out-of-range columns get width 0.
    return column >= 0 && column < ColumnCount ? Columns[std::size_t(column)].width : 0;
}

int BanListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BanListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Each call reads from the store; nothing is cached per cell.
QString BanListModel::Text(int entry, int column) const {
    const Entry& e = m_entries[std::size_t(entry)];
    const int n = e.number;
    switch (column) {
    case NicknameColumn:
        return m_store->ReadText(BanField::Nickname, n);
    case AddressColumn:
        return m_store->ReadText(BanField::Ip, n);
    case SteamIdColumn: {
        const std::optional<SteamId> id = m_store->LoadSteamId(n);
        return id ? id->EngineText() : QString();
    }
    case StartColumn:
        return StartText(m_store->LoadStart(n));
    case TypeColumn:
        return m_store->ReadText(BanField::BanType, n);
    case RemainingColumn:
        // Uses the status and clock of the last Update, so the text changes only on refresh.
        return m_status[std::size_t(entry)] == BanStatus::RunOut ? Dash : RemainingText(e.end, m_nowSeconds);
    case ReasonColumn:
        return ReasonText(m_store->LoadReasons(n));
    case CommentColumn:
        return m_store->ReadText(BanField::BanComment, n);
    default:
        return {};
    }
}

// Fills only the fields CompareRows reads for this column, plus number and status, so each row's
// store values are read once per sort.
BanRow BanListModel::SortKey(int entry, int column) const {
    const Entry& e = m_entries[std::size_t(entry)];
    BanRow key;
    key.number = e.number;
    key.status = m_status[std::size_t(entry)];
    switch (column) {
    case NicknameColumn:
        key.nickname = Text(entry, column);
        break;
    case AddressColumn:
        key.ip = Text(entry, column);
        break;
    case SteamIdColumn:
        key.steamId = Text(entry, column);
        break;
    case StartColumn:
        key.startSeconds = WallClockSeconds(m_store->LoadStart(e.number));
        break;
    case TypeColumn:
        key.minutes = m_store->ReadNumber(BanField::BanTime, e.number);
        key.type = Text(entry, column);
        break;
    case RemainingColumn:
        key.endSeconds = WallClockSeconds(e.end);
        break;
    case ReasonColumn:
        key.reason = Text(entry, column);
        break;
    case CommentColumn:
        key.comment = Text(entry, column);
        break;
    default:
        break;
    }
    return key;
}

// Addresses that read as IPv4 sort by their number; text that is not an address sorts as the text
// itself.
QVariant BanListModel::SortValue(int entry, int column) const {
    const Entry& e = m_entries[std::size_t(entry)];
    switch (column) {
    case StatusColumn:
        return static_cast<int>(m_status[std::size_t(entry)]);
    case AddressColumn: {
        const QString ip = m_store->ReadText(BanField::Ip, e.number);
        const qint64 value = AddressValue(ip);
        return value >= 0 ? QVariant(value) : QVariant(ip);
    }
    case StartColumn:
        return WallClockSeconds(m_store->LoadStart(e.number));
    case TypeColumn:
        return m_store->ReadNumber(BanField::BanTime, e.number);
    case RemainingColumn:
        return WallClockSeconds(e.end);
    default:
        return Text(entry, column);
    }
}

QVariant BanListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const int entry = m_rows[std::size_t(index.row())];
    switch (role) {
    case StatusRole:
        return static_cast<int>(m_status[std::size_t(entry)]);
    case NumberRole:
        return m_entries[std::size_t(entry)].number;
    case Qt::DisplayRole:
        // The status column shows no text; its value comes through StatusRole.
        return index.column() == StatusColumn ? QVariant() : QVariant(Text(entry, index.column()));
    case SortRole:
        return SortValue(entry, index.column());
    default:
        return {};
    }
}

QVariant BanListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromUtf8(Columns[std::size_t(section)].head);
    }
    return {};
}

void BanListModel::sort(int column, Qt::SortOrder order) {
    // An out-of-range column leaves the order and the views untouched.
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Each row's values for this column are read once, then ordered.
    std::vector<BanRow> keys;
    keys.reserve(m_rows.size());
    for (const int entry : m_rows) {
        keys.push_back(SortKey(entry, column));
    }
    // order_ holds positions in m_rows. Equal keys fall back to the higher record number first, in
    // both directions, so the result is deterministic.
    std::vector<int> order_(m_rows.size());
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        const BanRow& x = keys[std::size_t(a)];
        const BanRow& y = keys[std::size_t(b)];
        const int result = order == Qt::AscendingOrder ? CompareRows(x, y, column) : CompareRows(y, x, column);
        if (result != 0) {
            return result < 0;
        }
        return x.number > y.number;
    });
    std::vector<int> sorted;
    sorted.reserve(m_rows.size());
    // newPosition maps each old row to its new row, so selections and current indexes follow their
    // records.
    std::vector<int> newPosition(m_rows.size());
    for (std::size_t i = 0; i < order_.size(); ++i) {
        sorted.push_back(m_rows[std::size_t(order_[i])]);
        newPosition[std::size_t(order_[i])] = static_cast<int>(i);
    }
    m_rows = std::move(sorted);
    m_sorted = true;
    // Persistent indexes still carry the rows from before the sort, which newPosition turns into
    // the new rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.append(this->index(newPosition[std::size_t(index.row())], index.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Each live record becomes one line of nine tab-separated fields: status word, nickname, address,
// start, type, time left or a dash, reasons, comment and id.
void WriteListLines(BanStore& store, const QDateTime& now, const std::function<void(QByteArrayView)>& sink) {
    const BanTime clock = ClockParts(now);
    const qint64 nowSeconds = WallClockSeconds(now);
    const std::array<std::string, 3> words = {StatusWord(BanStatus::Running).toStdString(),
                                              StatusWord(BanStatus::LastHour).toStdString(),
                                              StatusWord(BanStatus::RunOut).toStdString()};
    // A text field as one tab-separated field: what would break the line or the field becomes a blank.
    const auto appendOneLine = [](const RecordBlock& block, BanField field, int i, std::string& out) {
        const std::size_t from = out.size();
        block.AppendText(field, i, out);
        for (auto c = out.begin() + std::ptrdiff_t(from); c != out.end(); ++c) {
            // Only control bytes and DEL are replaced; bytes from 0x80 up are kept, so UTF-8 text
            // survives.
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) {
                *c = ' ';
            }
        }
    };
    // The fields the blocks load for the lines below.
    static constexpr std::array Listed = {
        BanField::Nickname,   BanField::Ip,         BanField::BanType,      BanField::BanHour,     BanField::BanMinute,
        BanField::BanDay,     BanField::BanMonth,   BanField::BanYear,      BanField::BanCheat,    BanField::BanAim,
        BanField::BanWh,      BanField::BanAimWh,   BanField::BanSh,        BanField::BanRg,       BanField::BanSw,
        BanField::BanEndHour, BanField::BanEndMin,  BanField::BanEndDay,    BanField::BanEndMonth, BanField::BanEndYear,
        BanField::BanComment, BanField::BanSteamId, BanField::BanSteamIdAt, BanField::BanMatch};
    // Records come a block at a time, each block field by field, and each block's lines leave together.
    std::string lines;
    store.ForEachBlock(Listed, BanStore::Order::Falling, [&](const RecordBlock& block) {
        // The buffer is reused for each block; the sink's view of it is valid only during its
        // call.
        lines.clear();
        for (int i = 0; i < block.size(); ++i) {
            if (!block.IsLive(i)) {
                continue;
            }
            const BanTime end = block.End(i);
            const BanStatus status = DecideStatus(end, clock);
            // The status's numeric value indexes words, so their order follows the enum: Running,
            // LastHour, RunOut.
            lines += words[std::size_t(status)];
            lines.push_back('\t');
            appendOneLine(block, BanField::Nickname, i, lines);
            lines.push_back('\t');
            appendOneLine(block, BanField::Ip, i, lines);
            lines.push_back('\t');
            AppendStartText(lines, block.Start(i));
            lines.push_back('\t');
            appendOneLine(block, BanField::BanType, i, lines);
            lines.push_back('\t');
            if (status == BanStatus::RunOut) {
                lines.push_back('-');
            } else {
                AppendRemainingText(lines, end, nowSeconds);
            }
            lines.push_back('\t');
            AppendReasonText(lines, block.Reasons(i));
            lines.push_back('\t');
            appendOneLine(block, BanField::BanComment, i, lines);
            lines.push_back('\t');
            if (const std::optional<SteamId> id = block.OwnedSteamId(i)) {
                lines += id->EngineText().toStdString();
            }
            lines.push_back('\n');
        }
        sink(QByteArrayView(lines.data(), qsizetype(lines.size())));
    });
}

QStringList ListLines(BanStore& store, const QDateTime& now) {
    QStringList lines;
    WriteListLines(store, now, [&lines](QByteArrayView block) {
        QStringList blockLines = QString::fromUtf8(block).split(QLatin1Char('\n'));
        // Every line ends with a line feed, so splitting leaves one empty text at the end; a block
        // with no live record yields only that text, and removing it leaves nothing.
        blockLines.removeLast(); // after the last line feed
        lines += blockLines;
    });
    return lines;
}
