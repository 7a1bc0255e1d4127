#pragma once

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
