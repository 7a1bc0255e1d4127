#include "filedialog.h"

#include <QFileDialog>

#include <optional>

namespace {

std::optional<QString>& NextFileName() {
    static std::optional<QString> next;
    return next;
}

QString& LastInitial() {
    static QString last;
    return last;
}

} // namespace

namespace FileDialog {

QString SaveFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter) {
    LastInitial() = initialPath;
    if (std::optional<QString>& next = NextFileName(); next) {
        const QString path = *next;
        next.reset();
        return path;
    }
    return QFileDialog::getSaveFileName(owner, caption, initialPath, filter);
}

QString OpenFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter) {
    LastInitial() = initialPath;
    if (std::optional<QString>& next = NextFileName(); next) {
        const QString path = *next;
        next.reset();
        return path;
    }
    return QFileDialog::getOpenFileName(owner, caption, initialPath, filter);
}

void SetNextFileName(const QString& path) {
    NextFileName() = path;
}

QString LastInitialPath() {
    return LastInitial();
}

} // namespace FileDialog
