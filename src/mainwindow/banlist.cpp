#include "banlist.h"

#include "data/address.h"
#include "data/banstore.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

namespace {

struct ColumnInfo {
    const char* head; // UTF-8
    int width;
};

constexpr std::array<ColumnInfo, BanListModel::ColumnCount> Columns = {{
    {"", 20},
    {"Ник", 100},
    {"IP адрес", 100},
    {"Забанен", 110},
    {"Длительность", 90},
    {"Осталось", 80},
    {"Причина", 80},
    {"Коментарий", 147},
}};

const QString Dash = QStringLiteral("-");

// Reads the rows the list shows for `filters`, newest record first, and counts them.
std::vector<BanRow> BuildRows(BanStore& store, const BanFilters& filters, const QDateTime& now, BanCounts& counts) {
    store.Refresh();
    counts = {};
    // One look at the clock per refresh: every row is judged against the same minute.
    const QDate today = now.date();
    const int hour = now.time().hour();
    const int minute = now.time().minute();
    const qint64 nowSeconds = WallClockSeconds(now);

    std::vector<BanRow> rows;
    // Visiting the numbers that hold a nickname (not 0..Counter) lists records above a lowered or lost
    // Counter and costs nothing for a huge one.
    const std::vector<int> numbers = store.NumbersDescending();
    rows.reserve(numbers.size());
    for (const int n : numbers) {
        QString nickname = store.ReadText(BanField::Nickname, n);
        if (!IsLiveNickname(nickname)) {
            continue;
        }
        QString ip = store.ReadText(BanField::Ip, n);
        QString type = store.ReadText(BanField::BanType, n);
        if (!filters.PassesTexts(nickname, ip, type)) {
            continue;
        }
        const BanTime end = store.LoadEnd(n);
        const BanStatus status = DecideStatus(end, today, hour, minute);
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
        if (type == PermanentLabel) {
            ++counts.permanent;
        }
        const BanTime start = store.LoadStart(n);
        BanRow& row = rows.emplace_back();
        row.number = n;
        row.status = status;
        row.nickname = std::move(nickname);
        row.ip = std::move(ip);
        row.start = StartText(start);
        row.type = std::move(type);
        row.remaining = status == BanStatus::RunOut ? Dash : RemainingText(end, nowSeconds);
        row.reason = ReasonText(store.LoadReasons(n));
        row.comment = store.ReadText(BanField::BanComment, n);
        row.startSeconds = WallClockSeconds(start);
        row.endSeconds = WallClockSeconds(end);
        row.minutes = store.ReadNumber(BanField::BanTime, n);
    }
    counts.all = counts.ok + counts.fiveMinutes + counts.off;
    return rows;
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
    return a < b ? -1 : (b < a ? 1 : 0);
}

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
        if (x >= 0 || y >= 0) {
            return x >= 0 ? -1 : 1; // addresses before free text
        }
        return CompareText(a.ip, b.ip);
    }
    case BanListModel::StartColumn:
        return CompareValue(a.startSeconds, b.startSeconds);
    case BanListModel::TypeColumn:
        if (const int byMinutes = CompareValue(a.minutes, b.minutes); byMinutes != 0) {
            return byMinutes;
        }
        return CompareText(a.type, b.type);
    case BanListModel::RemainingColumn:
        return CompareValue(a.endSeconds, b.endSeconds);
    case BanListModel::ReasonColumn:
        return CompareText(a.reason, b.reason);
    case BanListModel::CommentColumn:
        return CompareText(a.comment, b.comment);
    default:
        return 0;
    }
}

// Tabs and line breaks inside a value would break the one-line, tab-separated form.
QString OneLine(QString text) {
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

} // namespace

bool BanFilters::NoFilter() const {
    return type == ShowAllTypes && nickname.isEmpty() && address.isEmpty() && showOK && show5M && showOff;
}

bool BanFileUnreadable(const BanCounts& counts, const BanFilters& filters, qint64 banFileSize) {
    const bool noTextFilter = filters.type == ShowAllTypes && filters.nickname.isEmpty() && filters.address.isEmpty();
    return banFileSize > 0 && noTextFilter && counts.all == 0;
}

