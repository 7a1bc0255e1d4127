/*
 * Runs the ban manager's main window: the constructor builds the controls and connects every
 * signal through Guarded, then FormCreate opens the ban folder, which m_store points into, and
 * makes the first refresh before the refresh timer starts. Each refresh reads the filter controls
 * and show flags, lets the model rebuild or re-judge its rows, then shows the counts and selects
 * the same record again. A timer tick that finds changed files starts a background read, which
 * ends in FolderRead. Writes go through AddPendingBan or WriteAndRefresh, which refresh the list
 * and tree even when the write fails; row commands recheck their record with StillListed first.
 */
#include "mainform.h"

#include "data/background.h"
#include "entry/addusrfrm.h"
#include "mainwindow/digitalclock.h"
#include "mainwindow/skins.h"
#include "mainwindow/statusicons.h"
#include "mainwindow/statuspane.h"
#include "reports/export.h"
#include "reports/graphfrm.h"
#include "reports/subnettree.h"
#include "server/listip.h"
#include "server/playersform.h"
#include "server/serversform.h"
#include "team/teampane.h"
#include "windows/about_frm.h"
#include "windows/errorguard.h"
#include "windows/filedialog.h"
#include "windows/messagebuttons.h"
#include "windows/messageform.h"
#include "windows/modalresult.h"
#include "windows/reportwindow.h"
#include "windows/rowlist.h"
#include "windows/steptimer.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableView>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString Caption = QStringLiteral("Nabrix ver 0.0.10.0 beta for testing purposes only");
// One sort flag per list column, indexed as BanListModel::Column.
constexpr int SortFlagCount = BanListModel::ColumnCount;

// The window's wait for the folder lock: the tries run on a thread of their own while the window goes on drawing and
// ticking, with a note in the status bar; no command can be given meanwhile.
class WindowLockWait final : public LockWait {
public:
    explicit WindowLockWait(StatusPane* note) : m_note(note) {}

    // The note is shown for the whole wait and hidden on every way out, a throw included; the
    // tries themselves are DefaultLockWait's, and its answer is returned unchanged.
    bool Wait(const std::function<bool()>& tryTurn) override {
        m_note->show();
        const auto hide = qScopeGuard([this] { m_note->hide(); });
        return background::WaitFor([&tryTurn] { return DefaultLockWait().Wait(tryTurn); });
    }

private:
    StatusPane* m_note;
};

} // namespace

TMainForm::TMainForm(const QString& dataDir, Clock& clock, QWidget* parent)
    : QMainWindow(parent), m_clock(clock), m_dataDir(dataDir) {
    setWindowTitle(Caption);
    setWindowIcon(WindowIcon());
    CreateControls();
    CreateMenus();

    // Set before ConnectHandlers, so this change fires no filter handler while the store is not
    // yet opened by FormCreate.
    m_typeFilter->setEditText(ShowAllTypes);
    m_currentDate = m_clock.Now().date();
    m_calendar->setSelectedDate(m_currentDate);
    // All three statuses are shown at start, matching the defaults of BanFilters.
    m_showOK = m_show5M = m_showOff = true;
    // The design-time skin, until a stored one replaces it.
    ApplySkin(DesignSkin);
    // Skins() and m_skinActions share one order: action i checks skin i.
    for (std::size_t i = 0; i < m_skinActions.size(); ++i) {
        m_skinActions[i]->setChecked(Skins()[i].name == DesignSkin);
    }

    ConnectHandlers();
    FormCreate();
    // Started last, because every tick uses m_folder and m_store, which FormCreate sets.
    m_refreshTimer->start();
}

TMainForm::~TMainForm() = default;

