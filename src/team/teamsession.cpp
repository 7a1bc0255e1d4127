/*
 * Runs the team sync for a window. Each sync runs SyncFolder on a background thread, and only one
 * runs at a time; requests that arrive meanwhile set m_again, so exactly one more sync follows. A
 * TeamListener lives on a thread of its own with its own store connection, subscribed to the
 * store's notifications, and each notification triggers SyncNow. Each sync's result steers the
 * listener: a reached store makes it listen if it does not yet, and an unreachable one makes it
 * drop its connection. SetPassword does nothing before Start has made the listener.
 */
#include "teamsession.h"

#include "data/background.h"
#include "data/banstore.h"
#include "data/nabrixerror.h"
#include "windows/steptimer.h"

#include <QSqlDriver>
#include <QThread>

namespace {

// The subscription and the filter in Listen both use this name, so notifications on other channels
// never cause a sync.
const QString Channel = QStringLiteral("ban_changed");

} // namespace

TeamListener::~TeamListener() = default;

void TeamListener::Listen() {
    // When already connected, it only repeats listening(true), so Finished can queue Listen again
    // without opening a second connection.
    if (m_store) {
        emit listening(true);
        return;
    }
    try {
        auto store = std::make_unique<TeamStore>(m_settings);
        QSqlDriver* driver = store->Database().driver();
        // On a refused subscription the local store is destroyed on return, which closes its
        // connection; listening(false) lets the next reached sync try again.
        if (!driver->subscribeToNotification(Channel)) {
            emit listening(false);
            return;
        }
        connect(driver, &QSqlDriver::notification, this, [this](const QString& name) {
            if (name == Channel) {
                emit announced();
            }
        });
        m_store = std::move(store);
        emit listening(true);
    } catch (const NabrixError&) {
        emit listening(false);
    }
}

void TeamListener::Drop() {
    m_store.reset();
}

void TeamListener::SetPassword(const QString& password) {
    m_settings.password = password;
    // Resetting the store makes the next Listen build a new connection that logs in with the new
    // password.
    m_store.reset();
}

TeamSession::TeamSession(const QString& dataDir, std::unique_ptr<StepTimer> timer, QObject* parent)
    : QObject(parent), m_dataDir(dataDir), m_timer(std::move(timer)) {
    BanStore folder(dataDir);
    folder.Refresh();
    m_configured = folder.settings().SharedStore().IsSet();
}

// Waits for a running sync's thread to finish before the session's members go away.
TeamSession::~TeamSession() {
    if (m_worker) {
        m_worker->wait();
    }
    if (m_listenThread != nullptr) {
        // The connection goes on the thread it was made on.
        QMetaObject::invokeMethod(m_listener, &TeamListener::Drop, Qt::BlockingQueuedConnection);
        // Drop ran blocking, so the connection is already closed when the event loop is told to
        // quit.
        m_listenThread->quit();
        m_listenThread->wait();
        delete m_listener;
        delete m_listenThread;
    }
}

void TeamSession::Start(const QString& password) {
    if (!m_configured) {
        return;
    }
    m_password = password;
    BanStore folder(m_dataDir);
    folder.Refresh();
    TeamStoreSettings settings = StoreSettingsOf(folder.settings().SharedStore(), password);
    // The listener uses the same short connect timeout as the syncs, which bounds how long a
    // connection attempt to an absent store holds its thread.
    settings.connectTimeoutSeconds = ConnectTimeoutSeconds;
    m_listenThread = new QThread;
    m_listener = new TeamListener(settings);
    m_listener->moveToThread(m_listenThread);
    // The listener emits on its own thread, so these connections are queued and SyncNow and the
    // flag update run on the session's thread.
    connect(m_listener, &TeamListener::announced, this, &TeamSession::SyncNow);
    connect(m_listener, &TeamListener::listening, this, [this](bool on) { m_listening = on; });
    m_listenThread->start();
    // The timer steps every IntervalMs, and the first sync starts at once instead of a minute
    // later.
    m_timer->Start(IntervalMs, [this] { SyncNow(); });
    SyncNow();
}

void TeamSession::SyncNow() {
    if (!m_configured) {
        return;
    }
    // Any number of requests during a run collapse into one further sync, which Finished starts.
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    m_again = false;
    // The worker lambda captures copies of the folder path and password, so the worker thread
    // reads none of the session's members; a password set later applies from the next sync.
    m_worker = background::Run(
        this,
        [dataDir = m_dataDir, password = m_password] { return SyncFolder(dataDir, password, ConnectTimeoutSeconds); },
        [this](FolderSyncResult result) { Finished(result); });
}

void TeamSession::SetPassword(const QString& password) {
    if (m_listener == nullptr) {
        return;
    }
    m_password = password;
    // Clearing the flag makes the next reached sync queue Listen. That call lands after the queued
    // SetPassword on the listener's thread, so it connects with the new password.
    m_listening = false;
    QMetaObject::invokeMethod(
        m_listener, [listener = m_listener, password] { listener->SetPassword(password); }, Qt::QueuedConnection);
    SyncNow();
}

bool TeamSession::PasswordRefused() const {
    // libpq's words: "fe_sendauth: no password supplied", "password authentication failed for user …".
    return !m_last.reached && m_last.error.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

void TeamSession::Finished(const FolderSyncResult& result) {
    m_running = false;
    m_last = result;
    // Listen and Drop are queued because the listener lives on its own thread; a reached store
    // that is already being listened to needs nothing.
    if (result.reached && !m_listening) {
        QMetaObject::invokeMethod(m_listener, &TeamListener::Listen, Qt::QueuedConnection);
    } else if (!result.reached) {
        m_listening = false;
        QMetaObject::invokeMethod(m_listener, &TeamListener::Drop, Qt::QueuedConnection);
    }
    // Only a changed text is emitted, so the per-minute syncs with the same counts stay silent; a
    // refused password appends ", нужен пароль" to the offline text.
    QString status = TeamStatusText(result.reached, result.waiting, result.conflicts);
    if (PasswordRefused()) {
        status += QStringLiteral(", нужен пароль");
    }
    if (status != m_status) {
        m_status = status;
        emit statusChanged(m_status);
    }
    if (result.received > 0) {
        emit bansChanged();
    }
    emit syncFinished();
    // m_running is already false here, so this starts the sync that was requested during the run.
    if (m_again) {
        SyncNow();
    }
}