bool BanFilters::PassesTexts(const QString& nick, const QString& ip, const QString& banType) const {
    return (address.isEmpty() || ip.contains(address, Qt::CaseInsensitive)) &&
           (nickname.isEmpty() || nick.contains(nickname, Qt::CaseInsensitive)) &&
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
    return true;
}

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
    const std::optional<LeadingNumbers> numbers = FirstTwoNumbers(address);
    if (!numbers) {
        return std::nullopt;
    }
    // The numbers as typed: "010.001.2.3" gives "010.001.", which the address filter finds in the row itself.
    return numbers->firstText + QLatin1Char('.') + numbers->secondText + QLatin1Char('.');
}

BanListModel::BanListModel(QObject* parent) : QAbstractTableModel(parent) {}

BanCounts BanListModel::RefreshBanList(BanStore& store, const BanFilters& filters, const QDateTime& now) {
    BanCounts counts;
    std::vector<BanRow> rows = BuildRows(store, filters, now, counts);
    beginResetModel();
    m_rows = std::move(rows);
    m_counts = counts;
    endResetModel();
    return m_counts;
}

int BanListModel::RowOfRecord(int number) const {
    const auto found =
        std::find_if(m_rows.begin(), m_rows.end(), [number](const BanRow& row) { return row.number == number; });
    return found == m_rows.end() ? -1 : int(found - m_rows.begin());
}

void BanListModel::Clear() {
    beginResetModel();
    m_rows.clear();
    m_counts = {};
    endResetModel();
}

int BanListModel::ColumnWidth(int column) {
    return column >= 0 && column < ColumnCount ? Columns[std::size_t(column)].width : 0;
}

int BanListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BanListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BanListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const BanRow& row = m_rows[std::size_t(index.row())];
    if (role == StatusRole) {
        return static_cast<int>(row.status);
    }
    if (role == NumberRole) {
        return row.number;
    }
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NicknameColumn:
            return row.nickname;
        case AddressColumn:
            return row.ip;
        case StartColumn:
            return row.start;
        case TypeColumn:
            return row.type;
        case RemainingColumn:
            return row.remaining;
        case ReasonColumn:
            return row.reason;
        case CommentColumn:
            return row.comment;
        default:
            return {};
        }
    }
    if (role == SortRole) {
        switch (index.column()) {
        case StatusColumn:
            return static_cast<int>(row.status);
        case AddressColumn: {
            const qint64 value = AddressValue(row.ip);
            return value >= 0 ? QVariant(value) : QVariant(row.ip);
        }
        case StartColumn:
            return row.startSeconds;
        case TypeColumn:
            return row.minutes;
        case RemainingColumn:
            return row.endSeconds;
        default:
            return data(index, Qt::DisplayRole);
        }
    }
    return {};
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
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order_(m_rows.size());
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        const BanRow& x = m_rows[std::size_t(a)];
        const BanRow& y = m_rows[std::size_t(b)];
        const int result = order == Qt::AscendingOrder ? CompareRows(x, y, column) : CompareRows(y, x, column);
        if (result != 0) {
            return result < 0;
        }
        return x.number > y.number;
    });
    std::vector<BanRow> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newPosition(m_rows.size());
    for (std::size_t i = 0; i < order_.size(); ++i) {
        sorted.push_back(std::move(m_rows[std::size_t(order_[i])]));
        newPosition[std::size_t(order_[i])] = static_cast<int>(i);
    }
    m_rows = std::move(sorted);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.append(this->index(newPosition[std::size_t(index.row())], index.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QStringList ListLines(BanStore& store, const QDateTime& now) {
    BanCounts counts;
    const std::vector<BanRow> rows = BuildRows(store, BanFilters{}, now, counts);
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(rows.size()));
    const QChar tab(QLatin1Char('\t'));
    for (const BanRow& row : rows) {
        lines.append(StatusWord(row.status) + tab + OneLine(row.nickname) + tab + OneLine(row.ip) + tab + row.start +
                     tab + OneLine(row.type) + tab + row.remaining + tab + row.reason + tab + OneLine(row.comment));
    }
    return lines;
}
