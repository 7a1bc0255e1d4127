/*
 * Returns the current local time with milliseconds dropped, keeping whole seconds.
 */
#include "clock.h"

QDateTime SystemClock::Now() const {
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
}
