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

// Runs one handler: an error it raises is shown and the program goes on with the next event.
void RunGuarded(const std::function<void()>& handler);

// Wraps a handler for connect(), so that an error never unwinds through the toolkit's own code: the one
// guard at the boundary of every handler.
template <typename Object, typename... Args>
auto Guarded(Object* object, void (Object::*handler)(Args...)) {
    return [object, handler](Args... args) { RunGuarded([&] { (object->*handler)(args...); }); };
}

// The application object. Handlers are guarded where they are connected; notify() catches what an event
// handler outside them raises, so the program still goes on.
class NabrixApplication final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NabrixApplication)

public:
    NabrixApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
