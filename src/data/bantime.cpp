/*
 * Turns a ban's length in minutes into an end date and time, then judges that end against the
 * clock. SplitDuration breaks minutes into units, DeriveEnd adds them to a start on 30-day months,
 * and ends such as 30 February or month 13 can result. WallClockSeconds puts those ends and real
 * local times on one seconds scale for RemainingText, while DecideStatus compares fields directly.
 */
#include "bantime.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int MinutesPerYear = 525600;
constexpr int MinutesPerMonth = 43200;
constexpr int MinutesPerDay = 1440;
constexpr int MinutesPerHour = 60;

// Rounds toward negative infinity where built-in division truncates: FloorDiv(-1, 400) is -1, not
// 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1 to 12).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Counting January and February as months of the previous year puts any leap day at the end of
    // the shifted year.
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// One part of an end, which runs from `first` to `last`: a sum past `last` wraps round once and carries one into
// the next larger part.
int AddPart(int start, int add, int first, int last, int& carry) {
    // A minute sum of 90 wraps to 30 and carries one hour.
    const int sum = start + add;
    if (sum <= last) {
        return sum;
    }
    ++carry;
    return sum - (last - first + 1);
}

} // namespace

const std::array<DurationInfo, 6>& Durations() {
    // Rows follow the order of DurationChoice, since Duration indexes this array by the
    // enumerator's value.
    static const std::array<DurationInfo, 6> durations = {{
        {DurationChoice::FiveMinutes, "RzRadioButton001", QStringLiteral("5 Minutes"), QStringLiteral("5 Minutes"), 5},
        {DurationChoice::TwoHours, "RzRadioButton002", QStringLiteral("2 hours"), QStringLiteral("2 Hours"), 120},
        {DurationChoice::ThreeDays, "RzRadioButton003", QStringLiteral("3 days"), QStringLiteral("3 Days"), 4320},
        {DurationChoice::OneWeek, "RzRadioButton004", QStringLiteral("1 week"), QStringLiteral("1 Week"), 10080},
        {DurationChoice::TwoMonths, "RzRadioButton005", QStringLiteral("2 mounth"), QStringLiteral("2 Mounth"), 86400},
        {DurationChoice::Permanent, "RzRadioButton006", QStringLiteral("PERMANENTLY"), QStringLiteral("Permanent"),
         52034400},
    }};
    return durations;
}

const DurationInfo& Duration(DurationChoice choice) {
    return Durations()[static_cast<std::size_t>(choice)];
}

DurationSplit SplitDuration(int minutes) {
    DurationSplit split;
    // Strictly greater: a remainder of exactly one unit stays in the next smaller unit.
    int n = minutes;
    // Example: 4320 minutes give 0 years, 0 months and 2 days, then the 1440 minutes left become
    // 23 hours and 60 minutes.
    split.years = n > MinutesPerYear ? (n - 1) / MinutesPerYear : 0;
    n -= split.years * MinutesPerYear;
    split.months = n > MinutesPerMonth ? (n - 1) / MinutesPerMonth : 0;
    n -= split.months * MinutesPerMonth;
    split.days = n > MinutesPerDay ? (n - 1) / MinutesPerDay : 0;
    n -= split.days * MinutesPerDay;
    split.hours = n > MinutesPerHour ? (n - 1) / MinutesPerHour : 0;
    n -= split.hours * MinutesPerHour;
    split.minutes = n;
    return split;
}

BanTime DeriveEnd(const BanTime& start, int minutes) {
    DurationSplit split = SplitDuration(minutes);
    BanTime end;
    // Smallest part first, so each carry reaches the next part before that part is added: 10:30
    // plus 120 minutes (1 hour, 60 minutes) makes the minute sum 90, which wraps to 30 and raises
    // hours to 2, ending at 12:30.
    end.minute = AddPart(start.minute, split.minutes, 0, 59, split.hours);
    end.hour = AddPart(start.hour, split.hours, 0, 23, split.days);
    // Every month counts 30 days.
    end.day = AddPart(start.day, split.days, 1, 30, split.months);
    end.month = AddPart(start.month, split.months, 1, 12, split.years);
    end.year = start.year + split.years;
    return end;
}

