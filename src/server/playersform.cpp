#include "playersform.h"

#include "data/banstore.h"
#include "data/bantime.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "server/passwordstore.h"
#include "server/rcon.h"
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
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int RefreshMs = 30000;

QPushButton* MakeButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

void PlayersModel::SetRows(std::vector<Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

const PlayersModel::Row* PlayersModel::RowAt(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[std::size_t(row)] : nullptr;
}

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
        return row->bans.banned ? QStringLiteral("banned") : QString();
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
        return row->bans.count == 1 ? QStringLiteral("banned once before")
                                    : QStringLiteral("banned %1 times before").arg(row->bans.count);
    case Left:
        return row->roster.leftAt ? QStringLiteral("left %1").arg(row->roster.leftAt->toString(QStringLiteral("HH:mm")))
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
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(heads[std::size_t(section)]) : QVariant();
}

TPlayersForm::TPlayersForm(QWidget* owner, BanStore& store, const Clock& clock, EnterBan enterBan)
    : QDialog(owner), m_store(store), m_clock(clock), m_enterBan(std::move(enterBan)),
      m_passwords(new PasswordStore(this)), m_model(new PlayersModel(this)) {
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
    // The skins draw no check box, so it is drawn here as the ban entry dialog draws its own.
    m_alsoOnServer->setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 11px; height: 11px; border: 1px solid #00c000; background: black; }"
        "QCheckBox::indicator:checked { image: url(:/skins/check-light.png); background: #004000; }"));
    m_push = MakeButton(QStringLiteral("Отправить баны на сервер"), "PushButton", this);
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
    layout->addWidget(m_status);

    for (const GameServer& server : m_store.settings().Servers()) {
        m_server->addItem(server.name.isEmpty() ? server.address : server.name + QStringLiteral(" — ") + server.address,
                          server.address);
    }

    m_timer = new QTimer(this);
    m_timer->setInterval(RefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_badPassword) {
            RefreshClick();
        }
    });
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_badPassword = false; });
    connect(m_refresh, &QPushButton::clicked, this, &TPlayersForm::RefreshClick);
    connect(m_ban, &QPushButton::clicked, this, &TPlayersForm::BanClick);
    connect(m_kick, &QPushButton::clicked, this, &TPlayersForm::KickClick);
    connect(m_push, &QPushButton::clicked, this, &TPlayersForm::PushClick);
    connect(m_server, &QComboBox::currentIndexChanged, this, &TPlayersForm::ServerChanged);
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

void TPlayersForm::ServerChanged() {
    const QString address = m_server->currentData().toString();
    if (address.isEmpty()) {
        return;
    }
    m_passwords->Read(address, [this, address](std::optional<QString> password) {
        if (password && m_server->currentData().toString() == address) {
            m_password->setText(*password);
        }
        if (m_passwords->sessionOnly()) {
            m_keyStore->setText(QStringLiteral("No key store answers: the password is kept only until the program "
                                               "closes."));
            m_keyStore->show();
        }
        if (password && m_pushWhenReady) {
            m_pushWhenReady = false;
            PushClick();
        } else if (password) {
            RefreshClick();
        }
    });
}

void TPlayersForm::Talk(const QStringList& commands, const std::function<void(const QStringList&)>& done, bool queue) {
    if (busy()) {
        if (queue) {
            m_queue.push_back({commands, done}); // after the conversation under way
        }
        return; // a refresh is simply left out; the timer tries again later
    }
    const QString text = m_server->currentData().toString().isEmpty() ? m_server->currentText().trimmed()
                                                                      : m_server->currentData().toString();
    const std::optional<ServerAddress> address = ParseServerAddress(text);
    if (!address) {
        Say(QStringLiteral("Give the server as host or host:port."));
        return;
    }
    const QHostAddress host(address->host);
    if (!host.isNull()) {
        Start(host, address->port, text, commands, done);
        return;
    }
    // A name is looked up without waiting: the window stays responsive while the resolver works.
    m_resolving = true;
    QHostInfo::lookupHost(address->host, this, [this, address = *address, text, commands, done](const QHostInfo& info) {
        m_resolving = false;
        if (info.addresses().isEmpty()) {
            m_queue.clear();
            Say(QStringLiteral("Cannot find the server %1: %2").arg(address.host, info.errorString()));
            return;
        }
        Start(info.addresses().constFirst(), address.port, text, commands, done);
    });
}

void TPlayersForm::Start(const QHostAddress& host, quint16 port, const QString& server, const QStringList& commands,
                         const std::function<void(const QStringList&)>& done) {
    const QString password = m_password->text();
    m_client = new RconClient(host, port, password, this);
    m_client->setTimeouts(m_answerMs, 250);
    connect(m_client, &RconClient::finished, this, [this, done, server, password](const QStringList& answers) {
        m_client->deleteLater();
        m_client = nullptr;
        if (m_savedPassword != server + QLatin1Char('\n') + password) {
            m_savedPassword = server + QLatin1Char('\n') + password;
            m_passwords->Write(server, password, [this] {
                if (m_passwords->sessionOnly()) {
                    m_keyStore->setText(QStringLiteral("No key store answers: the password is kept only until the "
                                                       "program closes."));
                    m_keyStore->show();
                }
            });
        }
        done(answers);
        if (!busy() && !m_queue.empty()) {
            const auto [next, nextDone] = m_queue.front();
            m_queue.pop_front();
            Talk(next, nextDone, true);
        }
    });
    connect(m_client, &RconClient::failed, this, [this](RconClient::Failure failure, const QString& message) {
        m_client->deleteLater();
        m_client = nullptr;
        m_queue.clear(); // nothing more goes out after a failure, a wrong password least of all
        m_badPassword = failure == RconClient::Failure::BadPassword;
        Say(message);
    });
    m_client->Run(commands);
}

