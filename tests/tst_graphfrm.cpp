/*
 * Writes a few ban records into a temporary folder and checks the chart form built from them for
 * one day. The chart must show one red bar set of 24 hourly counts of bans started that day, a
 * hidden legend, and axes fixed to the hours. MakeBans fills the folder through one BanStore. Each
 * test then opens a second store on the same folder, builds the form for a day and finds the
 * chart's parts by object name with ChartPart.
 */
#include "data/banstore.h"
#include "reports/graphfrm.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

namespace {

// Searches the view named Chart1, first its series and then its axes, for an object with the given
// name. It returns null when the view is missing, when no part has the name, or when the part
// found is not a T.
template <typename T>
T* ChartPart(QWidget* form, const QString& name) {
    auto* view = form->findChild<QChartView*>(QStringLiteral("Chart1"));
    if (view == nullptr) {
        return nullptr;
    }
    for (QObject* part : view->chart()->series()) {
        if (part->objectName() == name) {
            return qobject_cast<T*>(part);
        }
    }
    for (QObject* part : view->chart()->axes()) {
        if (part->objectName() == name) {
            return qobject_cast<T*>(part);
        }
    }
    return nullptr;
}

} // namespace

class TestGraphForm final : public QObject {
    Q_OBJECT

private slots:
    void barsByStartHourOfTheDay();
    void dayWithoutBansHasNoBars();

private:
    void MakeBans(const QString& dir);
};

void TestGraphForm::MakeBans(const QString& dir) {
    BanStore store(dir);
    auto add = [&](int hour, int minute, int day) {
        BanRecord ban;
        ban.nickname = QStringLiteral("p");
        ban.ip = QStringLiteral("1.2.3.4");
        ban.start = {hour, minute, day, 3, 2009};
        store.AppendRecord(ban);
    };
    // Only the first three records fall on the chosen day: two in hour 0 and one in hour 23.
    add(0, 10, 15);
    add(0, 59, 15);
    add(23, 30, 15);
    add(12, 0, 14); // the day before: not counted
    add(5, 0, 15);
    // The expected bars leave hour 5 empty, so erasing record 5 removes the fifth record added,
    // the 05:00 ban.
    store.EraseRecord(5);
}

void TestGraphForm::barsByStartHourOfTheDay() {
    QTemporaryDir dir;
    MakeBans(dir.path());
    BanStore store(dir.path());
    TGraphForm form(nullptr, store, QDate(2009, 3, 15));
    QCOMPARE(form.windowTitle(), QStringLiteral("GraphForm"));
    auto* view = form.findChild<QChartView*>(QStringLiteral("Chart1"));
    QVERIFY(view != nullptr);
    auto* series = ChartPart<QBarSeries>(&form, QStringLiteral("Series1"));
    QVERIFY(series != nullptr);
    QCOMPARE(series->barSets().size(), 1);
    QList<qreal> values;
    for (int hour = 0; hour < 24; ++hour) {
        values.append(series->barSets().first()->at(hour));
    }
    QList<qreal> expected(24, 0);
    expected[0] = 2;
    expected[23] = 1;
    QCOMPARE(values, expected);
    QCOMPARE(series->barSets().first()->color(), QColor(Qt::red));
    QVERIFY(!view->chart()->legend()->isVisible());
    auto* left = ChartPart<QValueAxis>(&form, QStringLiteral("LeftAxis"));
    QCOMPARE(left->min(), 0.0);
    // The left axis ends at the highest count, which is 2 here, from hour 0.
    QCOMPARE(left->max(), 2.0);
    auto* bottom = ChartPart<QValueAxis>(&form, QStringLiteral("BottomAxis"));
    QCOMPARE(bottom->min(), -0.5); // bars 0 to 23 whole, ticks on the hours
    QCOMPARE(bottom->max(), 23.5);
    QCOMPARE(bottom->tickInterval(), 1.0);
}

void TestGraphForm::dayWithoutBansHasNoBars() {
    QTemporaryDir dir;
    MakeBans(dir.path());
    BanStore store(dir.path());
    TGraphForm form(nullptr, store, QDate(2009, 3, 16));
    auto* series = ChartPart<QBarSeries>(&form, QStringLiteral("Series1"));
    QVERIFY(series != nullptr);
    // On a day without bans the series holds no bar set at all, yet the bottom axis still spans
    // the whole day.
    QCOMPARE(series->count(), 0);
    QCOMPARE(ChartPart<QValueAxis>(&form, QStringLiteral("BottomAxis"))->max(), 23.5);
}

QTEST_MAIN(TestGraphForm)
#include "tst_graphfrm.moc"
