#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The file dialogs of the program, with a seam so tests can answer them without a window.
namespace FileDialog {

// Asks for a file to write; asks before replacing one. Returns an empty text on cancel.
QString SaveFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter);
// Asks for a file to write with one option shown in the same dialog; `option` is read and set.
QString SaveFileWithOption(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter,
                           const QString& optionText, bool& option);
// The same with a choice among `choices` below the option; `choice` (an index) is read and set.
QString SaveFileWithChoice(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter,
                           const QString& optionText, bool& option, const QString& choiceText,
                           const QStringList& choices, int& choice);
// Asks for an existing file to read. Returns an empty text on cancel.
QString OpenFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter);

// Test seam: the next dialog returns this path at once (an empty one is a cancel).
void SetNextFileName(const QString& path);
// Test seam: the option the next dialog with an option returns.
void SetNextOption(bool option);
// Test seam: the choice the next dialog with a choice returns.
void SetNextChoice(int choice);
// The initial path the last dialog was given.
QString LastInitialPath();

} // namespace FileDialog
