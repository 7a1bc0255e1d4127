#pragma once

#include <QApplication>
#include <QString>

#include <functional>

// Shows an error message to the user. The default puts up a critical message box; tests and other windows
// replace it.
using ErrorDisplay = std::function<void(const QString& message)>;

// Replaces the error display and returns the one it replaces.
ErrorDisplay SetErrorDisplay(ErrorDisplay display);
// Shows `message` through the current error display.
void ShowError(const QString& message);

// The application object. Every event passes through notify(), so it is the one place where an error raised
// by any handler is caught: the message is shown and the program goes on with the next event.
class NabrixApplication final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NabrixApplication)

public:
    NabrixApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
