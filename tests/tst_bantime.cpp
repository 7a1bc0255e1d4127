/*
 * Table-driven checks for the ban time helpers: splitting a duration in minutes into calendar
 * parts, deriving an end from a start, describing the time left, judging a ban's status at a given
 * moment, and formatting start times and reason sets. Each slot pair follows the QTest pattern:
 * the _data function adds typed columns and named rows, and the test body fetches one row per run
 * and compares the result of a single helper. The expected values follow 30-day months and 365-day
 * years. They include ends such as 30 February or month 13 that match no real date, and later rows
 * check how those ends are read back against a real clock.
 */
#include "data/banrecord.h"
#include "data/bantime.h"

#include <QTest>

// These registrations let QTest columns and QFETCH carry these types by value.
Q_DECLARE_METATYPE(BanTime)
Q_DECLARE_METATYPE(DurationSplit)
Q_DECLARE_METATYPE(BanStatus)
Q_DECLARE_METATYPE(ReasonSet)

namespace {

// hour, minute, day, month, year
BanTime At(int hour, int minute, int day, int month, int year) {
    return {hour, minute, day, month, year};
}

// Builds a set by turning on each listed reason; an empty list gives a set with none, which the
// first reason text row relies on.
ReasonSet Reasons(std::initializer_list<Reason> reasons) {
    ReasonSet set;
    for (Reason reason : reasons) {
        set.Set(reason);
    }
    return set;
}

} // namespace

class TestBanTime final : public QObject {
    Q_OBJECT

private slots:
    void durationSplitsWithWholeUnitLeftOver_data();
    void durationSplitsWithWholeUnitLeftOver();
    void endCarriesOnThirtyDayMonths_data();
    void endCarriesOnThirtyDayMonths();
    void remainingTextByDistance_data();
    void remainingTextByDistance();
    void remainingTextOfEndsThatAreNoDate_data();
    void remainingTextOfEndsThatAreNoDate();
    void statusAtTheMinute_data();
    void statusAtTheMinute();
    void startText_data();
    void startText();
    void reasonText_data();
    void reasonText();
};

void TestBanTime::durationSplitsWithWholeUnitLeftOver_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<DurationSplit>("split");
    QTest::newRow("5 Minutes") << 5 << DurationSplit{0, 0, 0, 0, 5};
    // The split never leaves its lowest unit at zero while a larger unit is present: 120 minutes
    // gives 1 hour and 60 minutes, not 2 hours and 0 minutes.
    QTest::newRow("2 Hours") << 120 << DurationSplit{0, 0, 0, 1, 60};
    // 4320 minutes is 3 days; one of them is broken down into 23 hours and 60 minutes, which
    // leaves 2 whole days.
    QTest::newRow("3 Days") << 4320 << DurationSplit{0, 0, 2, 23, 60};
    QTest::newRow("1 Week") << 10080 << DurationSplit{0, 0, 6, 23, 60};
    // 86400 minutes is 60 days, so with 30-day months the parts are 1 month, 29 days, 23 hours and
    // 60 minutes.
    QTest::newRow("2 Mounth") << 86400 << DurationSplit{0, 1, 29, 23, 60};
    // 52034400 minutes is 36135 days, that is 99 years of 365 days; the last year is held as 12
    // months and 5 days, and one of those days as 23 hours and 60 minutes.
    QTest::newRow("Permanent") << 52034400 << DurationSplit{98, 12, 4, 23, 60};
    QTest::newRow("zero") << 0 << DurationSplit{0, 0, 0, 0, 0};
    // Borrowing happens only when the remainder would be zero: 61 minutes keeps 1 hour and 1
    // minute.
    QTest::newRow("one over an hour") << 61 << DurationSplit{0, 0, 0, 1, 1};
}

void TestBanTime::durationSplitsWithWholeUnitLeftOver() {
    QFETCH(int, minutes);
    QFETCH(DurationSplit, split);
    const DurationSplit got = SplitDuration(minutes);
    QCOMPARE(got.years, split.years);
    QCOMPARE(got.months, split.months);
    QCOMPARE(got.days, split.days);
    QCOMPARE(got.hours, split.hours);
    QCOMPARE(got.minutes, split.minutes);
}

