#pragma once

#include "data/banrecord.h"
#include "data/bantime.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class BanStore;

// The ban type filter's text that lets every type through.
inline const QString ShowAllTypes = QStringLiteral("Show all");

// What narrows the ban list: three texts and the three status classes.
struct BanFilters {
    QString nickname;            // contained in NICKNAME, ignoring letter case; empty passes all
    QString address;             // contained in IP, ignoring letter case; empty passes all
    QString type = ShowAllTypes; // equal to BAN_TYPE (letter case counts) unless "Show all"
    bool showOK = true;
    bool show5M = true;
    bool showOff = true;

    // True when nothing narrows the list.
    bool NoFilter() const;
    // The three text filters only; status classes are applied after counting.
    bool PassesTexts(const QString& nickname, const QString& ip, const QString& type) const;
    bool Shows(BanStatus status) const;
};

// The five numbers of the status bar.
struct BanCounts {
    int ok = 0;          // Running bans that passed the text filters, shown or not
    int fiveMinutes = 0; // LastHour bans that passed the text filters
    int off = 0;         // RunOut bans that passed the text filters
    int permanent = 0;   // shown rows whose BAN_TYPE is "Permanent"
    int all = 0;         // ok + fiveMinutes + off
    bool operator==(const BanCounts&) const = default;
};

// One row of the list, with the raw values its columns sort by.
struct BanRow {
    int number = 0;
    BanStatus status = BanStatus::RunOut;
    QString nickname;
    QString ip;
    QString start;
    QString type;
    QString remaining;
    QString reason;
    QString comment;
    qint64 startSeconds = 0;
    qint64 endSeconds = 0;
    int minutes = 0;
};

// True when the ban file holds bytes and yet a refresh with no text filter counted no ban: the file is not one
// the program can read, which an empty list alone would not tell.
bool BanFileUnreadable(const BanCounts& counts, const BanFilters& filters, qint64 banFileSize);

// The status word of the command-line listing.
QString StatusWord(BanStatus status);

// The address filter of "Find user from same subnet": the first two numbers of the address as typed, each
// followed by "."; nullopt when the address does not begin with two numbers separated by one character.
std::optional<QString> SubnetFilterText(const QString& address);

// The ban list: one row per live record that passes the filters, newest record first.
class BanListModel : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BanListModel)

public:
    enum Column {
        StatusColumn,
        NicknameColumn,
        AddressColumn,
        StartColumn,
        TypeColumn,
        RemainingColumn,
        ReasonColumn,
        CommentColumn,
        ColumnCount
    };
    enum Role {
        SortRole = Qt::UserRole + 1, // the raw value a column sorts by
        StatusRole,                  // the row's BanStatus, as int
        NumberRole,                  // the row's record number
    };

    explicit BanListModel(QObject* parent = nullptr);

    // Rebuilds every row from the store as of `now` (the local date and time of day), in one model reset.
    // Looks at the files first, so a change on disk is seen. Returns the counts of the status bar.
    BanCounts RefreshBanList(BanStore& store, const BanFilters& filters, const QDateTime& now);
    // Empties the list.
    void Clear();

    const BanCounts& counts() const { return m_counts; }
    const BanRow& row(int index) const { return m_rows[std::size_t(index)]; }
    int RecordNumber(int row) const { return m_rows[std::size_t(row)].number; }
    // The row listing record `number`, or -1 when it is not listed.
    int RowOfRecord(int number) const;

    static int ColumnWidth(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable sort by the column's raw value; ties keep record order (newest first).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    std::vector<BanRow> m_rows;
    BanCounts m_counts;
};

// One line of `nabrix --list` per row, fields separated by tabs, in list order.
QStringList ListLines(BanStore& store, const QDateTime& now);
