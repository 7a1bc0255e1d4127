#pragma once

#include "teamfolder.h"
#include "teamstore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QThread;
class StepTimer;

// Hears the store announce each write (its NOTIFY) on a thread of its own, where its connection lives: opening a
// connection to a store that is away waits there, never in the window.
class TeamListener final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamListener)

public:
    explicit TeamListener(const TeamStoreSettings& settings) : m_settings(settings) {}
    ~TeamListener() override;

    // On the listener's thread: connects and subscribes unless it listens already; says how it went with listening().
    void Listen();
    // On the listener's thread: closes the connection, as after a sync that found the store away.
    void Drop();
    // On the listener's thread: the next Listen logs in with this password.
    void SetPassword(const QString& password);

signals:
    void announced();
    void listening(bool on);

private:
    TeamStoreSettings m_settings;
    std::unique_ptr<TeamStore> m_store;
};

// A window's link to the team's shared store: the folder is synced on Start, on each step of the timer (a minute) and
// whenever the store announces a write, each sync on a thread of its own, so a store that is away never holds the
// window. Without [SharedStore] in settings.ini it does nothing.
class TeamSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamSession)

public:
    static constexpr int IntervalMs = 60000;
    static constexpr int ConnectTimeoutSeconds = 5;

    TeamSession(const QString& dataDir, std::unique_ptr<StepTimer> timer, QObject* parent = nullptr);
    ~TeamSession() override;

    bool Configured() const { return m_configured; }
    // Begins syncing with the store's password (empty where the store asks none).
    void Start(const QString& password);
    // Syncs now, or once more after the sync that runs.
    void SyncNow();
    // A password typed after the store refused the one it had; syncs with it at once.
    void SetPassword(const QString& password);
    // The last sync failed because the store wants a password it was not given, or refused it.
    bool PasswordRefused() const;
    bool Busy() const { return m_running; }
    bool Listening() const { return m_listening; }
    QString StatusText() const { return m_status; }
    const FolderSyncResult& LastResult() const { return m_last; }

signals:
    void statusChanged(const QString& text);
    // A sync wrote bans from the store into the ban list.
    void bansChanged();
    void syncFinished();

private:
    void Finished(const FolderSyncResult& result);

    QString m_dataDir;
    std::unique_ptr<StepTimer> m_timer;
    bool m_configured = false;
    QString m_password;
    bool m_running = false;
    bool m_again = false;
    bool m_listening = false;
    QString m_status;
    FolderSyncResult m_last;
    QPointer<QThread> m_worker;
    QThread* m_listenThread = nullptr;
    TeamListener* m_listener = nullptr;
};
