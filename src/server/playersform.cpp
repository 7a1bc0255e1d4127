/*
 * A dialog listing the players of one chosen game server. It refreshes them with `status` every 30
 * seconds through an RconSession and marks each with what the ban store holds for them. From the
 * list the user can ban a selected player (in the store and, if ticked, on the server), kick one,
 * or push every running ban to the server. PlayersModel holds rows that pair a roster row with its
 * BanMatcher result. ServerChanged clears everything when another server is chosen and loads that
 * server's password from PasswordStore, whose answer starts a refresh or a waiting push. Commands
 * go through Talk, and answers come back in callbacks.
 */
#include "playersform.h"

#include "data/banstore.h"
#include "data/bantime.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "server/banpush.h"
#include "server/passwordstore.h"
#include "server/rcon.h"
#include "server/rconsession.h"
#include "windows/rowlist.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// 30000 ms gives one refresh every 30 seconds.
constexpr int RefreshMs = 30000;

QPushButton* MakeButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

// A reset drops the view's selection; ShowRows selects the player again afterwards.
void PlayersModel::SetRows(std::vector<Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Gives nullptr for any row out of range, which data, ShowRows and Chosen rely on.
const PlayersModel::Row* PlayersModel::RowAt(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[std::size_t(row)] : nullptr;
}

// A flat table: no item has children.
int PlayersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PlayersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PlayersModel::data(const QModelIndex& index, int role) const {
    const Row* row = RowAt(index.row());
    if (row == nullptr || index.column() < 0 || index.column() >= ColumnCount) {
        return {};
    }
    const Player& player = row->roster.player;
    // Gray for a departed player is checked first, so a departed banned player shows gray, not
    // red.
    if (role == Qt::ForegroundRole) {
        if (row->roster.leftAt) {
            return QColor(Qt::gray);
        }
        return row->bans.banned ? QColor(Qt::red) : QVariant();
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case Mark:
        // The ban mark wins over the HLTV mark.
        return row->bans.banned ? QStringLiteral("бан") : player.hltv ? QStringLiteral("HLTV") : QString();
    case Name:
        return player.name;
    case Address:
        return player.address;
    case Userid:
        return player.userid;
    case UniqueId:
        return player.uniqueId;
    case BannedAs:
        return row->bans.bannedAs;
    case Before:
        if (row->bans.count == 0) {
            return QString();
        }
        return QStringLiteral("банов раньше: %1").arg(row->bans.count);
    case Left:
        // The departure time shows as hours and minutes only.
        return row->roster.leftAt
                   ? QStringLiteral("ушёл в %1").arg(row->roster.leftAt->toString(QStringLiteral("HH:mm")))
                   : QString();
    default:
        return {};
    }
}

QVariant PlayersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const std::array<const char*, ColumnCount> heads = {"Бан",      "Ник",         "Адрес",  "UserID",
                                                               "UniqueID", "Забанен как", "Раньше", "Ушёл"};
    // A section out of range gives an empty QVariant instead of reading past the array.
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(heads[std::size_t(section)]) : QVariant();
}

