#pragma once

#include <QString>

class QWidget;

// The file dialogs of the program, with a seam so tests can answer them without a window.
namespace FileDialog {

// Asks for a file to write; asks before replacing one. Returns an empty text on cancel.
QString SaveFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter);
// Asks for a file to write with one option shown in the same dialog; `option` is read and set.
QString SaveFileWithOption(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter,
                           const QString& optionText, bool& option);
// Asks for an existing file to read. Returns an empty text on cancel.
QString OpenFile(QWidget* owner, const QString& caption, const QString& initialPath, const QString& filter);

// Test seam: the next dialog returns this path at once (an empty one is a cancel).
void SetNextFileName(const QString& path);
// Test seam: the option the next dialog with an option returns.
void SetNextOption(bool option);
// The initial path the last dialog was given.
QString LastInitialPath();

} // namespace FileDialog