void TestBanTime::endCarriesOnThirtyDayMonths_data() {
    QTest::addColumn<BanTime>("start");
    QTest::addColumn<DurationChoice>("choice");
    QTest::addColumn<BanTime>("end");
    using D = DurationChoice;
    QTest::newRow("5 minutes same hour") << At(14, 58, 10, 3, 2009) << D::FiveMinutes << At(15, 3, 10, 3, 2009);
    // 22:30 plus the split's 60 minutes and 1 hour reaches hour 24, which becomes 0:30 on the next
    // day.
    QTest::newRow("hour sum 24 carries") << At(22, 30, 15, 3, 2009) << D::TwoHours << At(0, 30, 16, 3, 2009);
    // Five minutes past 23:58 crosses midnight into day 32 of December; the day and the month each
    // carry, giving 2 January 2009.
    QTest::newRow("midnight makes day 32") << At(23, 58, 31, 12, 2008) << D::FiveMinutes << At(0, 3, 2, 1, 2009);
    // A day above 30 carries even in a 31-day month, so 31 May at 12:00 plus five minutes lands on
    // 1 June.
    QTest::newRow("day 31 carries") << At(12, 0, 31, 5, 2009) << D::FiveMinutes << At(12, 5, 1, 6, 2009);
    QTest::newRow("3 days") << At(0, 10, 1, 1, 2009) << D::ThreeDays << At(0, 10, 4, 1, 2009);
    QTest::newRow("1 week") << At(0, 10, 1, 1, 2009) << D::OneWeek << At(0, 10, 8, 1, 2009);
    QTest::newRow("2 months") << At(22, 30, 15, 3, 2009) << D::TwoMonths << At(22, 30, 15, 5, 2009);
    // Adding 98 years, 12 months, 4 days, 23 hours and 60 minutes part by part to 22:30 on
    // 15/3/2009 gives hour 46 and day 20, then month 15, which carries once into 20/3/2108.
    QTest::newRow("permanent") << At(22, 30, 15, 3, 2009) << D::Permanent << At(22, 30, 20, 3, 2108);
    // Here the day sum 33 carries into month 25, and a single carry of 12 leaves month 13 of 2107
    // rather than January 2108.
    QTest::newRow("permanent in late december") << At(10, 0, 28, 12, 2008) << D::Permanent << At(10, 0, 3, 13, 2107);
    // Day 30 does not carry, so a February end of 30/2 is kept as stored.
    QTest::newRow("30 february") << At(12, 0, 27, 2, 2009) << D::ThreeDays << At(12, 0, 30, 2, 2009);
}

void TestBanTime::endCarriesOnThirtyDayMonths() {
    QFETCH(BanTime, start);
    QFETCH(DurationChoice, choice);
    QFETCH(BanTime, end);
    const BanTime got = DeriveEnd(start, Duration(choice).minutes);
    // The five fields are compared as one list, so a row fails on a difference in any of them.
    QCOMPARE(QList<int>({got.hour, got.minute, got.day, got.month, got.year}),
             QList<int>({end.hour, end.minute, end.day, end.month, end.year}));
}

void TestBanTime::remainingTextByDistance_data() {
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QString>("text");
    // Seconds below a full minute are dropped, so 0 and 30 seconds both read "0m", and every exact
    // text ends with a space.
    QTest::newRow("none") << qint64(0) << "0m ";
    QTest::newRow("30 seconds") << qint64(30) << "0m ";
    QTest::newRow("90 seconds") << qint64(90) << "1m ";
    QTest::newRow("59 minutes") << qint64(59 * 60) << "59m ";
    // A larger unit appears once it is reached, and from then on every smaller unit is printed
    // too, even at zero.
    QTest::newRow("an hour") << qint64(60 * 60) << "1h 0m ";
    QTest::newRow("4h 5m") << qint64((4 * 60 + 5) * 60) << "4h 5m ";
    QTest::newRow("a day") << qint64(1440 * 60) << "1d 0h 0m ";
    QTest::newRow("3d 4h 5m") << qint64(((3 * 24 + 4) * 60 + 5) * 60) << "3d 4h 5m ";
    // Exact counts run up to 60 days; from 61 days the text is only ">2month", and beyond 365 days
    // it is ">1year".
    QTest::newRow("60 days") << qint64(86400 * 60) << "60d 0h 0m ";
    QTest::newRow("61 days") << qint64(87840 * 60) << ">2month";
    QTest::newRow("365 days") << qint64(525600 * 60) << ">2month";
    QTest::newRow("366 days") << qint64(527040 * 60) << ">1year";
    // The distance is taken without its sign, so an end that has already passed reads like one
    // still ahead.
    QTest::newRow("an hour ago counts the same") << qint64(-60 * 60) << "1h 0m ";
}