// Builds the widgets, fills the server box from the saved servers, connects the signals, starts
// the timer and finally calls ServerChanged to take up the server shown first.
TPlayersForm::TPlayersForm(QWidget* owner, BanStore& store, const Clock& clock, EnterBan enterBan)
    : QDialog(owner), m_store(store), m_clock(clock), m_enterBan(std::move(enterBan)),
      m_passwords(new PasswordStore(this)), m_session(new RconSession(this)), m_model(new PlayersModel(this)) {
    setObjectName(QStringLiteral("PlayersForm"));
    setWindowTitle(QStringLiteral("Игроки на сервере"));
    resize(820, 420);

    m_server = new QComboBox(this);
    m_server->setObjectName(QStringLiteral("ServerBox"));
    m_server->setEditable(true);
    m_server->lineEdit()->setPlaceholderText(QStringLiteral("host:27015"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("PasswordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("rcon_password"));
    m_refresh = MakeButton(QStringLiteral("Обновить"), "RefreshButton", this);
    m_keyStore = new QLabel(this);
    m_keyStore->setObjectName(QStringLiteral("KeyStoreLabel"));
    m_keyStore->hide();

    m_list = MakeRowList(this, QStringLiteral("PlayersList"), m_model);
    m_list->horizontalHeader()->setStretchLastSection(true);

    m_ban = MakeButton(QStringLiteral("Забанить"), "BanButton", this);
    m_kick = MakeButton(QStringLiteral("Кикнуть"), "KickButton", this);
    m_alsoOnServer = new QCheckBox(QStringLiteral("также на сервере"), this);
    m_alsoOnServer->setObjectName(QStringLiteral("AlsoOnServer"));
    m_alsoOnServer->setChecked(m_store.settings().AlsoOnServer());
    m_push = MakeButton(QStringLiteral("Отправить баны на сервер"), "PushButton", this);
    m_pushProgress = new QProgressBar(this);
    m_pushProgress->setObjectName(QStringLiteral("PushProgress"));
    m_pushProgress->setFormat(QStringLiteral("%v из %m"));
    m_pushProgress->hide();
    m_cancelPush = MakeButton(QStringLiteral("Остановить"), "CancelPushButton", this);
    m_cancelPush->hide();
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("StatusLabel"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Сервер:"), this));
    top->addWidget(m_server, 2);
    top->addWidget(new QLabel(QStringLiteral("Пароль:"), this));
    top->addWidget(m_password, 1);
    top->addWidget(m_refresh);
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_ban);
    actions->addWidget(m_alsoOnServer);
    actions->addWidget(m_kick);
    actions->addStretch(1);
    actions->addWidget(m_push);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_keyStore);
    layout->addWidget(m_list, 1);
    layout->addLayout(actions);
    auto* pushRow = new QHBoxLayout;
    pushRow->addWidget(m_pushProgress, 1);
    pushRow->addWidget(m_cancelPush);
    layout->addLayout(pushRow);
    layout->addWidget(m_status);

    for (const GameServer& server : m_store.settings().Servers()) {
        // The item data holds the bare address, which ServerText returns while the box shows the
        // item's own text.
        m_server->addItem(server.name.isEmpty() ? server.address : server.name + QStringLiteral(" — ") + server.address,
                          server.address);
    }

    m_timer = new QTimer(this);
    m_timer->setInterval(RefreshMs);
    // While the session is stopped on a refused password, the timer does not refresh, so the same
    // wrong password is not sent every 30 seconds.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_session->badPassword()) {
            RefreshClick();
        }
    });
    connect(m_password, &QLineEdit::textChanged, m_session, &RconSession::SetPassword);
    connect(m_session, &RconSession::failed, this,
            [this](int failure, const QString& where, const QString&) { Say(FailureText(failure, where)); });
    connect(m_session, &RconSession::lookupFailed, this, [this](const QString& host, const QString& error) {
        Say(QStringLiteral("Сервер %1 не найден: %2").arg(host, error));
    });
    // Only a password the server accepted reaches the key store.
    connect(m_session, &RconSession::accepted, this, &TPlayersForm::KeepPassword);
    connect(m_refresh, &QPushButton::clicked, this, &TPlayersForm::RefreshClick);
    connect(m_ban, &QPushButton::clicked, this, &TPlayersForm::BanClick);
    connect(m_kick, &QPushButton::clicked, this, &TPlayersForm::KickClick);
    connect(m_push, &QPushButton::clicked, this, &TPlayersForm::PushClick);
    // Both signals may fire for one change; ServerChanged returns early when the address is
    // unchanged.
    connect(m_server, &QComboBox::currentIndexChanged, this, &TPlayersForm::ServerChanged);
    connect(m_server, &QComboBox::editTextChanged, this, &TPlayersForm::ServerChanged);
    connect(m_cancelPush, &QPushButton::clicked, this, &TPlayersForm::CancelPushClick);
    connect(m_alsoOnServer, &QCheckBox::toggled, this, [this](bool on) { m_store.settings().SetAlsoOnServer(on); });
    m_timer->start();
    ServerChanged();
}

