/*
 * Holds one process-wide error display, a critical message box over the active window until it is
 * replaced, and runs handlers so that whatever they throw reaches it: a NabrixError's message, a
 * standard exception's what() read in the local 8-bit encoding, or an empty text for anything
 * else.
 */
#include "errorguard.h"

#include "data/nabrixerror.h"
#include "messagebuttons.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

void ShowInMessageBox(const QString& message) {
    QMessageBox::critical(QApplication::activeWindow(), NoticeCaption, message);
}

ErrorDisplay& CurrentDisplay() {
    static ErrorDisplay display = ShowInMessageBox;
    return display;
}

} // namespace

ErrorDisplay SetErrorDisplay(ErrorDisplay display) {
    ErrorDisplay previous = std::move(CurrentDisplay());
    // An empty display falls back to the message box, so ShowError never calls an empty function.
    CurrentDisplay() = display ? std::move(display) : ErrorDisplay(ShowInMessageBox);
    return previous;
}

void ShowError(const QString& message) {
    // A copy: the display may replace itself while it runs.
    const ErrorDisplay display = CurrentDisplay();
    display(message);
}

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const NabrixError& error) {
        ShowError(error.message());
    } catch (const std::exception& error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowError(QString());
    }
}