// Every slot is wrapped by Guarded, and the callbacks made outside these connections use
// RunGuarded, so each entry from the event loop passes the same wrapper.
void TMainForm::ConnectHandlers() {
    connect(m_refreshTimer, &QTimer::timeout, this, Guarded(this, &TMainForm::TimerRefreshTimer));

    connect(m_exportAction, &QAction::triggered, this, Guarded(this, &TMainForm::Exporttotxt1Click));
    connect(m_exitAction, &QAction::triggered, this, Guarded(this, &TMainForm::Exit1Click));
    connect(m_importListIpAction, &QAction::triggered, this, Guarded(this, &TMainForm::ImportListIp1Click));
    connect(m_exportListIpAction, &QAction::triggered, this, Guarded(this, &TMainForm::ExportListIp1Click));
    connect(m_exportBannedCfgAction, &QAction::triggered, this, Guarded(this, &TMainForm::ExportBannedCfg1Click));
    connect(m_addUserAction, &QAction::triggered, this, Guarded(this, &TMainForm::Adduser1Click));
    connect(m_addSubnetAction, &QAction::triggered, this, Guarded(this, &TMainForm::Addsubnet1Click));
    connect(m_aboutAction, &QAction::triggered, this, Guarded(this, &TMainForm::About1Click));
    connect(m_playersAction, &QAction::triggered, this, Guarded(this, &TMainForm::Players1Click));
    connect(m_pushBansAction, &QAction::triggered, this, Guarded(this, &TMainForm::PushBans1Click));
    connect(m_serversAction, &QAction::triggered, this, Guarded(this, &TMainForm::Servers1Click));
    connect(m_editAction, &QAction::triggered, this, Guarded(this, &TMainForm::Edit1Click));
    connect(m_deleteAction, &QAction::triggered, this, Guarded(this, &TMainForm::Delete1Click));
    connect(m_findNicknameAction, &QAction::triggered, this, Guarded(this, &TMainForm::Findsamenickname1Click));
    connect(m_findAccountAction, &QAction::triggered, this, Guarded(this, &TMainForm::Findsameaccount1Click));
    connect(m_findSubnetAction, &QAction::triggered, this, Guarded(this, &TMainForm::Finduserfromsamesubnet1Click));

    // The index each of these handlers passes to SelectSkin must equal the action's position here
    // and in Skins().
    connect(m_skinActions[0], &QAction::triggered, this, Guarded(this, &TMainForm::Cold1Click));
    connect(m_skinActions[1], &QAction::triggered, this, Guarded(this, &TMainForm::DarkGlass1Click));
    connect(m_skinActions[2], &QAction::triggered, this, Guarded(this, &TMainForm::Office2007black1Click));
    connect(m_skinActions[3], &QAction::triggered, this, Guarded(this, &TMainForm::Steam1Click));
    connect(m_skinActions[4], &QAction::triggered, this, Guarded(this, &TMainForm::Terminal4bit1Click));
    connect(m_skinActions[5], &QAction::triggered, this, Guarded(this, &TMainForm::Vista1Click));
    connect(m_skinActions[6], &QAction::triggered, this, Guarded(this, &TMainForm::WLM1Click));
    connect(m_skinActions[7], &QAction::triggered, this, Guarded(this, &TMainForm::WMP20081Click));

    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, Guarded(this, &TMainForm::ListColumnClick));
    connect(m_list, &QTableView::customContextMenuRequested, this, Guarded(this, &TMainForm::ListContextPopup));
    connect(m_list, &QTableView::doubleClicked, this, Guarded(this, &TMainForm::ListDblClick));
    // Key presses on the list reach eventFilter, which hands Enter to ListKeyPress.
    m_list->installEventFilter(this);
    // tabBarClicked fires on every click of a tab, the open one included, so clicking the tree's
    // tab rebuilds the tree each time.
    connect(m_pageControl, &QTabWidget::tabBarClicked, this, Guarded(this, &TMainForm::PageControlTabClick));
    connect(m_calendar, &QCalendarWidget::clicked, this, Guarded(this, &TMainForm::sMonthCalendar1Click));

    connect(m_nicknameFilter, &QLineEdit::textChanged, this, Guarded(this, &TMainForm::RzEdit1Change));
    connect(m_addressFilter, &QLineEdit::textChanged, this, Guarded(this, &TMainForm::RzEdit2Change));
    connect(m_typeFilter, &QComboBox::currentTextChanged, this, Guarded(this, &TMainForm::RzComboBox10Change));
    connect(m_statusOK, &StatusPane::clicked, this, Guarded(this, &TMainForm::StatusOKClick));
    connect(m_status5M, &StatusPane::clicked, this, Guarded(this, &TMainForm::Status5MClick));
    connect(m_statusOff, &StatusPane::clicked, this, Guarded(this, &TMainForm::StatusOffClick));
    connect(m_filterIndicator, &StatusPane::clicked, this, Guarded(this, &TMainForm::FilterIndicatorClick));
}

