#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Remote console passwords, kept in the desktop's key store through QtKeychain (service "nabrix", key "host:port"),
// never in the ban folder's files. Where no key store answers, a password is kept for this session only, and
// sessionOnly() says so for the window to tell the user.
class PasswordStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordStore)

public:
    explicit PasswordStore(QObject* parent = nullptr);

    void Read(const QString& key, const std::function<void(std::optional<QString>)>& done);
    void Write(const QString& key, const QString& password, const std::function<void()>& done);
    bool sessionOnly() const { return m_sessionOnly; }

    // Test seam: from now on no key store is asked; passwords live for the session only.
    static void UseSessionOnly(bool on);

private:
    bool m_sessionOnly = false;
};
