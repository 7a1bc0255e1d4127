#pragma once

#include "data/banrecord.h"
#include "data/bantime.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class BanStore;

// The ban type filter's text that lets every type through.
inline const QString ShowAllTypes = QStringLiteral("Show all");

// What narrows the ban list: three texts and the three status classes.
struct BanFilters {
    QString nickname;            // contained in NICKNAME, ignoring letter case; empty passes all
    QString address;             // contained in IP or in the SteamID, ignoring letter case; an id in any form also
                                 // finds the bans of its account; empty passes all
    QString type = ShowAllTypes; // equal to BAN_TYPE (letter case counts) unless "Show all"
    bool showOK = true;
    bool show5M = true;
    bool showOff = true;

    // True when nothing narrows the list.
    bool NoFilter() const;
    // The three text filters only; status classes are applied after counting. `account` is the record's own
    // (BanStore::LoadSteamId).
    bool PassesTexts(const QString& nickname, const QString& ip, const QString& type,
                     const std::optional<SteamId>& account = std::nullopt) const;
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

// One row of the list as its columns show it, with the raw values they sort by.
struct BanRow {
    int number = 0;
    BanStatus status = BanStatus::RunOut;
    QString nickname;
    QString ip;
    QString steamId; // the engine's text of the account, empty for none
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
//
// The model keeps, per live record, only what deciding its status needs (its end); texts are read from the store
// when a row is drawn. A refresh re-reads the records only when the files changed; otherwise it judges every
// record against the new minute, and when the listed rows stay the same it only tells the view that the status
// and remaining-time columns changed, so the minute tick costs a pass over a small array.
class BanListModel : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BanListModel)

public:
    enum Column {
        StatusColumn,
        NicknameColumn,
        AddressColumn,
        SteamIdColumn,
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

    // Brings the list up to date with the store as of `now` (the local date and time of day): the listed rows
    // in record order, newest first. Looks at the files first, so a change on disk is seen. The store must
    // outlive the model or the next refresh. Returns the counts of the status bar.
    BanCounts RefreshBanList(BanStore& store, const BanFilters& filters, const QDateTime& now);
    // Empties the list.
    void Clear();

    const BanCounts& counts() const { return m_counts; }
    // The row with its texts as shown.
    BanRow row(int index) const;
    int RecordNumber(int row) const { return m_entries[std::size_t(m_rows[std::size_t(row)])].number; }
    BanStatus StatusOf(int row) const { return m_status[std::size_t(m_rows[std::size_t(row)])]; }
    // The row listing record `number`, or -1 when it is not listed.
    int RowOfRecord(int number) const;

    static int ColumnWidth(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable sort by the column's raw value; ties keep record order (newest first).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // What a live record's row needs between refreshes.
    struct Entry {
        int number = 0;
        bool permanent = false;
        BanTime end;
        bool operator==(const Entry&) const = default;
    };
    // Every live record of the store, newest first: what a refresh reads after the files changed. Needs only the
    // store, so it can run on another thread over a store of its own.
    static std::vector<Entry> ReadEntries(const BanStore& store);
    // Takes entries read by ReadEntries from the files the store holds now; the next refresh uses them.
    void AdoptEntries(const BanStore& store, std::vector<Entry> entries);
    // The entries that adopted ones replaced, so the caller can let go of them where that costs the window nothing.
    std::vector<Entry> TakeReplacedEntries() { return std::exchange(m_replaced, {}); }
    // Takes the entries of the files after one record, `number`, was added to those the list was made from: when
    // they are the list's own entries and that one, its row is inserted and nothing else is rebuilt; otherwise the
    // list is rebuilt from them. The store holds those files already. Returns the counts of the status bar.
    BanCounts AddedOne(BanStore& store, int number, std::vector<Entry> entries, const BanFilters& filters,
                       const QDateTime& now);
    // A refresh that does not look at the files: the rows as the files were last read, judged at `now`.
    BanCounts RefreshInMemory(BanStore& store, const BanFilters& filters, const QDateTime& now);

private:
    struct TextFilter {
        QString nickname;
        QString address;
        QString type;
        bool operator==(const TextFilter&) const = default;
    };

    BanCounts Update(BanStore& store, const BanFilters& filters, const QDateTime& now);
    void FilterTexts(const BanStore& store, const BanFilters& filters);
    // Whether record `number` passes the text filters, as FilterTexts judges every record.
    static bool PassesTextsOf(const BanStore& store, const BanFilters& filters, int number);
    QString Text(int entry, int column) const;
    QVariant SortValue(int entry, int column) const;
    // What CompareRows reads for `column`, and nothing else.
    BanRow SortKey(int entry, int column) const;

    const BanStore* m_store = nullptr;
    quint64 m_generation = ~quint64{0};
    std::vector<Entry> m_entries;    // every live record, newest first
    std::vector<char> m_passesTexts; // per entry, under m_textFilter
    std::optional<TextFilter> m_textFilter;
    std::vector<BanStatus> m_status; // per entry, as of the last refresh
    std::vector<int> m_rows;         // entries listed, in the order shown
    bool m_sorted = false;
    std::optional<std::vector<Entry>> m_adopted; // entries read elsewhere, for the next refresh
    std::vector<Entry> m_replaced;               // what adopted entries replaced, until taken
    const BanStore* m_adoptedFor = nullptr;
    quint64 m_adoptedGeneration = 0;
    qint64 m_nowSeconds = 0;
    BanCounts m_counts;
};

// One line of `nabrix --list` per row, fields separated by tabs, in list order.
QStringList ListLines(BanStore& store, const QDateTime& now);
// The same lines as UTF-8, each with its line feed, handed to `sink` a few hundred at a time as they are made.
void WriteListLines(BanStore& store, const QDateTime& now, const std::function<void(QByteArrayView)>& sink);