void TMainForm::FormCreate() {
    // Every column starts at "0", so the first click on a column turns it to "1", ascending.
    m_sortFlags = QStringList(SortFlagCount, QStringLiteral("0"));
    // Made before the folder, which is given a reference to it.
    m_lockWait = std::make_unique<WindowLockWait>(m_lockNote);
    // Called when a background read ends; nullopt means no entries to adopt, and FolderRead still
    // refreshes.
    m_folder = std::make_unique<BanFolder>(m_dataDir, *m_lockWait, [this](std::optional<BanFolder::Entries> entries) {
        RunGuarded([&] { FolderRead(std::move(entries)); });
    });
    // Points into the folder, so it is valid only while m_folder holds it.
    m_store = &m_folder->store();
    const QString skin = m_store->settings().Skin();
    // A stored "0" keeps the design skin; any other name goes to ApplySkin, which keeps the
    // current skin when the name is no built-in one.
    if (skin != QLatin1String("0")) {
        ApplySkin(skin);
        for (std::size_t i = 0; i < m_skinActions.size(); ++i) {
            m_skinActions[i]->setChecked(Skins()[i].name == skin);
        }
    }
    // The first fill of the list, reading the files.
    RefreshBanList();
    RefreshTreeIfShown();
    // Where settings.ini names a team's shared store, the folder syncs with it from here on.
    AttachTeamStore(
        statusBar(), m_dataDir, [this] { RunGuarded([this] { RefreshBanList(); }); },
        std::make_unique<PreciseStepTimer>());
}

void TMainForm::FormClose() {
    // Nothing is written here: every change reached the files when it was made.
    m_refreshTimer->stop();
    m_treeNet->clear();
    m_model->Clear();
}

// The close is always accepted; FormClose only stops and empties, since nothing is left to save.
void TMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Keys with no text, such as arrows, are skipped; only the first character of the text
        // counts, and Return gives "\r".
        if (!text.isEmpty()) {
            RunGuarded([&] { ListKeyPress(text.front()); });
        }
    }
    // The event is passed to the base filter, not eaten here, so the list still gets the key.
    return QMainWindow::eventFilter(watched, event);
}

// Built afresh from the controls and the three show flags on each call, so a refresh always uses
// exactly what the window shows.
BanFilters TMainForm::CurrentFilters() const {
    BanFilters filters;
    filters.nickname = m_nicknameFilter->text();
    filters.address = m_addressFilter->text();
    filters.type = m_typeFilter->currentText();
    filters.showOK = m_showOK;
    filters.show5M = m_show5M;
    filters.showOff = m_showOff;
    return filters;
}

void TMainForm::RefreshBanList() {
    // Looks at the files, so a change on disk is seen.
    UpdateList(true);
}

void TMainForm::UpdateList(bool lookAtFiles) {
    // The administrator's place survives the rebuild: the same record stays selected while it is listed.
    const int selected = SelectedRecord();
    // One moment serves both the counting and ShowCounts, so the calendar's date and the counts
    // agree.
    const QDateTime now = m_clock.Now();
    const BanFilters filters = CurrentFilters();
    // Without lookAtFiles the rows are those of the files as last read, judged at `now`.
    const BanCounts counts = lookAtFiles ? m_model->RefreshBanList(*m_store, filters, now)
                                         : m_model->RefreshInMemory(*m_store, filters, now);
    ShowCounts(counts, filters, now);
    // Does nothing when the record is no longer listed.
    SelectRecord(selected);
}

void TMainForm::ShowCounts(const BanCounts& counts, const BanFilters& filters, const QDateTime& now) {
    m_currentDate = now.date();
    // Each refresh moves the calendar back to today, replacing a day picked by clicking.
    m_calendar->setSelectedDate(m_currentDate);
    // A refresh lists rows in record order again, so a sort indicator from ListColumnClick would
    // be wrong.
    m_list->horizontalHeader()->setSortIndicatorShown(false);
    m_statusOK->setText(QString::number(counts.ok));
    m_status5M->setText(QString::number(counts.fiveMinutes));
    m_statusOff->setText(QString::number(counts.off));
    m_statusPerm->setText(QString::number(counts.permanent));
    m_statusAll->setText(QString::number(counts.all));
    // The size is that of the ban file as it is now; the note shows only when BanFileUnreadable
    // finds the file has bytes yet nothing was counted with no text filter.
    m_banFileNote->setVisible(BanFileUnreadable(counts, filters, QFileInfo(m_store->banListPath()).size()));
}