TPlayersForm::~TPlayersForm() = default;

void TPlayersForm::Say(const QString& text) {
    m_status->setText(text);
}

ListIpEngine TPlayersForm::Engine() const {
    return EngineFromName(m_store.settings().ListIpEngine()).value_or(ListIpEngine::Original);
}

QString TPlayersForm::ServerText() const {
    const int index = m_server->currentIndex();
    if (index >= 0 && m_server->itemText(index) == m_server->currentText()) {
        return m_server->itemData(index).toString();
    }
    return m_server->currentText().trimmed();
}

void TPlayersForm::ServerChanged() {
    const QString address = ServerText();
    if (address == m_session->server()) {
        return;
    }
    // What the window shows and sends belongs to one server: another one starts from nothing, its own password
    // included, and what is under way for the old one is dropped.
    m_session->SetServer(address);
    m_pushProgress->hide();
    m_cancelPush->hide();
    m_roster = PlayerRoster();
    m_model->SetRows({});
    m_password->clear();
    Say(QString());
    // A text that is no server address asks the key store nothing. The key is the address text
    // itself, so "host" and "host:27015" have separate passwords.
    if (!ParseServerAddress(address)) {
        return;
    }
    m_passwords->Read(address, [this, address](std::optional<QString> password) {
        if (m_session->server() != address) {
            return; // read for a server no longer chosen
        }
        // A password the user typed while the read was under way is not overwritten.
        if (password && m_password->text().isEmpty()) {
            m_password->setText(*password);
        }
        ShowKeyStoreNote();
        // A push waiting for a password goes before the refresh, and only one of the two runs.
        if (password && m_pushWhenReady) {
            m_pushWhenReady = false;
            PushClick();
        } else if (password) {
            RefreshClick();
        }
    });
}

// The note is only ever shown here and stays visible for the dialog's life.
void TPlayersForm::ShowKeyStoreNote() {
    if (m_passwords->sessionOnly()) {
        m_keyStore->setText(QStringLiteral("Хранилище ключей не отвечает: пароль помнится только до закрытия "
                                           "программы."));
        m_keyStore->show();
    }
}

void TPlayersForm::KeepPassword(const QString& server, const QString& password) {
    // Server and password are joined with a line break, so a talk the server accepts again with
    // the same pair writes nothing.
    if (m_savedPassword == server + QLatin1Char('\n') + password) {
        return;
    }
    m_savedPassword = server + QLatin1Char('\n') + password;
    m_passwords->Write(server, password, [this] { ShowKeyStoreNote(); });
}

bool TPlayersForm::busy() const {
    return m_session->busy();
}

void TPlayersForm::SetAnswerTimeout(int milliseconds) {
    m_session->SetAnswerTimeout(milliseconds);
}

// Started and Queued mean the talk is under way and need no message.
void TPlayersForm::Refused(RconSession::Outcome outcome) {
    switch (outcome) {
    case RconSession::Outcome::NoPassword:
        Say(QStringLiteral("Введите пароль rcon этого сервера."));
        return;
    case RconSession::Outcome::BadAddress:
        Say(QStringLiteral("Укажите сервер как адрес или адрес:порт."));
        return;
    case RconSession::Outcome::Latched:
        Say(QStringLiteral("Сервер не принял этот пароль: введите другой."));
        return;
    case RconSession::Outcome::Skipped:
        Say(QStringLiteral("Подождите: разговор с сервером ещё идёт."));
        return;
    case RconSession::Outcome::Started:
    case RconSession::Outcome::Queued:
        return;
    }
}

// Only Talk silences Skipped. PushClick passes its outcome to Refused directly, so a push asked
// for during another talk does show the wait message.
void TPlayersForm::Talk(const QStringList& commands, const std::function<void(const QStringList&)>& done, bool queue) {
    const RconSession::Outcome outcome = m_session->Talk(commands, done, queue);
    if (outcome != RconSession::Outcome::Skipped) {
        Refused(outcome); // a refresh left out while another talk goes on says nothing
    }
}

