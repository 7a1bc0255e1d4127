#pragma once

#include <QList>
#include <QString>

#include <functional>

// The caption of every notice the program gives in its own name, whatever the application's display name.
inline const QString NoticeCaption = QStringLiteral("Nabrix");

// One button of the message window: its caption and the modal result it ends the window with.
struct MessageButton {
    QString text;
    int result = 0;

    friend bool operator==(const MessageButton&, const MessageButton&) = default;
};

// The message window's button sets, left to right. A set outside 0..3 gives the single "OK" of set 0,
// so a window built with it can always be closed.
QList<MessageButton> MessageButtonsFor(int buttonSet);

// Whole-window alpha (0..255) for a fade-in percentage; percentages outside 0..100 are held at the ends.
int FadeAlpha(int percent);

// The message text as the window wraps it: inside a path (a word holding '/' or '\\') a hyphen does not break
// and a backslash may, so a path breaks at its separators and not inside a name; a run without a break that
// does not fit on a line (a long nickname, a long name in a path) may break anywhere, so no text is cut.
// Texts without a path whose words all fit are unchanged.
QString WrappableMessageText(const QString& text, const std::function<bool(QStringView run)>& fitsOnALine);