void TMainForm::TimerRefreshTimer() {
    // With no read under way and nothing changed on disk, the usual refresh runs and its own look
    // at the files finds nothing new.
    if (!m_folder->Reading() && !m_store->ChangedOnDisk()) {
        RefreshBanList();
        return;
    }
    // Files changed on disk are read on another thread, so the minute's tick never waits for a large file; until
    // they are in, the list shows the files as last read, judged at the new minute.
    m_folder->ReadAgain();
    UpdateList(false);
}

void TMainForm::FolderRead(std::optional<BanFolder::Entries> entries) {
    if (entries) {
        // Adopted entries are used by the refresh that follows at once, so the files need not be
        // read on this thread.
        m_model->AdoptEntries(*m_store, std::move(*entries));
    }
    RefreshBanList();
    // Taken only after the refresh, so whatever the refresh replaced is handed over too.
    BanFolder::LetGo(m_model->TakeReplacedEntries());
}

void TMainForm::Exit1Click() {
    close();
}

int TMainForm::SelectedRow() const {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // The first selected row, or -1 when nothing is selected.
    return rows.isEmpty() ? -1 : rows.front().row();
}

int TMainForm::SelectedRecord() const {
    const int row = SelectedRow();
    // -1 when no row is selected, otherwise the record number the row lists.
    return row < 0 ? -1 : m_model->RecordNumber(row);
}

void TMainForm::SelectRecord(int number) {
    // Both -1 and a record that is no longer listed leave the selection as it is.
    const int row = number < 0 ? -1 : m_model->RowOfRecord(number);
    if (row < 0) {
        return;
    }
    m_list->selectRow(row);
    m_list->scrollTo(m_model->index(row, 0));
}

void TMainForm::ListColumnClick(int column) {
    // Sorting happens only with a row selected, and only for a valid column.
    if (SelectedRow() < 0 || column < 0 || column >= m_sortFlags.size()) {
        return;
    }
    m_sortColumn = column;
    QString& flag = m_sortFlags[column];
    // The flag flips on each click: "0" becomes "1" and sorts ascending, "1" becomes "0" and sorts
    // descending. The next refresh brings back record order.
    flag = flag == QLatin1String("0") ? QStringLiteral("1") : QStringLiteral("0");
    const Qt::SortOrder order = flag == QLatin1String("1") ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_model->sort(column, order);
    m_list->horizontalHeader()->setSortIndicator(column, order);
    m_list->horizontalHeader()->setSortIndicatorShown(true);
    // The selected row moved with the sort, so it is scrolled back into view.
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        m_list->scrollTo(selected.front());
    }
}

void TMainForm::ListContextPopup(const QPoint& position) {
    // The request gives the position in viewport coordinates, so it is mapped from the viewport,
    // not from the table.
    m_popup->popup(m_list->viewport()->mapToGlobal(position));
}

void TMainForm::ShowFilterIndicator() {
    // Shown and blinking exactly while some filter narrows the list.
    const bool active = !CurrentFilters().NoFilter();
    m_filterIndicator->setVisible(active);
    m_filterIndicator->setBlinking(active);
}

void TMainForm::ApplyFilters() {
    // The indicator is updated before the refresh, from the same controls the refresh reads.
    ShowFilterIndicator();
    RefreshBanList();
}

void TMainForm::RzEdit1Change() {
    ApplyFilters();
}

void TMainForm::RzEdit2Change() {
    ApplyFilters();
}

void TMainForm::RzComboBox10Change() {
    ApplyFilters();
}

void TMainForm::ToggleStatusFilter(bool& shown, StatusPane* pane) {
    // The flag and the pane's blinking are flipped together; FilterIndicatorClick sets both back
    // to shown and still.
    shown = !shown;
    pane->setBlinking(!pane->isBlinking());
    ShowFilterIndicator();
    RefreshBanList();
}

