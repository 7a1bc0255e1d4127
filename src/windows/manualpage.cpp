#include "manualpage.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

// The page lives in a static library, so its resource is registered by hand (outside any namespace, as the
// registration macro requires), once.
static void InitManualResource() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(windows);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

bool WriteAll(QFileDevice& file, const QByteArray& bytes) {
    return file.write(bytes) == bytes.size();
}

} // namespace

QByteArray ManualPageBytes() {
    InitManualResource();
    QFile page(QStringLiteral(":/windows/manual.html"));
    if (!page.open(QIODevice::ReadOnly)) {
        return {};
    }
    return page.readAll();
}

QString WriteManualPage() {
    const QByteArray bytes = ManualPageBytes();
    if (bytes.isEmpty()) {
        return {};
    }

    // A fixed place in the user's own cache: the browser may read the page long after this returns.
    const QString cacheDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cacheDir.isEmpty() && QDir().mkpath(cacheDir)) {
        QSaveFile file(QDir(cacheDir).filePath(QStringLiteral("manual.html")));
        if (file.open(QIODevice::WriteOnly) && WriteAll(file, bytes) && file.commit()) {
            return file.fileName();
        }
    }

    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("nabrix-manual-XXXXXX.html")));
    file.setAutoRemove(false);
    if (!file.open()) {
        return {};
    }
    if (!WriteAll(file, bytes) || !file.flush()) {
        file.remove();
        return {};
    }
    return file.fileName();
}
