/*
 * Builds the status-bar side of the team link. It creates a TeamSession and, only when the folder
 * names a shared store, adds a clickable pane that shows the session's status text and calls
 * `refresh` when a sync brings bans in. The password comes from an environment variable or the key
 * store before the session starts. A click asks for a password when the last sync was refused, and
 * otherwise opens the conflict form; each decision made there triggers a sync at once.
 */
#include "teampane.h"

#include "app/synccommand.h"
#include "conflictform.h"
#include "data/banstore.h"
#include "mainwindow/statuspane.h"
#include "server/passwordstore.h"
#include "teamsession.h"
#include "windows/steptimer.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QStatusBar>

TeamSession* AttachTeamStore(QStatusBar* bar, const QString& dataDir, std::function<void()> refresh,
                             std::unique_ptr<StepTimer> timer) {
    auto* session = new TeamSession(dataDir, std::move(timer), bar);
    // An unconfigured session is deleted at once, so a folder without a shared store gets no pane
    // and no timer, and the caller gets nullptr.
    if (!session->Configured()) {
        delete session;
        return nullptr;
    }
    auto* pane = new StatusPane(bar);
    pane->setObjectName(QStringLiteral("TeamStatus"));
    pane->setToolTip(QStringLiteral("Общий список банов команды"));
    pane->setText(QStringLiteral("общий список…"));
    bar->addWidget(pane);
    QObject::connect(session, &TeamSession::statusChanged, pane, &StatusPane::setText);
    QObject::connect(session, &TeamSession::bansChanged, bar, [refresh] { refresh(); });
    BanStore folder(dataDir);
    folder.Refresh();
    const SharedStoreSettings shared = folder.settings().SharedStore();
    // The key is built from user, host, port and database, so changing any of them in the settings
    // looks up a different saved password.
    const QString key = StorePasswordKey(shared.user, shared.host, shared.port, shared.database);
    auto* keys = new PasswordStore(session);
    QObject::connect(pane, &StatusPane::clicked, bar, [bar, session, dataDir, keys, key] {
        if (session->PasswordRefused()) {
            bool ok = false;
            const QString password =
                QInputDialog::getText(bar->window(), QStringLiteral("Общий список"),
                                      QStringLiteral("Пароль к общему списку (сохраняется в хранилище ключей):"),
                                      QLineEdit::Password, QString(), &ok);
            if (ok) {
                // The write's completion is ignored, and the session gets the password at once
                // without waiting for it to be stored.
                keys->Write(key, password, [] {});
                session->SetPassword(password);
            }
            return;
        }
        auto* form = new ConflictForm(dataDir, bar->window());
        form->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(form, &ConflictForm::resolved, session, &TeamSession::SyncNow);
        form->show();
    });

    // When the variable is set, the key store is never read.
    if (qEnvironmentVariableIsSet("NABRIX_STORE_PASSWORD")) {
        session->Start(qEnvironmentVariable("NABRIX_STORE_PASSWORD"));
        return session;
    }
    // A missing key becomes an empty password, which Start treats as a store that asks none.
    keys->Read(key, [session](std::optional<QString> password) { session->Start(password.value_or(QString())); });
    return session;
}
