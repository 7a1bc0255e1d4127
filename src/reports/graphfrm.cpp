/*
 * Builds a dialog with a bar chart of the bans that began on one day, one red bar for each hour
 * from 0 to 23. The constructor gets the day's counts from CountBansByHour and fills one bar set
 * when there are any. It then fits a value axis for hours and one for counts to the series, and
 * adds the chart view, its zoom and the layout. The dialog is placed twice: the constructor moves
 * it over the owner's centre, and setVisible centres it again each time it goes from hidden to
 * shown.
 */
#include "graphfrm.h"

#include "reports/hourcounts.h"
#include "windows/placement.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

TGraphForm::TGraphForm(QWidget* owner, const BanStore& store, const QDate& day) : QDialog(owner) {
    setObjectName(QStringLiteral("GraphForm"));
    setWindowTitle(QStringLiteral("GraphForm"));
    resize(660, 360); // large enough that all 24 hour labels show

    auto* chart = new QChart();
    chart->setTheme(QChart::ChartThemeDark); // the program's black look
    chart->legend()->hide();
    chart->setTitle(QString());
    chart->setBackgroundRoundness(0);

    m_series = new QBarSeries(chart);
    m_series->setObjectName(QStringLiteral("Series1"));
    m_series->setLabelsVisible(false);
    m_series->setBarWidth(0.8);

    const std::optional<std::array<int, 24>> counts = CountBansByHour(store, day);
    int tallest = 0;
    if (counts) {
        auto* bars = new QBarSet(QString(), m_series);
        bars->setColor(Qt::red);
        bars->setBorderColor(Qt::red);
        for (int count : *counts) {
            bars->append(count);
        }
        m_series->append(bars);
        // tallest sets the top of the count axis; it stays 0 when no ban started that day.
        tallest = *std::max_element(counts->begin(), counts->end());
    }
    chart->addSeries(m_series);

    // A value axis: the 24 hours stay readable where category labels would be cut to "...".
    auto* hours = new QValueAxis(chart);
    hours->setObjectName(QStringLiteral("BottomAxis"));
    // Bars sit at 0 to 23, so half a unit of margin on each side keeps the first and last bars
    // whole.
    hours->setRange(-0.5, 23.5);
    hours->setTickType(QValueAxis::TicksDynamic);
    hours->setTickAnchor(0);
    hours->setTickInterval(1);
    hours->setLabelFormat(QStringLiteral("%d"));
    hours->setGridLineVisible(false);
    QFont small = hours->labelsFont();
    small.setPointSize(7);
    hours->setLabelsFont(small);
    chart->addAxis(hours, Qt::AlignBottom);
    m_series->attachAxis(hours);

    auto* count = new QValueAxis(chart);
    count->setObjectName(QStringLiteral("LeftAxis"));
    count->setLabelFormat(QStringLiteral("%d"));
    // The floor of 1 keeps the range from collapsing to 0..0 on an empty day.
    count->setRange(0, std::max(tallest, 1));
    // One tick per whole count up to ten steps: a tallest bar of 4 gives 5 ticks, 0 to 4, and any
    // tallest bar of 10 or more gives 11.
    count->setTickCount(std::min(std::max(tallest, 1), 10) + 1);
    chart->addAxis(count, Qt::AlignLeft);
    m_series->attachAxis(count);

    m_chartView = new QChartView(chart, this);
    m_chartView->setObjectName(QStringLiteral("Chart1"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setRubberBand(QChartView::RectangleRubberBand); // drag to zoom; right click zooms back out
    chart->setAnimationOptions(QChart::SeriesAnimations);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_chartView);

    // Without an owner the dialog is not moved here.
    if (owner != nullptr) {
        move(owner->geometry().center() - rect().center());
    }
}

void TGraphForm::setVisible(bool visible) {
    // Only the change from hidden to shown recentres, so showing an already visible dialog leaves
    // it where the user put it.
    if (visible && !isVisible()) {
        CentreOverOwner(this);
    }
    QDialog::setVisible(visible);
}
