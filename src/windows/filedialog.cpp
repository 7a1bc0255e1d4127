#include "filedialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>

#include <optional>

namespace {

std::optional<QString>& NextFileName() {
    static std::optional<QString> next;
    return next;
}

std::optional<bool>& NextOption() {
    static std::optional<bool> next;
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

QString SaveFileWithOption(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter,
                           const QString& optionText, bool& option) {
    LastInitial() = initialPath;
    if (std::optional<QString>& next = NextFileName(); next) {
        const QString path = *next;
        next.reset();
        option = NextOption().value_or(option);
        NextOption().reset();
        return path;
    }
    // The platform's own dialog cannot hold the option, so this one is Qt's.
    QFileDialog dialog(owner, caption, initialPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* box = new QCheckBox(optionText, &dialog);
    box->setObjectName(QStringLiteral("FileDialogOption"));
    box->setChecked(option);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    option = box->isChecked();
    return dialog.selectedFiles().constFirst();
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

void SetNextOption(bool option) {
    NextOption() = option;
}

QString LastInitialPath() {
    return LastInitial();
}

} // namespace FileDialog