void TMainForm::StatusOKClick() {
    ToggleStatusFilter(m_showOK, m_statusOK);
}

void TMainForm::Status5MClick() {
    ToggleStatusFilter(m_show5M, m_status5M);
}

void TMainForm::StatusOffClick() {
    ToggleStatusFilter(m_showOff, m_statusOff);
}

void TMainForm::FilterIndicatorClick() {
    // A hidden indicator means no filter is set, so there is nothing to clear.
    if (m_filterIndicator->isHidden()) {
        return;
    }
    {
        // One refresh for the cleared state, not one per control.
        const QSignalBlocker nickname(m_nicknameFilter);
        const QSignalBlocker address(m_addressFilter);
        const QSignalBlocker type(m_typeFilter);
        m_nicknameFilter->clear();
        m_addressFilter->clear();
        // Index -1 clears the chosen item; the edit text then becomes "Show all", which passes
        // every type.
        m_typeFilter->setCurrentIndex(-1);
        m_typeFilter->setEditText(ShowAllTypes);
    }
    // Reset before the refresh, so it lists every status.
    m_showOK = m_show5M = m_showOff = true;
    RefreshBanList();
    // The panes stop blinking once every status is shown again.
    m_statusOK->setBlinking(false);
    m_statusOff->setBlinking(false);
    m_status5M->setBlinking(false);
    m_filterIndicator->setBlinking(false);
    m_filterIndicator->hide();
}

void TMainForm::Findsamenickname1Click() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    // The nickname filter matches by containment, so a nickname "Bob" also lists "Bobby".
    const QString nickname = m_model->row(row).nickname;
    {
        // Blocked so that setText does not start a refresh of its own; ApplyFilters makes the only
        // one.
        const QSignalBlocker blocker(m_nicknameFilter);
        m_nicknameFilter->setText(nickname);
    }
    ApplyFilters();
}

void TMainForm::Findsameaccount1Click() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    // The address filter finds an account by its id, whatever form each ban holds it in.
    const QString id = m_model->row(row).steamId;
    // A ban with no account gives an empty id, and an empty address filter would pass every ban,
    // so nothing is done.
    if (id.isEmpty()) {
        return;
    }
    {
        const QSignalBlocker blocker(m_addressFilter);
        m_addressFilter->setText(id);
    }
    ApplyFilters();
}

void TMainForm::Finduserfromsamesubnet1Click() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    const std::optional<QString> subnet = SubnetFilterText(m_model->row(row).ip);
    if (!subnet) {
        return;
    }
    {
        const QSignalBlocker blocker(m_addressFilter);
        m_addressFilter->setText(*subnet);
    }
    ApplyFilters();
}

void TMainForm::ApplySkin(const QString& name) {
    const QString sheet = SkinStyleSheet(name);
    if (sheet.isEmpty()) {
        return; // a name of no built-in skin keeps the skin in use
    }
    setStyleSheet(sheet);
    // Recorded only when a skin was applied.
    m_activeSkin = name;
}

void TMainForm::SelectSkin(int index) {
    // `index` must be a valid position in Skins().
    const SkinInfo& skin = Skins()[std::size_t(index)];
    for (std::size_t i = 0; i < m_skinActions.size(); ++i) {
        m_skinActions[i]->setChecked(int(i) == index);
    }
    ApplySkin(skin.name);
    // Repaints the list's rows under the new style sheet.
    m_list->viewport()->update();
    // Stored so that FormCreate applies this skin at the next start.
    m_store->settings().SetSkin(skin.name);
}

void TMainForm::Cold1Click() {
    SelectSkin(0);
}

void TMainForm::DarkGlass1Click() {
    SelectSkin(1);
}

void TMainForm::Office2007black1Click() {
    SelectSkin(2);
}

void TMainForm::Steam1Click() {
    SelectSkin(3);
}

void TMainForm::Terminal4bit1Click() {
    SelectSkin(4);
}

void TMainForm::Vista1Click() {
    SelectSkin(5);
}

void TMainForm::WLM1Click() {
    SelectSkin(6);
}

void TMainForm::WMP20081Click() {
    SelectSkin(7);
}

