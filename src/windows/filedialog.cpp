/*
 * Wraps Qt's file dialogs in functions that first use answers a test queued in function-local
 * statics. A queued file name is returned without showing any window, and the queued option and
 * choice, if set, replace the caller's values. Each dialog also records its initial path for
 * LastInitialPath. Without a queued name, plain save and open use Qt's static dialogs. The option
 * and choice variant builds a non-native QFileDialog and adds a check box, and a combo box when
 * there are choices, to its grid layout.
 */
#include "filedialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

std::optional<QString>& NextFileName() {
    static std::optional<QString> next;
    return next;
}

std::optional<bool>& NextOption() {
    static std::optional<bool> next;
    return next;
}

std::optional<int>& NextChoice() {
    static std::optional<int> next;
    return next;
}

QString& LastInitial() {
    static QString last;
    return last;
}

// Every dialog remembers its initial path and first takes the file name a test queued.
std::optional<QString> TakeNextFileName(const QString& initialPath) {
    LastInitial() = initialPath;
    // std::exchange hands back the queued name and clears it, so one queued name answers exactly
    // one dialog.
    return std::exchange(NextFileName(), std::nullopt);
}

} // namespace

namespace FileDialog {

QString SaveFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter) {
    if (const std::optional<QString> next = TakeNextFileName(initialPath)) {
        return *next;
    }
    return QFileDialog::getSaveFileName(owner, caption, initialPath, filter);
}

QString SaveFileWithOption(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter,
                           const QString& optionText, bool& option) {
    // With an empty choice list no combo box is made, so only this local takes any queued choice
    // and the caller sees none.
    int none = -1;
    return SaveFileWithChoice(owner, caption, initialPath, filter, optionText, option, QString(), {}, none);
}

QString SaveFileWithChoice(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter,
                           const QString& optionText, bool& option, const QString& choiceText,
                           const QStringList& choices, int& choice) {
    if (const std::optional<QString> next = TakeNextFileName(initialPath)) {
        // Each queued value is used once and then reset; a value that was not queued leaves the
        // caller's value as it was.
        option = NextOption().value_or(option);
        NextOption().reset();
        choice = NextChoice().value_or(choice);
        NextChoice().reset();
        return *next;
    }
    // The platform's own dialog cannot hold the option, so this one is Qt's.
    QFileDialog dialog(owner, caption, initialPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* box = new QCheckBox(optionText, &dialog);
    box->setObjectName(QStringLiteral("FileDialogOption"));
    box->setChecked(option);
    // The extra widgets go in new rows of the dialog's grid; if its layout is not a grid they are
    // still made but never placed.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid) {
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    }
    QComboBox* combo = nullptr;
    if (!choices.isEmpty()) {
        combo = new QComboBox(&dialog);
        combo->setObjectName(QStringLiteral("FileDialogChoice"));
        combo->addItems(choices);
        // An out-of-range index is clamped into the list: 7 with three choices selects index 2,
        // and -1 selects 0.
        combo->setCurrentIndex(std::clamp(choice, 0, int(choices.size()) - 1));
        auto* label = new QLabel(choiceText, &dialog);
        label->setBuddy(combo);
        if (grid) {
            const int row = grid->rowCount();
            grid->addWidget(label, row, 0);
            grid->addWidget(combo, row, 1, 1, grid->columnCount() - 1);
        }
    }
    // On cancel, or with no file selected, the caller's option and choice are left unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    option = box->isChecked();
    if (combo) {
        choice = combo->currentIndex();
    }
    return dialog.selectedFiles().constFirst();
}

QString OpenFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter) {
    if (const std::optional<QString> next = TakeNextFileName(initialPath)) {
        return *next;
    }
    return QFileDialog::getOpenFileName(owner, caption, initialPath, filter);
}

void SetNextFileName(const QString& path) {
    NextFileName() = path;
}

void SetNextOption(bool option) {
    NextOption() = option;
}

void SetNextChoice(int choice) {
    NextChoice() = choice;
}

QString LastInitialPath() {
    return LastInitial();
}

} // namespace FileDialog
