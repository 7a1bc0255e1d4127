#pragma once

#include <QDate>
#include <QDialog>

class BanStore;
class QBarSeries;
class QChartView;

// The chart of the bans that started on one day, by hour of the start.
class TGraphForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGraphForm)

public:
    TGraphForm(QWidget* owner, const BanStore& store, const QDate& day);

    // Opens centred over the main window.
    void setVisible(bool visible) override;

private:
    QChartView* m_chartView = nullptr;
    QBarSeries* m_series = nullptr;
};