qint64 WallClockSeconds(const BanTime& time) {
    // Month 13 is January of the next year; days past a month's end run into the next month.
    const std::int64_t months = std::int64_t(time.year) * 12 + (std::int64_t(time.month) - 1);
    // Example: year 2024, month 13 gives 24300 months, so year 2025 and month 1.
    const std::int64_t year = FloorDiv(months, 12);
    const std::int64_t month = months - year * 12 + 1;
    // Days count from the month's first, so day 31 of a 30-day month lands on the next month's
    // first.
    const std::int64_t days = DaysFromCivil(year, month, 1) + (std::int64_t(time.day) - 1);
    return days * 86400 + std::int64_t(time.hour) * 3600 + std::int64_t(time.minute) * 60;
}

qint64 WallClockSeconds(const QDateTime& localTime) {
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    // Unlike the BanTime overload, this one adds the seconds.
    return DaysFromCivil(date.year(), date.month(), date.day()) * 86400 + time.hour() * 3600 + time.minute() * 60 +
           time.second();
}

void AppendRemainingText(std::string& out, const BanTime& end, qint64 nowWallClockSeconds) {
    // Absolute distance in whole minutes, so an end already passed shows the time since it; 1505
    // minutes make 1 day, 1 hour and 5 minutes, written "1d 1h 5m ".
    const std::int64_t distance = std::llabs(WallClockSeconds(end) - nowWallClockSeconds) / 60;
    const std::int64_t days = distance / MinutesPerDay;
    const std::int64_t hours = distance % MinutesPerDay / MinutesPerHour;
    const std::int64_t minutes = distance % MinutesPerHour;
    if (days > 365) {
        out += ">1year";
        return;
    }
    if (days > 60) {
        out += ">2month";
        return;
    }
    char buffer[24];
    if (days >= 1) {
        out.append(buffer, std::size_t(std::to_chars(buffer, buffer + sizeof buffer, days).ptr - buffer));
        out += "d ";
    }
    // Hours show whenever days do, so 1445 minutes give "1d 0h 5m ".
    if (days >= 1 || hours >= 1) {
        out.append(buffer, std::size_t(std::to_chars(buffer, buffer + sizeof buffer, hours).ptr - buffer));
        out += "h ";
    }
    out.append(buffer, std::size_t(std::to_chars(buffer, buffer + sizeof buffer, minutes).ptr - buffer));
    out += "m ";
}

QString RemainingText(const BanTime& end, qint64 nowWallClockSeconds) {
    std::string text;
    AppendRemainingText(text, end, nowWallClockSeconds);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString RemainingText(const BanTime& end, const QDateTime& now) {
    return RemainingText(end, WallClockSeconds(now));
}

BanStatus DecideStatus(const BanTime& end, const QDate& today, int hour, int minute) {
    BanTime now{hour, minute, 0, 0, 0};
    today.getDate(&now.year, &now.month, &now.day); // one calendar sum rather than three
    return DecideStatus(end, now);
}

BanStatus DecideStatus(const BanTime& end, const BanTime& now) {
    const int y = now.year;
    const int m = now.month;
    const int d = now.day;
    // An earlier calendar date means the end has passed, whatever the hour.
    if (end.year < y || (end.year == y && end.month < m) || (end.year == y && end.month == m && end.day < d)) {
        return BanStatus::RunOut;
    }
    if (end.year == y && end.month == m && end.day == d) {
        // On the end's own day the end minute itself counts as run out. LastHour needs the clock's
        // hour to equal the end's: for an end at 14:50, 14:10 gives LastHour but 13:55 gives
        // Running.
        if (now.hour > end.hour || (now.hour == end.hour && now.minute >= end.minute)) {
            return BanStatus::RunOut;
        }
        if (now.hour == end.hour) {
            return BanStatus::LastHour;
        }
    }
    return BanStatus::Running;
}

BanTime ClockParts(const QDateTime& now) {
    BanTime parts;
    // Seconds are dropped; the status test reads only whole minutes.
    now.date().getDate(&parts.year, &parts.month, &parts.day);
    parts.hour = now.time().hour();
    parts.minute = now.time().minute();
    return parts;
}