// The failure comes as an int from the signals; a value outside the enum gives an empty text.
QString TPlayersForm::FailureText(int failure, const QString& where) const {
    switch (RconClient::Failure(failure)) {
    case RconClient::Failure::NoAnswer:
        return QStringLiteral("Сервер %1 не ответил вовремя.").arg(where);
    case RconClient::Failure::BadPassword:
        return QStringLiteral("Сервер %1 не принял пароль rcon. Сам он больше не отправляется: сервер банит адрес "
                              "после нескольких неверных паролей.")
            .arg(where);
    case RconClient::Failure::Closed:
        return QStringLiteral("На %1 никто не отвечает: игрового сервера на этом порту нет.").arg(where);
    case RconClient::Failure::Refused:
        return QStringLiteral("Сервер %1 дважды отверг свой же вызов (challenge); попробуйте позже.").arg(where);
    case RconClient::Failure::BadInput:
        return QStringLiteral("Этот пароль нельзя передать через rcon: в нём кавычка или управляющий символ, или он "
                              "слишком длинный.");
    case RconClient::Failure::Banned:
        return QStringLiteral("Сервер %1 отказывает этому компьютеру: его адрес забанен на сервере. Снимите бан с "
                              "консоли самого сервера командой removeip.")
            .arg(where);
    case RconClient::Failure::BadAnswer:
        return QStringLiteral("Сервер %1 прислал ответ, который нельзя принять.").arg(where);
    case RconClient::Failure::Cancelled:
        return QStringLiteral("Остановлено.");
    }
    return {};
}

void TPlayersForm::RefreshClick() {
    Refresh(true);
}

// Refresh sends with queue false. With report false, a refresh after a ban or kick keeps that
// action's message.
void TPlayersForm::Refresh(bool report) {
    Talk(
        {QStringLiteral("status")},
        [this, report](const QStringList& answers) {
            ShowPlayers(answers.constFirst());
            if (!report) {
                return; // the message of the action before it stays
            }
            // Rows without leftAt are playing, and the rest left recently. Example: 12 rows, 3 of
            // them departed, gives 9 and 3.
            const auto playing = std::count_if(m_roster.rows().cbegin(), m_roster.rows().cend(),
                                               [](const PlayerRoster::Row& row) { return !row.leftAt; });
            Say(QStringLiteral("На сервере: %1, ушли недавно: %2 (%3)")
                    .arg(playing)
                    .arg(qsizetype(m_roster.rows().size()) - playing)
                    .arg(m_clock.Now().toString(QStringLiteral("HH:mm:ss"))));
        },
        false);
}

void TPlayersForm::ShowPlayers(const QString& statusAnswer) {
    // The unreadable-line count of ParseStatus is not asked for here.
    m_roster.Update(ParseStatus(statusAnswer), m_clock.Now());
    ShowRows();
}

// The userid is read before the rows are replaced, because the chosen pointer points into the old
// rows. The store is refreshed first so bans added elsewhere are marked, and one matcher serves
// every row.
void TPlayersForm::ShowRows() {
    // The selection follows the player (by userid) through the new rows.
    const PlayersModel::Row* chosen = Chosen();
    const std::optional<int> userid = chosen != nullptr ? std::optional(chosen->roster.player.userid) : std::nullopt;
    m_store.Refresh();
    const BanMatcher matcher(m_store, m_clock.Now());
    std::vector<PlayersModel::Row> rows;
    for (const PlayerRoster::Row& row : m_roster.rows()) {
        rows.push_back({row, matcher.Match(row.player)});
    }
    m_model->SetRows(std::move(rows));
    // Selects the first row with that userid; with no such row, nothing stays selected.
    for (int i = 0; userid && i < m_model->rowCount(); ++i) {
        if (m_model->RowAt(i)->roster.player.userid == *userid) {
            m_list->selectRow(i);
            break;
        }
    }
}

const PlayersModel::Row* TPlayersForm::Chosen() const {
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    // With several rows selected, the first one counts.
    return selected.isEmpty() ? nullptr : m_model->RowAt(selected.constFirst().row());
}

