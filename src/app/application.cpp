/*
 * Delivers every event through RunGuarded; when the guarded call does not complete, notify reports
 * the event as unhandled.
 */
#include "application.h"

#include "windows/errorguard.h"

NabrixApplication::NabrixApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool NabrixApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
