/*
 * Keeps remote console passwords in a process-wide hash and, behind it, in the desktop key store
 * through QtKeychain read and write jobs. What the key store returns is cached in the hash. Any
 * key store error except a missing entry switches that instance to session-only use, after which
 * it starts no more jobs. Read and Write answer through callbacks, which run either at once or
 * later on the job's finished signal.
 */
#include "passwordstore.h"

#include <qt6keychain/keychain.h>

namespace {

const QString Service = QStringLiteral("nabrix");

// Each new instance copies this flag when it is built, so UseSessionOnly changes only instances
// made after it.
bool& SessionOnlyForAll() {
    static bool on = false;
    return on;
}

// Shared by every window of the program, so a password typed once serves the whole session.
QHash<QString, QString>& SessionPasswords() {
    static QHash<QString, QString> passwords;
    return passwords;
}

} // namespace

PasswordStore::PasswordStore(QObject* parent) : QObject(parent), m_sessionOnly(SessionOnlyForAll()) {}

void PasswordStore::UseSessionOnly(bool on) {
    SessionOnlyForAll() = on;
}

void PasswordStore::Read(const QString& key, const std::function<void(std::optional<QString>)>& done) {
    // A cached password answers without asking the key store. In session-only use, a password not
    // cached answers nullopt.
    if (const auto found = SessionPasswords().constFind(key); found != SessionPasswords().cend() || m_sessionOnly) {
        done(found != SessionPasswords().cend() ? std::optional<QString>(*found) : std::nullopt);
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(Service, this);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, key, done](QKeychain::Job* finished) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
        if (read->error() == QKeychain::NoError) {
            SessionPasswords().insert(key, read->textData());
            done(read->textData());
            return;
        }
        // A missing entry is an ordinary miss and keeps the key store in use.
        if (read->error() != QKeychain::EntryNotFound) {
            m_sessionOnly = true;
        }
        done(std::nullopt);
    });
    job->start();
}

void PasswordStore::Write(const QString& key, const QString& password, const std::function<void()>& done) {
    // Cached before the job starts, so even a failed write still serves the rest of the session.
    SessionPasswords().insert(key, password);
    if (m_sessionOnly) {
        done();
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(Service, this);
    job->setKey(key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this, done](QKeychain::Job* finished) {
        if (finished->error() != QKeychain::NoError) {
            m_sessionOnly = true;
        }
        done();
    });
    job->start();
}
