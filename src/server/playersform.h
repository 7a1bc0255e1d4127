#pragma once

#include "data/banrecord.h"
#include "server/liveserver.h"
#include "server/rconsession.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class BanStore;
class QHostAddress;
class Clock;
class PasswordStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class BanPush;
class QProgressBar;
struct PushReport;

// The rows of the players window: who plays now and who left lately, with what the store knows of each.
class PlayersModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayersModel)

public:
    enum Column { Mark, Name, Address, Userid, UniqueId, BannedAs, Before, Left, ColumnCount };
    struct Row {
        PlayerRoster::Row roster;
        PlayerBans bans;
    };

    explicit PlayersModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void SetRows(std::vector<Row> rows);
    const Row* RowAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Row> m_rows;
};

// "Игроки на сервере": the players of a game server, marked where a running ban of the store covers them, refreshed
// on demand and every 30 seconds while open; ban, kick and push the bans from here. All network work runs on the
// event loop, so the window never waits.
class TPlayersForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPlayersForm)

public:
    // Runs the ban entry dialog prefilled with a nickname, an address and the unique id the server shows, and stores
    // the ban; the ban stored, or nullopt when the dialog was cancelled.
    using EnterBan = std::function<std::optional<BanRecord>(const QString& nickname, const QString& address,
                                                            const QString& uniqueId)>;

    TPlayersForm(QWidget* owner, BanStore& store, const Clock& clock, EnterBan enterBan);
    ~TPlayersForm() override;

    PlayersModel* model() const { return m_model; }
    // For tests: shorter waits for an answer.
    void SetAnswerTimeout(int milliseconds);
    bool busy() const;

    // Sends the bans as soon as the password of the chosen server is known, as "Отправить баны на сервер" does.
    void PushWhenReady() { m_pushWhenReady = true; }

    void RefreshClick();
    void BanClick();
    void KickClick();
    void PushClick();
    void CancelPushClick();

private:
    void ServerChanged();
    // The server chosen or typed: a listed one's address, else the text.
    QString ServerText() const;
    QString FailureText(int failure, const QString& where) const;
    // Says why nothing was sent, when nothing was.
    void Refused(RconSession::Outcome outcome);
    void KeepPassword(const QString& server, const QString& password);
    void ShowKeyStoreNote();
    void PushFinished(const PushReport& report);
    void Refresh(bool report);
    // Runs the commands on the chosen server; with `queue`, after the conversation under way, else not at all
    // while one is.
    void Talk(const QStringList& commands, const std::function<void(const QStringList&)>& done, bool queue = true);
    void ShowPlayers(const QString& statusAnswer);
    void ShowRows();
    const PlayersModel::Row* Chosen() const;
    ListIpEngine Engine() const;
    void Say(const QString& text);

    BanStore& m_store;
    const Clock& m_clock;
    EnterBan m_enterBan;
    PasswordStore* m_passwords = nullptr;
    RconSession* m_session = nullptr;
    PlayerRoster m_roster;
    PlayersModel* m_model = nullptr;
    bool m_pushWhenReady = false;
    QString m_savedPassword; // "address\npassword" last handed to the key store
    QPointer<BanPush> m_pushing;

    QComboBox* m_server = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_keyStore = nullptr;
    QPushButton* m_refresh = nullptr;
    QTableView* m_list = nullptr;
    QPushButton* m_ban = nullptr;
    QPushButton* m_kick = nullptr;
    QCheckBox* m_alsoOnServer = nullptr;
    QPushButton* m_push = nullptr;
    QProgressBar* m_pushProgress = nullptr;
    QPushButton* m_cancelPush = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_timer = nullptr;
};
