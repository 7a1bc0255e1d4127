#pragma once

#include <QString>

class QWidget;

// A long result, such as the summary of a server ban file, shown in a scrollable read-only window with one button.
namespace ReportWindow {

void Show(QWidget* owner, const QString& caption, const QString& text);

// Test seam: the next Show records its text and returns without a window.
void SkipNext();
struct Report {
    QString caption;
    QString text;
};
// The last report passed to Show.
Report Last();

} // namespace ReportWindow
