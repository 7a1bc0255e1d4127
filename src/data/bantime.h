#pragma once

#include "banrecord.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <array>

// The six ban lengths offered when a ban is entered.
enum class DurationChoice { FiveMinutes, TwoHours, ThreeDays, OneWeek, TwoMonths, Permanent };

struct DurationInfo {
    DurationChoice choice;
    const char* buttonName; // objectName of its radio button
    QString caption;        // what the button shows
    QString label;          // what BAN_TYPE stores
    int minutes;            // what BAN_TIME stores
};

const std::array<DurationInfo, 6>& Durations();
const DurationInfo& Duration(DurationChoice choice);
inline const QString PermanentLabel = QStringLiteral("Permanent");

struct DurationSplit {
    int years = 0;
    int months = 0;
    int days = 0;
    int hours = 0;
    int minutes = 0;
    bool operator==(const DurationSplit&) const = default;
};

// Splits minutes into 365-day years, 30-day months, days, hours and minutes; a whole unit left over
// stays in the next smaller one (120 minutes are 1 hour and 60 minutes).
DurationSplit SplitDuration(int minutes);

// The end of a ban: the start plus the duration, carried part by part on 30-day months.
BanTime DeriveEnd(const BanTime& start, int minutes);

// Seconds since a fixed day of a wall-clock time, with days past a month's end and months past
// December carried forward, so ends such as 30 February or month 13 still name a moment.
qint64 WallClockSeconds(const BanTime& time);
qint64 WallClockSeconds(const QDateTime& localTime);

// The time left as the list shows it: ">1year", ">2month", "3d 4h 5m ", "4h 5m ", "5m ".
QString RemainingText(const BanTime& end, qint64 nowWallClockSeconds);
void AppendRemainingText(std::string& out, const BanTime& end, qint64 nowWallClockSeconds); // ASCII, added to `out`
QString RemainingText(const BanTime& end, const QDateTime& now);

enum class BanStatus { Running, LastHour, RunOut };

// Compares the stored end field by field with today's date and the clock's hour and minute.
BanStatus DecideStatus(const BanTime& end, const QDate& today, int hour, int minute);
// The same test against a moment already split into its parts, for judging many bans at one minute: splitting a
// QDate into year, month and day costs more than the test itself.
BanStatus DecideStatus(const BanTime& end, const BanTime& now);
// The parts of a local date and time that the status test reads: year, month, day, hour and minute.
BanTime ClockParts(const QDateTime& now);