void TestBanTime::remainingTextByDistance() {
    QFETCH(qint64, secondsLeft);
    QFETCH(QString, text);
    // Wall-clock readings: built in UTC so that no summer-time rule of the test machine shifts them.
    const QDateTime end(QDate(2009, 3, 15), QTime(12, 0), Qt::UTC);
    // The BanTime end matches the UTC moment above, and now is set secondsLeft before it; a
    // negative value puts now after the end.
    QCOMPARE(RemainingText(At(12, 0, 15, 3, 2009), end.addSecs(-secondsLeft)), text);
}

void TestBanTime::remainingTextOfEndsThatAreNoDate_data() {
    QTest::addColumn<BanTime>("end");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    // 30 February 2009 is read as 2 March at 12:00, one day after the given now.
    QTest::newRow("30 february is 2 march")
        << At(12, 0, 30, 2, 2009) << QDateTime(QDate(2009, 3, 1), QTime(12, 0)) << "1d 0h 0m ";
    // In a common year, 29 February at 12:00 rolls to 1 March, which is 25 hours after 28 February
    // at 11:00.
    QTest::newRow("29 february in a common year")
        << At(12, 0, 29, 2, 2009) << QDateTime(QDate(2009, 2, 28), QTime(11, 0)) << "1d 1h 0m ";
    // 31 April at 00:00 is 1 May at 00:00, one hour after 30 April at 23:00.
    QTest::newRow("31 april is 1 may") << At(0, 0, 31, 4, 2009) << QDateTime(QDate(2009, 4, 30), QTime(23, 0))
                                       << "1h 0m ";
    // Month 13 of 2107 is January 2108, so 3/13/2107 at 10:00 is one day after 2 January 2108 at
    // 10:00.
    QTest::newRow("month 13 is january") << At(10, 0, 3, 13, 2107) << QDateTime(QDate(2108, 1, 2), QTime(10, 0))
                                         << "1d 0h 0m ";
    QTest::newRow("month 13 from today is over a year")
        << At(10, 0, 3, 13, 2107) << QDateTime(QDate(2026, 12, 12), QTime(10, 0)) << ">1year";
}

void TestBanTime::remainingTextOfEndsThatAreNoDate() {
    QFETCH(BanTime, end);
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QCOMPARE(RemainingText(end, now), text);
}

void TestBanTime::statusAtTheMinute_data() {
    QTest::addColumn<BanTime>("end");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<BanStatus>("status");
    const QDate today(2009, 3, 15);
    const BanTime at1430 = At(14, 30, 15, 3, 2009);
    // Running lasts until the clock hour of the end begins.
    QTest::newRow("13:59 before 14:30") << at1430 << QDateTime(today, QTime(13, 59)) << BanStatus::Running;
    QTest::newRow("14:00 before 14:30") << at1430 << QDateTime(today, QTime(14, 0)) << BanStatus::LastHour;
    QTest::newRow("14:29 before 14:30") << at1430 << QDateTime(today, QTime(14, 29, 59)) << BanStatus::LastHour;
    // At the end minute the ban has run out; the seconds of now are ignored, which is why 14:29:59
    // in the row above is still LastHour.
    QTest::newRow("14:30 at 14:30") << at1430 << QDateTime(today, QTime(14, 30)) << BanStatus::RunOut;
    QTest::newRow("15:00 after 14:30") << at1430 << QDateTime(today, QTime(15, 0)) << BanStatus::RunOut;
    QTest::newRow("ended yesterday 23:59")
        << At(23, 59, 14, 3, 2009) << QDateTime(today, QTime(0, 0)) << BanStatus::RunOut;
    QTest::newRow("ends tomorrow 00:05") << At(0, 5, 16, 3, 2009) << QDateTime(today, QTime(23, 58))
                                         << BanStatus::Running;
    // LastHour follows the clock hour, not the last sixty minutes: at 10:50 an 11:10 end is only
    // 20 minutes away yet still Running, and so is 23:58 before 00:05 the next day.
    QTest::newRow("10:50 before 11:10") << At(11, 10, 15, 3, 2009) << QDateTime(today, QTime(10, 50))
                                        << BanStatus::Running;
    QTest::newRow("11:00 before 11:10") << At(11, 10, 15, 3, 2009) << QDateTime(today, QTime(11, 0))
                                        << BanStatus::LastHour;
    // The non-date 30 February lies before 15 March and counts as run out.
    QTest::newRow("earlier month of this year")
        << At(12, 0, 30, 2, 2009) << QDateTime(today, QTime(0, 0)) << BanStatus::RunOut;
    // Month 13 of 2008 comes before March 2009, so the ban has run out.
    QTest::newRow("month 13 of last year")
        << At(10, 0, 3, 13, 2008) << QDateTime(today, QTime(0, 0)) << BanStatus::RunOut;
    // An end with every field at zero is treated as run out.
    QTest::newRow("no end stored") << At(0, 0, 0, 0, 0) << QDateTime(today, QTime(0, 0)) << BanStatus::RunOut;
    QTest::newRow("permanent") << At(22, 30, 20, 3, 2108) << QDateTime(today, QTime(0, 0)) << BanStatus::Running;
}