// The player is copied and `present` read before ShowRows replaces the rows, which leaves `chosen`
// pointing at freed rows. An HLTV proxy is refused before any dialog opens.
void TPlayersForm::BanClick() {
    const PlayersModel::Row* chosen = Chosen();
    if (chosen == nullptr) {
        Say(QStringLiteral("Сначала выберите игрока."));
        return;
    }
    const Player player = chosen->roster.player;
    if (player.hltv) {
        Say(QStringLiteral("Это HLTV-прокси: его адрес принадлежит ретранслятору, а не игроку, и по нему не банят."));
        return;
    }
    const bool present = !chosen->roster.leftAt;
    // Taken before m_enterBan runs, so the check further down can tell whether the user chose
    // another server in the meantime.
    const QString server = m_session->server();
    std::optional<BanRecord> stored;
    try {
        stored = m_enterBan(player.name, player.BanAddress(), player.uniqueId);
    } catch (const NabrixError& error) {
        Say(error.message());
        return;
    }
    // nullopt means nothing was stored, and the status stays as it was.
    if (!stored) {
        return;
    }
    ShowRows(); // the marks now: the new ban is in the store
    if (!m_alsoOnServer->isChecked()) {
        Say(QStringLiteral("Бан %1 сохранён.").arg(player.name));
        return;
    }
    if (server != ServerText()) {
        Say(QStringLiteral("Бан %1 сохранён; сервер сменился, на него ничего не отправлено.").arg(player.name));
        return;
    }
    // The server gets the address and the account the player plays with, not whatever was typed into the dialog, and
    // the kick once, last.
    const int minutes = stored->type == PermanentLabel ? 0 : stored->minutes;
    QString why;
    QStringList commands;
    // IdMatch::Id sends no address ban and IdMatch::Ip no account ban; any other value sends both.
    // When both fail, the account's reason replaces the address's in `why`.
    if (stored->match != IdMatch::Id) {
        if (const std::optional<Ipv4> address = player.ip) {
            commands = ServerBanCommands(*address, minutes, player.userid, Engine(), why);
        } else {
            why = QStringLiteral("у игрока нет адреса");
        }
    }
    if (stored->match != IdMatch::Ip) {
        if (const std::optional<SteamId> id = ReadSteamId(player.uniqueId)) {
            commands += ServerIdBanCommands(*id, minutes, player.userid);
        } else {
            why =
                QStringLiteral("SteamID игрока %1 не указывает на один аккаунт").arg(QuoteForMessage(player.uniqueId));
        }
    }
    // Each builder ends with its own kick. All of them are removed, and serverBan is worked out
    // before one kick goes back last, and only for a player still present.
    commands.removeAll(KickCommand(player.userid));
    const bool serverBan = !commands.isEmpty();
    if (present) {
        commands.append(KickCommand(player.userid)); // gone already: banned, not kicked
    }
    // Empty when no server ban could be built and the player has already left.
    if (commands.isEmpty()) {
        Say(QStringLiteral("Бан сохранён; на сервере бана нет: %1.").arg(why));
        return;
    }
    Talk(commands, [this, why, serverBan, name = player.name](const QStringList&) {
        // No reason means full success; a reason with a server ban means only part was sent; a
        // reason without one means the player was only kicked.
        Say(why.isEmpty() ? QStringLiteral("%1 забанен здесь и на сервере.").arg(name)
            : serverBan   ? QStringLiteral("%1 забанен здесь и на сервере, но не полностью: %2.").arg(name, why)
                          : QStringLiteral("%1 забанен здесь и кикнут; на сервере бана нет: %2.").arg(name, why));
        Refresh(false);
    });
}

void TPlayersForm::KickClick() {
    const PlayersModel::Row* chosen = Chosen();
    // A departed player has no connection left to kick.
    if (chosen == nullptr || chosen->roster.leftAt) {
        Say(QStringLiteral("Выберите игрока, который сейчас на сервере."));
        return;
    }
    const QString name = chosen->roster.player.name;
    Talk({KickCommand(chosen->roster.player.userid)}, [this, name](const QStringList&) {
        Say(QStringLiteral("%1 кикнут.").arg(name));
        Refresh(false);
    });
}

