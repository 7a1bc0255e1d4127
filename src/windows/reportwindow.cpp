/*
 * Shows a caption and plain text in a modal window with a read-only, unwrapped text view and one
 * OK button. Every call is recorded for tests to read back. A flag set by SkipNext lets the next
 * Show return without a window.
 */
#include "reportwindow.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

bool& Skip() {
    static bool skip = false;
    return skip;
}

ReportWindow::Report& LastReport() {
    static ReportWindow::Report last;
    return last;
}

} // namespace

namespace ReportWindow {

void Show(QWidget* owner, const QString& caption, const QString& text) {
    LastReport() = {caption, text};
    // The report is recorded before this check, and the flag is cleared here, so one SkipNext
    // skips exactly one Show.
    if (Skip()) {
        Skip() = false;
        return;
    }
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("ReportWindow"));
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setObjectName(QStringLiteral("ReportText"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setPlainText(text);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ReportOk"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.resize(640, 360);
    dialog.exec();
}

void SkipNext() {
    Skip() = true;
}

Report Last() {
    return LastReport();
}

} // namespace ReportWindow