void TestBanTime::statusAtTheMinute() {
    QFETCH(BanTime, end);
    QFETCH(QDateTime, now);
    QFETCH(BanStatus, status);
    // One overload takes the date, hour and minute separately and the other takes the parts from
    // ClockParts; every row requires both to agree.
    QCOMPARE(DecideStatus(end, now.date(), now.time().hour(), now.time().minute()), status);
    // The list judges its rows against the moment split once.
    QCOMPARE(DecideStatus(end, ClockParts(now)), status);
}

void TestBanTime::startText_data() {
    QTest::addColumn<BanTime>("start");
    QTest::addColumn<QString>("text");
    // Day, month and year print as plain numbers, while hour and minute are padded to two digits.
    QTest::newRow("padded hour and minute") << At(7, 4, 5, 3, 2008) << "5/3/2008@07:04";
    QTest::newRow("two digits as they are") << At(23, 58, 31, 12, 2008) << "31/12/2008@23:58";
    QTest::newRow("zero") << At(0, 0, 1, 1, 2009) << "1/1/2009@00:00";
    QTest::newRow("negative hour and minute") << At(-1, -5, 1, 1, 2009) << "1/1/2009@:";
    // Values outside calendar ranges print unchanged, with no check and no carry.
    QTest::newRow("out of range as stored") << At(123, 61, 40, 13, 99) << "40/13/99@123:61";
}

void TestBanTime::startText() {
    QFETCH(BanTime, start);
    QFETCH(QString, text);
    QCOMPARE(StartText(start), text);
}

void TestBanTime::reasonText_data() {
    QTest::addColumn<ReasonSet>("reasons");
    QTest::addColumn<QString>("text");
    // An empty set gives empty text.
    QTest::newRow("none") << Reasons({}) << "";
    QTest::newRow("cheat and swearing") << Reasons({Reason::Cheat, Reason::Swearing}) << "CHEAT/SWEARING";
    QTest::newRow("swearing alone") << Reasons({Reason::Swearing}) << "SWEARENG";
    QTest::newRow("aim wh swearing") << Reasons({Reason::Aim, Reason::Wh, Reason::Swearing}) << "AIM/WH/SWEARING";
    // This row fixes both the order of the reason texts and the "/" between them.
    QTest::newRow("all") << Reasons({Reason::Cheat, Reason::Aim, Reason::Wh, Reason::AimWh, Reason::Sh, Reason::RedGlow,
                                     Reason::Swearing})
                         << "CHEAT/AIM/WH/AIM+WH/SH/RED GLOW/SWEARING";
    QTest::newRow("red glow first") << Reasons({Reason::RedGlow, Reason::Swearing}) << "RED GLOW/SWEARING";
}

void TestBanTime::reasonText() {
    QFETCH(ReasonSet, reasons);
    QFETCH(QString, text);
    QCOMPARE(ReasonText(reasons), text);
}

// Runs every slot under a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestBanTime)
#include "tst_bantime.moc"