void TMainForm::PageControlTabClick(int index) {
    // Only the subnet tree's tab does anything when clicked.
    if (m_pageControl->widget(index) == m_treeSheet) {
        TabSheet4Click();
    }
}

std::optional<EntryOutcome> TMainForm::RunEntryDialog(EntryStart start) {
    // Given as a function, so the dialog reads the date as refreshes change it while the dialog is
    // open.
    start.currentDate = [this] { return m_currentDate; };
    // The last accepted entry is offered to the dialog as its previous ban.
    start.previous = m_pendingBan;
    TAddUserForm form(this, m_clock, std::move(start), [this](const QString& text) { m_store->CheckText(text); });
    // On cancel m_pendingBan stays as it was and nullopt is returned.
    if (form.exec() != TAddUserForm::ResultOk) {
        return std::nullopt;
    }
    m_pendingBan = form.Outcome().pending;
    return form.Outcome();
}

void TMainForm::Adduser1Click() {
    if (!RunEntryDialog({})) {
        return;
    }
    // Set after the dialog, since its outcome replaced m_pendingBan.
    m_pendingBan.subnet = false;
    AddPendingBan();
}

void TMainForm::Addsubnet1Click() {
    m_subnetMode = true;
    // The guard resets the mode on every way out, a throw included.
    const auto leaveSubnetMode = qScopeGuard([this] { m_subnetMode = false; });
    if (!RunEntryDialog({.subnetMode = m_subnetMode})) {
        return;
    }
    m_pendingBan.subnet = true;
    AddPendingBan();
}

void TMainForm::AddPendingBan() {
    std::optional<BanFolder::Added> added;
    {
        m_writeNote->show();
        const auto hide = qScopeGuard([this] { m_writeNote->hide(); });
        try {
            // Only a successful Append sets `added`, so it is engaged below.
            added = m_folder->Append(m_pendingBan);
        } catch (...) {
            // After a refused write too, the views and the counter show the files as they are.
            RefreshBanList();
            RefreshTreeIfShown();
            throw;
        }
    }
    // One row goes in; the list is rebuilt only when the files held more changes than this one.
    const int selected = SelectedRecord();
    const BanFilters filters = CurrentFilters();
    const QDateTime now = m_clock.Now();
    ShowCounts(m_model->AddedOne(*m_store, added->number, std::move(added->entries), filters, now), filters, now);
    // Taken after AddedOne, which may have rebuilt the list from the new entries.
    BanFolder::LetGo(m_model->TakeReplacedEntries());
    SelectRecord(selected);
    RefreshTreeIfShown();
}