void TPlayersForm::RefreshClick() {
    Refresh(true);
}

void TPlayersForm::Refresh(bool report) {
    Talk(
        {QStringLiteral("status")},
        [this, report](const QStringList& answers) {
            ShowPlayers(answers.constFirst());
            if (!report) {
                return; // the message of the action before it stays
            }
            Say(QStringLiteral("%1 players, %2")
                    .arg(m_roster.rows().size())
                    .arg(m_clock.Now().toString(QStringLiteral("HH:mm:ss"))));
        },
        false);
}

void TPlayersForm::ShowPlayers(const QString& statusAnswer) {
    const QDateTime now = m_clock.Now();
    m_roster.Update(ParseStatus(statusAnswer), now);
    m_store.Refresh();
    const BanMatcher matcher(m_store, now);
    std::vector<PlayersModel::Row> rows;
    for (const PlayerRoster::Row& row : m_roster.rows()) {
        rows.push_back({row, matcher.Match(row.player)});
    }
    m_model->SetRows(std::move(rows));
}

const PlayersModel::Row* TPlayersForm::Chosen() const {
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    return selected.isEmpty() ? nullptr : m_model->RowAt(selected.constFirst().row());
}

void TPlayersForm::BanClick() {
    const PlayersModel::Row* chosen = Chosen();
    if (chosen == nullptr) {
        Say(QStringLiteral("Choose a player first."));
        return;
    }
    const Player player = chosen->roster.player;
    const bool present = !chosen->roster.leftAt;
    std::optional<BanRecord> stored;
    try {
        stored = m_enterBan(player.name, player.address);
    } catch (const NabrixError& error) {
        Say(error.message());
        return;
    }
    if (!stored) {
        return;
    }
    // Refresh the marks now: the new ban is in the store.
    std::vector<PlayersModel::Row> rows;
    const BanMatcher matcher(m_store, m_clock.Now());
    for (const PlayerRoster::Row& row : m_roster.rows()) {
        rows.push_back({row, matcher.Match(row.player)});
    }
    m_model->SetRows(std::move(rows));
    if (!m_alsoOnServer->isChecked()) {
        Say(QStringLiteral("The ban of %1 is stored.").arg(player.name));
        return;
    }
    // The server gets the address the player plays from, not whatever was typed into the dialog.
    const std::optional<Ipv4> address = player.ip;
    const int minutes = stored->type == PermanentLabel ? 0 : stored->minutes;
    QString why;
    QStringList commands;
    if (!address) {
        why = QStringLiteral("the player has no address");
        commands = {KickCommand(player.userid)};
    } else {
        commands = ServerBanCommands(*address, minutes, player.userid, Engine(), why);
    }
    if (!present) {
        commands.removeAll(KickCommand(player.userid)); // gone already: banned, not kicked
    }
    if (commands.isEmpty()) {
        Say(QStringLiteral("The ban is stored; the server holds none: %1.").arg(why));
        return;
    }
    Talk(commands, [this, why, name = player.name](const QStringList&) {
        Say(why.isEmpty()
                ? QStringLiteral("%1 is banned here and on the server.").arg(name)
                : QStringLiteral("%1 is banned here and kicked; the server holds no ban: %2.").arg(name, why));
        Refresh(false);
    });
}

void TPlayersForm::KickClick() {
    const PlayersModel::Row* chosen = Chosen();
    if (chosen == nullptr || chosen->roster.leftAt) {
        Say(QStringLiteral("Choose a player who is on the server."));
        return;
    }
    const QString name = chosen->roster.player.name;
    Talk({KickCommand(chosen->roster.player.userid)}, [this, name](const QStringList&) {
        Say(QStringLiteral("%1 is kicked.").arg(name));
        Refresh(false);
    });
}

void TPlayersForm::PushClick() {
    m_store.Refresh();
    const PushPlan plan = BuildPush(m_store, m_clock.Now(), Engine());
    QStringList commands = plan.commands;
    commands.append(ListIpCommand(Engine()));
    Say(QStringLiteral("Sending %1 bans…").arg(plan.sent));
    Talk(commands, [this, plan](const QStringList& answers) {
        QString text = QStringLiteral("%1 bans sent").arg(plan.sent);
        if (!plan.leftOut.empty()) {
            text += QStringLiteral(", %1 left out").arg(plan.leftOut.size());
        }
        const QStringList missing = MissingAfterPush(plan, answers.constLast());
        text += missing.isEmpty() ? QStringLiteral("; the server holds them all.")
                                  : QStringLiteral("; the server lacks %1: %2")
                                        .arg(missing.size())
                                        .arg(missing.join(QStringLiteral(", ")));
        for (const LeftOutBan& ban : plan.leftOut) {
            text += QStringLiteral("\nleft out: ban %1 (%2, %3): %4")
                        .arg(ban.number)
                        .arg(QuoteForMessage(ban.nickname), QuoteForMessage(ban.ip), ban.reason);
        }
        Say(text);
    });
}
