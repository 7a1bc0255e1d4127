/*
 * Builds every widget, pane, timer and menu action of the main window and stores each in its
 * TMainForm member; nothing here connects a signal or reads the ban files. CreateControls lays out
 * the tab widget (ban table on tab 0, subnet tree on tab 1), the calendar, the filter row, the
 * clock and the status bar panes. CreateMenus fills the menu bar, the skin menu and the list's
 * right-click popup. The member pointers stay null until these two run, so any handler that uses
 * them depends on both having run first.
 */
#include "data/background.h"
#include "entry/addusrfrm.h"
#include "mainform.h"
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
#include "windows/about_frm.h"
#include "windows/errorguard.h"
#include "windows/filedialog.h"
#include "windows/messagebuttons.h"
#include "windows/messageform.h"
#include "windows/modalresult.h"
#include "windows/reportwindow.h"
#include "windows/rowlist.h"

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

// The main window's controls and menus, made once when it opens.

namespace {

// One minute; it only sets the interval of m_refreshTimer, which is not started in this file.
constexpr int RefreshIntervalMs = 60000;

// The list model with the status pictures in its first column.
class BanListIconModel final : public BanListModel {
public:
    using BanListModel::BanListModel;

    // Adds a picture only for the decoration role of the status column; every other role and
    // column goes to BanListModel unchanged. For example, row 3 of that column yields
    // StatusIcon(StatusOf(3)).
    QVariant data(const QModelIndex& index, int role) const override {
        // checkIndex must pass before StatusOf runs. The index has to be valid and belong to this
        // model, and its parent has to be invalid, as it is for a row of a flat table. An invalid
        // index falls through to the base class.
        if (role == Qt::DecorationRole && index.column() == StatusColumn &&
            checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
            return StatusIcon(StatusOf(index.row()));
        }
        return BanListModel::data(index, role);
    }
};

// The object name set here is what a style sheet's #name selector matches and what findChild looks
// up.
QLabel* MakeLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The action is parented to `parent`, not to the menu it is added to, so it outlives any menu that
// lists it.
QAction* MakeAction(const QString& text, const char* name, QObject* parent) {
    auto* action = new QAction(text, parent);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

// The minimum size and the starting size are the same, so the window opens at its smallest allowed
// size.
void TMainForm::CreateControls() {
    setMinimumSize(948, 287);
    resize(948, 287);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("MainPanel"));
    setCentralWidget(central);

    m_pageControl = new QTabWidget(central);
    m_pageControl->setObjectName(QStringLiteral("RzPageControl1"));
    m_pageControl->setDocumentMode(false);

    // Made without a parent; addTab below reparents the sheet into the tab widget, which then owns
    // it.
    m_listSheet = new QWidget;
    m_listSheet->setObjectName(QStringLiteral("TabSheet1"));
    // Without this attribute a plain QWidget does not paint a style sheet background, so a skin's
    // colours would not show on the sheet.
    m_listSheet->setAttribute(Qt::WA_StyledBackground);
    // The model is owned by the window. Its type is BanListIconModel, so the status column gets
    // pictures even though m_model is declared as a BanListModel.
    m_model = new BanListIconModel(this);
    m_list = MakeRowList(m_listSheet, QStringLiteral("List"), m_model);
    m_list->setShowGrid(true);
    m_list->setWordWrap(false);
    m_list->setTabKeyNavigation(false);
    m_list->setIconSize(QSize(16, 16));
    // With CustomContextMenu the view shows no menu of its own and emits
    // customContextMenuRequested instead; the menu meant for it is m_popup, built in CreateMenus.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows are fixed at 18 px, leaving room for the 16 px status icons set just above.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(18);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setSectionsClickable(true);
    m_list->horizontalHeader()->setStretchLastSection(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setMinimumSectionSize(16);
    // Each column starts at the width BanListModel::ColumnWidth gives it, from 0 up to ColumnCount
    // - 1.
    for (int column = 0; column < BanListModel::ColumnCount; ++column) {
        m_list->setColumnWidth(column, BanListModel::ColumnWidth(column));
    }
    auto* listLayout = new QVBoxLayout(m_listSheet);
    listLayout->setContentsMargins(2, 2, 2, 2);
    listLayout->addWidget(m_list);
    // Tab 0 is the ban list and tab 1, added next, is the subnet tree; code that switches on the
    // tab index relies on this order.
    m_pageControl->addTab(m_listSheet, QStringLiteral("Общий список"));

    m_treeSheet = new QWidget;
    m_treeSheet->setObjectName(QStringLiteral("TabSheet4"));
    m_treeSheet->setAttribute(Qt::WA_StyledBackground);
    m_treeNet = new QTreeWidget(m_treeSheet);
    m_treeNet->setObjectName(QStringLiteral("TreeNet"));
    m_treeNet->setHeaderHidden(true);
    m_treeNet->setIndentation(19);
    m_treeNet->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* treeLayout = new QVBoxLayout(m_treeSheet);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(m_treeNet);
    m_pageControl->addTab(m_treeSheet, QStringLiteral("Список подозрительных подсетей"));
    m_pageControl->setCurrentIndex(0);

    m_calendar = new QCalendarWidget(central);
    m_calendar->setObjectName(QStringLiteral("sMonthCalendar1"));
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    m_calendar->setGridVisible(false);
    m_calendar->setFixedSize(183, 179);

    auto* filterRow = new QWidget(central);
    filterRow->setObjectName(QStringLiteral("FilterRow"));
    m_nicknameLabel = MakeLabel(QStringLiteral("Никнейм:"), "RzLabel1", filterRow);
    m_nicknameFilter = new QLineEdit(filterRow);
    m_nicknameFilter->setObjectName(QStringLiteral("RzEdit1"));
    m_nicknameFilter->setFixedWidth(121);
    m_addressLabel = MakeLabel(QStringLiteral("IP адрес:"), "RzLabel2", filterRow);
    m_addressFilter = new QLineEdit(filterRow);
    m_addressFilter->setObjectName(QStringLiteral("RzEdit2"));
    m_addressFilter->setFixedWidth(121);
    m_typeLabel = MakeLabel(QStringLiteral("Тип бана:"), "RzLabel3", filterRow);
    m_typeFilter = new QComboBox(filterRow);
    m_typeFilter->setObjectName(QStringLiteral("RzComboBox1"));
    // With an editable combo and NoInsert, typed text filters without ever being added as a new
    // item.
    m_typeFilter->setEditable(true);
    m_typeFilter->setInsertPolicy(QComboBox::NoInsert);
    m_typeFilter->setFixedWidth(145);
    // Item 0 is the show-all entry and each Durations() label follows in order, so a duration's
    // combo index is its index in Durations() plus one.
    m_typeFilter->addItem(ShowAllTypes);
    for (const DurationInfo& duration : Durations()) {
        m_typeFilter->addItem(duration.label);
    }
    // Index -1 leaves no item selected and the edit text empty, so the type filter starts blank
    // rather than set to ShowAllTypes.
    m_typeFilter->setCurrentIndex(-1);
    auto* filterLayout = new QHBoxLayout(filterRow);
    filterLayout->setContentsMargins(8, 0, 0, 0);
    filterLayout->setSpacing(0);
    filterLayout->addWidget(m_nicknameLabel);
    filterLayout->addSpacing(7);
    filterLayout->addWidget(m_nicknameFilter);
    filterLayout->addSpacing(15);
    filterLayout->addWidget(m_addressLabel);
    filterLayout->addSpacing(4);
    filterLayout->addWidget(m_addressFilter);
    filterLayout->addSpacing(20);
    filterLayout->addWidget(m_typeLabel);
    filterLayout->addSpacing(4);
    filterLayout->addWidget(m_typeFilter);

    m_clockView = new DigitalClock(m_clock, central);
    m_clockView->setObjectName(QStringLiteral("VrClock1"));
    m_clockView->setFixedSize(180, 31);

    // Growing the window grows the page control only: the calendar stays top right, the clock bottom right
    // and the filter row bottom left.
    auto* grid = new QGridLayout(central);
    // The 2 px right margin keeps the calendar and the clock off the window's edge.
    grid->setContentsMargins(0, 0, 2, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->addWidget(m_pageControl, 0, 0);
    grid->addWidget(m_calendar, 0, 1, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(filterRow, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(m_clockView, 1, 1, Qt::AlignRight | Qt::AlignBottom);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("RzStatusBar1"));
    bar->setSizeGripEnabled(false);
    // Each pane is parented to the status bar and named for styling, and its hint becomes its tool
    // tip; an empty hint gives no tool tip.
    const auto makePane = [bar](const char* name, const QString& hint) {
        auto* pane = new StatusPane(bar);
        pane->setObjectName(QLatin1String(name));
        pane->setToolTip(hint);
        return pane;
    };
    m_statusOK = makePane("StatusOK", QStringLiteral("More 1 hour"));
    m_statusOK->setPixmap(StatusPixmap(BanStatus::Running));
    m_statusOK->setMinimumPaneWidth(65);
    m_status5M = makePane("Status5M", QStringLiteral("Less 1 hour"));
    m_status5M->setPixmap(StatusPixmap(BanStatus::LastHour));
    m_status5M->setMinimumPaneWidth(65);
    m_statusOff = makePane("StatusOff", QStringLiteral("Unbanned"));
    m_statusOff->setPixmap(StatusPixmap(BanStatus::RunOut));
    m_statusOff->setMinimumPaneWidth(65);
    m_statusPerm = makePane("StatusPerm", QString());
    m_statusPerm->setLabel(QStringLiteral("Забанено навсегда:"));
    m_statusPerm->setMinimumPaneWidth(140);
    m_statusAll = makePane("StatusAll", QString());
    m_statusAll->setLabel(QStringLiteral("Всего банов:"));
    m_statusAll->setMinimumPaneWidth(80);
    m_filterIndicator = makePane("FilterIndicator", QString());
    m_filterIndicator->setText(QStringLiteral("Filter is active!"));
    m_versionPane = makePane("RzStatusPane1", QString());
    m_versionPane->setText(QStringLiteral("ver. 0.0.10.0 beta"));
    m_versionPane->setMinimumPaneWidth(105);
    // The five count panes start at "0" and are added to the bar in this order. The filter
    // indicator and the notes follow them but are hidden until needed.
    for (StatusPane* pane : {m_statusOK, m_status5M, m_statusOff, m_statusPerm, m_statusAll}) {
        pane->setText(QStringLiteral("0"));
        bar->addWidget(pane);
    }
    bar->addWidget(m_filterIndicator);
    m_filterIndicator->hide();
    m_banFileNote = makePane("BanFileNote", QString());
    // The note names the ban list file through BanStore::BanListName rather than a fixed file
    // name.
    m_banFileNote->setText(QStringLiteral("%1 holds no ban this program can read").arg(BanStore::BanListName));
    bar->addWidget(m_banFileNote);
    m_banFileNote->hide();
    m_lockNote = makePane("LockWaitNote", QString());
    m_lockNote->setText(QStringLiteral("waiting for another copy…"));
    bar->addWidget(m_lockNote);
    m_lockNote->hide();
    m_writeNote = makePane("WriteNote", QString());
    m_writeNote->setText(QStringLiteral("saving the ban list…"));
    bar->addWidget(m_writeNote);
    m_writeNote->hide();
    // A permanent widget sits at the bar's right end and is not hidden by temporary status
    // messages, unlike the panes added with addWidget.
    bar->addPermanentWidget(m_versionPane);

    // Parented to the window so it is deleted with it; only its interval is set here.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("TimerRefresh"));
    m_refreshTimer->setInterval(RefreshIntervalMs);

    // Tab moves from the list through the nickname, address and type filters, in that order.
    setTabOrder(m_list, m_nicknameFilter);
    setTabOrder(m_nicknameFilter, m_addressFilter);
    setTabOrder(m_addressFilter, m_typeFilter);

    // Centres the window on the available area of its screen. For example, a 1920×1040 area has
    // its centre at (960, 520), and a 948×287 rect has its centre at (473, 143), so the window
    // moves to (487, 377). The move is skipped if no screen is known.
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

// All actions are parented to the window, so the menus and the popup only list them.
void TMainForm::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("AdvMainMenu1"));

    m_fileMenu = bar->addMenu(QStringLiteral("Файл"));
    m_fileMenu->setObjectName(QStringLiteral("File1"));
    m_exportAction = MakeAction(QStringLiteral("Экспорт в *.txt"), "Exporttotxt1", this);
    m_exitAction = MakeAction(QStringLiteral("Выход"), "Exit1", this);
    m_importListIpAction = MakeAction(QStringLiteral("Импорт listip.cfg…"), "ImportListIp1", this);
    m_exportListIpAction = MakeAction(QStringLiteral("Экспорт в listip.cfg…"), "ExportListIp1", this);
    m_exportBannedCfgAction = MakeAction(QStringLiteral("Экспорт в banned.cfg…"), "ExportBannedCfg1", this);
    m_fileMenu->addAction(m_exportAction);
    m_fileMenu->addAction(m_importListIpAction);
    m_fileMenu->addAction(m_exportListIpAction);
    m_fileMenu->addAction(m_exportBannedCfgAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_exitAction);

    m_addUserAction = MakeAction(QStringLiteral("Добавить бан пользователя"), "Adduser1", this);
    m_addSubnetAction = MakeAction(QStringLiteral("Добавить бан подсети"), "Addsubnet1", this);
    // Both add-ban actions sit directly on the menu bar and run on a single click, with no
    // drop-down.
    bar->addAction(m_addUserAction);
    bar->addAction(m_addSubnetAction);

    m_serverMenu = bar->addMenu(QStringLiteral("Сервер"));
    m_serverMenu->setObjectName(QStringLiteral("Server1"));
    m_playersAction = MakeAction(QStringLiteral("Игроки на сервере…"), "Players1", this);
    m_pushBansAction = MakeAction(QStringLiteral("Отправить баны на сервер…"), "PushBans1", this);
    m_serversAction = MakeAction(QStringLiteral("Серверы…"), "Servers1", this);
    m_serverMenu->addAction(m_playersAction);
    m_serverMenu->addAction(m_pushBansAction);
    m_serverMenu->addSeparator();
    m_serverMenu->addAction(m_serversAction);

    m_skinMenu = bar->addMenu(QStringLiteral("Выбрать скин"));
    m_skinMenu->setObjectName(QStringLiteral("N1"));
    // One checkable action per skin, stored by index in m_skinActions. That array has eight slots,
    // so Skins() must not hold more than eight entries. No QActionGroup is made here, so nothing
    // in this file keeps only one skin checked.
    for (std::size_t i = 0; i < Skins().size(); ++i) {
        QAction* action = MakeAction(Skins()[i].caption, Skins()[i].action, this);
        action->setCheckable(true);
        m_skinMenu->addAction(action);
        m_skinActions[i] = action;
    }

    m_aboutAction = MakeAction(QStringLiteral("О программе"), "About1", this);
    bar->addAction(m_aboutAction);

    // The popup lists the five row commands, edit, delete and the three "find same" searches, in
    // that order.
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("AdvPopupMenu1"));
    m_editAction = MakeAction(QStringLiteral("Edit"), "Edit1", this);
    m_deleteAction = MakeAction(QStringLiteral("Delete"), "Delete1", this);
    m_findNicknameAction = MakeAction(QStringLiteral("Find same nickname"), "Findsamenickname1", this);
    m_findAccountAction = MakeAction(QStringLiteral("Find same account"), "Findsameaccount1", this);
    m_findSubnetAction = MakeAction(QStringLiteral("Find user from same subnet"), "Finduserfromsamesubnet1", this);
    m_popup->addAction(m_editAction);
    m_popup->addAction(m_deleteAction);
    m_popup->addAction(m_findNicknameAction);
    m_popup->addAction(m_findAccountAction);
    m_popup->addAction(m_findSubnetAction);
}