void TMainForm::WriteAndRefresh(const std::function<void(BanStore&)>& write) {
    // The error is kept rather than thrown at once, so the note is hidden and the views are
    // refreshed first.
    std::exception_ptr failure;
    {
        m_writeNote->show();
        const auto hide = qScopeGuard([this] { m_writeNote->hide(); });
        try {
            // The entries Change returns are adopted, so the refresh below uses them.
            m_model->AdoptEntries(*m_store, m_folder->Change(write));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // After a refused write too, the views and the counter show the files as they are.
    RefreshBanList();
    RefreshTreeIfShown();
    // Taken after the refresh, as in FolderRead.
    BanFolder::LetGo(m_model->TakeReplacedEntries());
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool TMainForm::StillListed(const BanRow& row) {
    // The record must still be stored under the same number with the same nickname.
    if (m_store->StillStoredAs(row.number, row.nickname)) {
        return true;
    }
    // The files changed since the list was built: act on nothing rather than on another ban.
    TMsgFrm::Ask(this, NoticeCaption,
                 QStringLiteral("The ban of %1 was changed or deleted in the meantime, so nothing was done. The list "
                                "now shows the bans as they are stored.")
                     .arg(row.nickname),
                 TMsgFrm::IconWarning, TMsgFrm::ButtonsOk);
    RefreshBanList();
    RefreshTreeIfShown();
    return false;
}

void TMainForm::Edit1Click() {
    ListDblClick();
}

void TMainForm::ListDblClick() {
    const int selected = SelectedRow();
    if (selected < 0) {
        return;
    }
    // The refresh timer may rebuild the list while the dialog is open: keep what the command needs.
    const BanRow row = m_model->row(selected);
    // Checked once before the dialog opens and again after it closes, since the files may change
    // in between.
    if (!StillListed(row)) {
        return;
    }
    const BanRecord record = m_store->LoadRecord(row.number);
    const std::optional<EntryOutcome> outcome = RunEntryDialog({.record = record});
    if (!outcome || !StillListed(row)) {
        return;
    }
    // The start is that of the record loaded before the dialog, not one read again afterwards.
    const EditedFields fields = FieldsOfEdit(outcome->pending, outcome->durationChanged, record.start);
    WriteAndRefresh(
        [&](BanStore& store) { store.WriteFields(row.number, fields.texts, fields.numbers, fields.erased); });
}

void TMainForm::Delete1Click() {
    const int selected = SelectedRow();
    std::optional<BanRow> chosen;
    if (selected >= 0) {
        const BanRow row = m_model->row(selected);
        const QString question = QStringLiteral("Delete user: (") + row.nickname + QStringLiteral(") ") +
                                 QLatin1Char('\n') + QStringLiteral(" from list?");
        if (TMsgFrm::Ask(this, QStringLiteral("Question:"), question, TMsgFrm::IconWarning, TMsgFrm::ButtonsYesNo) ==
                ModalResult::Yes &&
            StillListed(row)) {
            chosen = row;
        }
    }
    // A No, an empty selection or a record that changed in the meantime still refreshes the list
    // and tree.
    if (!chosen) {
        RefreshBanList();
        RefreshTreeIfShown();
        return;
    }
    WriteAndRefresh([&](BanStore& store) { store.EraseRecord(chosen->number); });
}

void TMainForm::Exporttotxt1Click() {
    const QString path =
        FileDialog::SaveFile(this, QStringLiteral("Экспорт в *.txt"),
                             m_lastExportPath.isEmpty() ? QStringLiteral("banlist_txt.txt") : m_lastExportPath,
                             QStringLiteral("Text file (*.txt)"));
    if (path.isEmpty()) {
        return;
    }
    m_lastExportPath = path;
    ExportToFile(*m_store, path);
}

void TMainForm::ImportListIp1Click() {
    const QString path = FileDialog::OpenFile(this, QStringLiteral("Импорт listip.cfg"), m_lastServerFilePath,
                                              QStringLiteral("Server ban files (*.cfg);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    m_lastServerFilePath = path;
    // The file is read by the rules of the engine last chosen for the export.
    const ListIpEngine engine = EngineFromName(m_store->settings().ListIpEngine()).value_or(ListIpEngine::Original);
    const ImportSummary summary = ImportServerBanFile(*m_store, path, m_clock.Now(), engine);
    // The list and tree show the bans the import added.
    RefreshBanList();
    RefreshTreeIfShown();
    ReportWindow::Show(this, QStringLiteral("Импорт listip.cfg"), summary.Text());
}

void TMainForm::ExportListIp1Click() {
    bool withTemporary = false;
    const QStringList engines = {QStringLiteral("original"), QStringLiteral("rehlds")};
    // Read again so that the engine offered is the one stored now.
    m_store->Refresh();
    int choice = engines.indexOf(m_store->settings().ListIpEngine());
    // A stored name that is not in `engines` gives -1, which becomes 0, "original".
    choice = std::max(choice, 0);
    const QString path = FileDialog::SaveFileWithChoice(
        this, QStringLiteral("Экспорт в listip.cfg"),
        m_lastServerFilePath.isEmpty() ? QStringLiteral("listip.cfg") : m_lastServerFilePath,
        QStringLiteral("Server ban files (*.cfg)"),
        QStringLiteral("Добавить временные баны (их минуты идут заново при каждом запуске файла сервером)"),
        withTemporary, QStringLiteral("Движок сервера:"), engines, choice);
    if (path.isEmpty()) {
        return;
    }
    m_lastServerFilePath = path;
    // The dialog leaves the user's choices in withTemporary and choice; index 1 is "rehlds", as in
    // `engines`.
    const ListIpEngine engine = choice == 1 ? ListIpEngine::Rehlds : ListIpEngine::Original;
    // The setting is written only when the engine changed.
    if (m_store->settings().ListIpEngine() != EngineName(engine)) {
        m_store->settings().SetListIpEngine(EngineName(engine));
    }
    const ExportSummary summary = ExportServerBanFile(*m_store, path, m_clock.Now(), withTemporary, engine);
    ReportWindow::Show(this, QStringLiteral("Экспорт в listip.cfg"), summary.Text());
}

void TMainForm::ExportBannedCfg1Click() {
    bool withTemporary = false;
    const QString path = FileDialog::SaveFileWithOption(
        this, QStringLiteral("Экспорт в banned.cfg"),
        m_lastIdFilePath.isEmpty() ? QStringLiteral("banned.cfg") : m_lastIdFilePath,
        QStringLiteral("Server ban files (*.cfg)"),
        QStringLiteral("Добавить временные баны (их минуты идут заново при каждом запуске файла сервером)"),
        withTemporary);
    if (path.isEmpty()) {
        return;
    }
    m_lastIdFilePath = path;
    // Temporary bans go in only when the option was ticked in the dialog.
    const ExportSummary summary = ExportBannedCfg(*m_store, path, m_clock.Now(), withTemporary);
    ReportWindow::Show(this, QStringLiteral("Экспорт в banned.cfg"), summary.Text());
}

void TMainForm::Players1Click() {
    // A ban from the players window goes through the entry dialog and is stored as "Добавить бан пользователя" does.
    TPlayersForm players(this, *m_store, m_clock,
                         [this](const QString& nickname, const QString& address, const QString& uniqueId) {
                             // The callback answers with the stored ban, or with nullopt when the
                             // dialog was cancelled.
                             if (!RunEntryDialog({.prefill = NicknameAndAddress{nickname, address, uniqueId}})) {
                                 return std::optional<BanRecord>();
                             }
                             m_pendingBan.subnet = false;
                             AddPendingBan();
                             return std::optional<BanRecord>(m_pendingBan);
                         });
    // Set only while PushBans1Click runs.
    if (m_pushOnOpen) {
        players.PushWhenReady();
    }
    players.exec();
    // Bans may have been added while the players window was open.
    RefreshBanList();
}

void TMainForm::PushBans1Click() {
    m_pushOnOpen = true;
    // The guard clears the flag on every way out, so a later Players command does not push.
    const auto reset = qScopeGuard([this] { m_pushOnOpen = false; });
    Players1Click();
}

void TMainForm::Servers1Click() {
    // Read again so the servers window edits the settings as stored now.
    m_store->Refresh();
    TServersForm servers(this, m_store->settings());
    servers.exec();
}

void TMainForm::About1Click() {
    TAbout_form about(this, m_dataDir);
    about.exec();
}

void TMainForm::RefreshTreeIfShown() {
    // The tree is built when its page is opened; while hidden it costs nothing.
    if (m_pageControl->currentWidget() == m_treeSheet) {
        TabSheet4Click();
    }
}

void TMainForm::TabSheet4Click() {
    // Read again so the tree shows the files as they are.
    m_store->Refresh();
    const std::vector<SubnetGroup> groups = BuildSubnetGroups(*m_store);
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(groups.size()));
    for (const SubnetGroup& group : groups) {
        // Items are built off the tree and added at once, with updates off, so the tree redraws a
        // single time; the tree owns them once added, and clear() deletes the old ones.
        auto* item = new QTreeWidgetItem(QStringList(group.Label()));
        for (const QString& record : group.records) {
            item->addChild(new QTreeWidgetItem(QStringList(record)));
        }
        items.append(item);
    }
    m_treeNet->setUpdatesEnabled(false);
    m_treeNet->clear();
    m_treeNet->addTopLevelItems(items);
    m_treeNet->setUpdatesEnabled(true);
}

void TMainForm::sMonthCalendar1Click() {
    // The graph is of the day just clicked; the next refresh moves the calendar back to today.
    const QDate day = m_calendar->selectedDate();
    m_store->Refresh();
    TGraphForm graph(this, *m_store, day);
    graph.exec();
}

void TMainForm::ListKeyPress(QChar key) {
    // Return on the list starts the same command as "Add user".
    if (key == QLatin1Char('\r')) {
        Adduser1Click();
    }
}
