#pragma once

#include "data/banstore.h"
#include "data/clock.h"
#include "entry/banentry.h"
#include "mainwindow/banfolder.h"
#include "mainwindow/banlist.h"

#include <QDate>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class DigitalClock;
class QAction;
class QCalendarWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QTabWidget;
class QTimer;
class QTreeWidget;
class StatusPane;

// The main window: the ban list with its filters and searches, the calendar, the clock, the status bar
// counts, the menus and the skins. It holds no copy of the bans: every refresh reads the ban files anew.
class TMainForm final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    // Binds the ban files of `dataDir` (creating nothing), applies the stored skin and fills the list.
    TMainForm(const QString& dataDir, Clock& clock, QWidget* parent = nullptr);
    ~TMainForm() override;

    BanStore& store() { return *m_store; }
    BanListModel* model() const { return m_model; }
    // Today's date as of the last refresh; new bans take their start date from it.
    QDate CurrentDate() const { return m_currentDate; }
    // The filters as the controls and status classes stand now.
    BanFilters CurrentFilters() const;
    int SortColumn() const { return m_sortColumn; }
    const QStringList& SortFlags() const { return m_sortFlags; }
    // The name of the skin whose style sheet is applied.
    const QString& ActiveSkin() const { return m_activeSkin; }

    // Rebuilds the ban list from the files; every command that changes bans or filters ends with it.
    void RefreshBanList();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    void ConnectHandlers();
    void FormCreate();
    void FormClose();

    void TimerRefreshTimer();
    void UpdateList(bool lookAtFiles);
    // A read of the files on the ban folder's worker thread has finished.
    void FolderRead(std::optional<BanFolder::Entries> entries);
    void Exit1Click();

    void ListColumnClick(int column);
    void ListContextPopup(const QPoint& position);
    int SelectedRow() const;
    // The record number of the selected row, or -1; and selecting a record's row again, in view, if it is listed.
    int SelectedRecord() const;
    void SelectRecord(int number);

    void ApplyFilters();
    void ShowFilterIndicator();
    void RzEdit1Change();
    void RzEdit2Change();
    void RzComboBox10Change();
    // A status pane's click shows or hides its rows and turns the pane's blinking on or off.
    void ToggleStatusFilter(bool& shown, StatusPane* pane);
    void StatusOKClick();
    void Status5MClick();
    void StatusOffClick();
    void FilterIndicatorClick();
    void Findsamenickname1Click();
    void Findsameaccount1Click();
    void Finduserfromsamesubnet1Click();

    void ApplySkin(const QString& name);
    void SelectSkin(int index);
    void Cold1Click();
    void DarkGlass1Click();
    void Office2007black1Click();
    void Steam1Click();
    void Terminal4bit1Click();
    void Vista1Click();
    void WLM1Click();
    void WMP20081Click();

    // Commands that open the entry, report and About windows.
    void Adduser1Click();
    void Addsubnet1Click();
    void Edit1Click();
    void Delete1Click();
    void Exporttotxt1Click();
    void About1Click();
    void Players1Click();
    void PushBans1Click();
    void Servers1Click();
    void ImportListIp1Click();
    void ExportListIp1Click();
    void ExportBannedCfg1Click();
    void TabSheet4Click();
    void RefreshTreeIfShown();
    void sMonthCalendar1Click();
    void ListDblClick();
    void ListKeyPress(QChar key);
    void PageControlTabClick(int index);
    // Runs a command's write, then refreshes the list and the tree whether it succeeded or not.
    // Adds m_pendingBan through the ban folder, off this thread, and inserts its row.
    void AddPendingBan();
    // The status bar's counts and the calendar's date after the list was brought up to date at `now`.
    void ShowCounts(const BanCounts& counts, const BanFilters& filters, const QDateTime& now);
    void WriteAndRefresh(const std::function<void(BanStore&)>& write);
    // True when the row's record is still stored as listed; otherwise says so and refreshes.
    bool StillListed(const BanRow& row);
    // Runs the entry dialog from `start`; on OK its values become the pending ban.
    std::optional<EntryOutcome> RunEntryDialog(EntryStart start);

    Clock& m_clock;
    QString m_dataDir;
    StatusPane* m_writeNote = nullptr;    // shown while a ban is written
    std::unique_ptr<LockWait> m_lockWait; // the store's wait for the folder lock, which shows m_lockNote
    std::unique_ptr<BanFolder> m_folder;
    BanStore* m_store = nullptr; // the folder's
    QDate m_currentDate;
    bool m_showOK = true;
    bool m_show5M = true;
    bool m_showOff = true;
    int m_sortColumn = 0;
    QStringList m_sortFlags;
    QString m_activeSkin;
    PendingBan m_pendingBan;
    bool m_subnetMode = false;
    QString m_lastExportPath;
    QString m_lastServerFilePath;
    QString m_lastIdFilePath; // of the last banned.cfg exported

    BanListModel* m_model = nullptr;
    QTabWidget* m_pageControl = nullptr;
    QWidget* m_listSheet = nullptr;
    QWidget* m_treeSheet = nullptr;
    QTableView* m_list = nullptr;
    QTreeWidget* m_treeNet = nullptr;
    QLabel* m_nicknameLabel = nullptr;
    QLineEdit* m_nicknameFilter = nullptr;
    QLabel* m_addressLabel = nullptr;
    QLineEdit* m_addressFilter = nullptr;
    QLabel* m_typeLabel = nullptr;
    QComboBox* m_typeFilter = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    DigitalClock* m_clockView = nullptr;
    StatusPane* m_statusOK = nullptr;
    StatusPane* m_status5M = nullptr;
    StatusPane* m_statusOff = nullptr;
    StatusPane* m_statusPerm = nullptr;
    StatusPane* m_statusAll = nullptr;
    StatusPane* m_filterIndicator = nullptr;
    StatusPane* m_banFileNote = nullptr;
    StatusPane* m_lockNote = nullptr;
    StatusPane* m_versionPane = nullptr;
    QTimer* m_refreshTimer = nullptr;

    QMenu* m_fileMenu = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_exitAction = nullptr;
    QAction* m_importListIpAction = nullptr;
    QAction* m_exportListIpAction = nullptr;
    QAction* m_exportBannedCfgAction = nullptr;
    QAction* m_addUserAction = nullptr;
    QAction* m_addSubnetAction = nullptr;
    QMenu* m_skinMenu = nullptr;
    std::array<QAction*, 8> m_skinActions{};
    QAction* m_aboutAction = nullptr;
    QMenu* m_serverMenu = nullptr;
    QAction* m_playersAction = nullptr;
    QAction* m_pushBansAction = nullptr;
    QAction* m_serversAction = nullptr;
    bool m_pushOnOpen = false; // the players window opened by "Отправить баны на сервер" sends the bans
    QMenu* m_popup = nullptr;
    QAction* m_editAction = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_findNicknameAction = nullptr;
    QAction* m_findAccountAction = nullptr;
    QAction* m_findSubnetAction = nullptr;
};