// The store is refreshed so the push plans from its latest bans. The session hands back the
// BanPush it made, and every signal is connected before Start so no early signal is missed.
void TPlayersForm::PushClick() {
    m_store.Refresh();
    const QString where = m_session->server();
    const RconSession::Outcome outcome =
        m_session->Push(m_store, m_clock.Now(), Engine(), [this, where](BanPush* push) {
            m_pushing = push;
            connect(push, &BanPush::planned, this, [this](int bans, qint64 estimateMs) {
                // The maximum is at least 1, because a range of 0 to 0 turns the bar into a busy
                // indicator.
                m_pushProgress->setRange(0, std::max(1, bans));
                m_pushProgress->setValue(0);
                m_pushProgress->show();
                m_cancelPush->show();
                // Rounds up to whole seconds: 1500 ms shows 2 seconds, and 61000 ms shows 1 minute
                // 1 second.
                const qint64 seconds = (estimateMs + 999) / 1000;
                Say(QStringLiteral("Отправляется банов: %1, около %2 (сервер отвечает одному компьютеру не больше "
                                   "180 пакетов в минуту).")
                        .arg(bans)
                        .arg(seconds < 60 ? QStringLiteral("%1 с").arg(seconds)
                                          : QStringLiteral("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60)));
            });
            connect(push, &BanPush::progress, this, [this](int done, int) { m_pushProgress->setValue(done); });
            connect(push, &BanPush::finished, this, &TPlayersForm::PushFinished);
            connect(push, &BanPush::failed, this, [this, push, where](int failure, const QString&) {
                QString text = FailureText(failure, where);
                // After a cancel, the sent count comes from the progress bar, which the progress
                // signal keeps up to date.
                if (RconClient::Failure(failure) == RconClient::Failure::Cancelled) {
                    // What went out stays on the server, but only in its memory until a writeip.
                    text = QStringLiteral("Остановлено: отправлено %1 из %2. Сервер держит их только до перезапуска; "
                                          "отправьте баны ещё раз, чтобы закончить.")
                               .arg(m_pushProgress->value())
                               .arg(m_pushProgress->maximum());
                }
                if (const std::optional<BanPush::Culprit> culprit = push->culprit()) {
                    text += QStringLiteral("\nЭто началось после «%1» (бан %2): сервер видит этот компьютер по "
                                           "адресу, который накрывает этот бан. Больше ничего не отправлено. Снимите "
                                           "его с консоли самого сервера: removeip %3")
                                .arg(culprit->command)
                                .arg(culprit->number)
                                .arg(culprit->address);
                }
                m_pushProgress->hide();
                m_cancelPush->hide();
                Say(text);
            });
            Say(QStringLiteral("Читаются баны сервера…"));
            push->Start();
        });
    Refused(outcome);
}

void TPlayersForm::CancelPushClick() {
    if (m_pushing) {
        m_pushing->Cancel();
    }
}

// sentBans counts addip and banid commands together. Each left-out ban gets its own line with its
// number, quoted nickname and address, and the reason it was kept back.
void TPlayersForm::PushFinished(const PushReport& report) {
    m_pushProgress->hide();
    m_cancelPush->hide();
    const PushPlan& plan = report.plan;
    QString text = QStringLiteral("Отправлено банов: %1, уже были на сервере: %2, пропущено: %3")
                       .arg(plan.sentBans())
                       .arg(plan.held)
                       .arg(plan.leftOut.size());
    text += report.missing.isEmpty() ? QStringLiteral("; на сервере есть все.")
                                     : QStringLiteral("; на сервере нет %1: %2")
                                           .arg(report.missing.size())
                                           .arg(report.missing.join(QStringLiteral(", ")));
    for (const LeftOutBan& ban : plan.leftOut) {
        text += QStringLiteral("\nпропущен бан %1 (%2, %3): %4")
                    .arg(ban.number)
                    .arg(QuoteForMessage(ban.nickname), QuoteForMessage(ban.ip), ban.reason);
    }
    Say(text);
}
