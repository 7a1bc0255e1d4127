/*
 * Measures how responsive the main window is when NABRIX_TIMING is set, printing lines that start
 * with "nabrix-timing:" on stderr. ApplyTimingEnvironment may first change the interval of the
 * window's TimerRefresh from NABRIX_REFRESH_MS, then attaches a TimingProbe to the window. The
 * probe runs a precise 5 ms timer, and Beat records the longest gap between its ticks, which is
 * time the event loop was blocked. Each refresh timer event closes a measured segment, and each
 * finished timeout reports how long the handler took and the peak memory. The probe quits the
 * application after the requested number of refresh ticks, or after the optional scripted ban
 * entry.
 */
#include "timingprobe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int WatchdogMs = 5;

qint64 EpochNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Wall-clock nanoseconds since the epoch, so the rows-shown stamp can be compared with times
    // taken outside the process.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A "VmHWM:" or "VmRSS:" figure of this process, in kB.
long long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Returns -1 when the file cannot be opened or the field is not there. For the line "VmHWM:
    // 12345 kB", the text after the field name is trimmed, split on spaces, and 12345 is parsed.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

void Say(const QByteArray& line) {
    std::fprintf(stderr, "nabrix-timing: %s\n", line.constData());
    std::fflush(stderr);
}

// Watches the event loop with a fast timer: a gap between two of its ticks is time the loop could not answer.
class TimingProbe final : public QObject {
public:
    // The probe's parent is the window, so it is destroyed with it. A missing named child only
    // turns off the measurement that needs it.
    TimingProbe(QWidget& window, int ticks) : QObject(&window), m_window(window), m_ticks(ticks) {
        m_list = window.findChild<QAbstractItemView*>(QStringLiteral("List"));
        if (m_list != nullptr) {
            m_list->viewport()->installEventFilter(this);
        } else {
            Say("no list named List: rows-shown is not measured");
        }
        m_refresh = window.findChild<QTimer*>(QStringLiteral("TimerRefresh"));
        if (m_refresh != nullptr) {
            // The filter sees the timer event before the timer emits timeout, so the handler's
            // time runs from here to TickDone.
            m_refresh->installEventFilter(this);
            // Connected after the window's own handler, so this runs when the tick's work is done.
            connect(m_refresh, &QTimer::timeout, this, &TimingProbe::TickDone);
        } else {
            Say("no timer named TimerRefresh: refresh ticks are not measured");
        }
        m_watchdog.setTimerType(Qt::PreciseTimer);
        m_watchdog.setInterval(WatchdogMs);
        connect(&m_watchdog, &QTimer::timeout, this, &TimingProbe::Beat);
        m_watchdog.start();
        m_since.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A refresh timer event starts a new segment, and the gaps gathered since the previous one
        // are reported first.
        if (m_refresh != nullptr && watched == m_refresh && event->type() == QEvent::Timer) {
            CloseSegment();
            m_tickStarted.start();
        } else if (!m_rowsShown && m_list != nullptr && watched == m_list->viewport() &&
                   event->type() == QEvent::Paint && m_window.isVisible() && m_list->model() != nullptr &&
                   m_list->model()->rowCount() > 0) {
            // Only the first paint of a visible window with at least one row counts; the flag
            // stops later paints from reporting again.
            m_rowsShown = true;
            // Stamped once this paint is done.
            QTimer::singleShot(0, this, [this] {
                Say("rows-shown epoch_ns=" + QByteArray::number(EpochNs()) +
                    " rows=" + QByteArray::number(m_list->model()->rowCount()) +
                    " vmhwm_kb=" + QByteArray::number(StatusKb("VmHWM:")));
                if (m_addWhenShown) {
                    AddOneBan();
                }
            });
        }
        // Events are never consumed here, so the watched objects still handle them.
        return QObject::eventFilter(watched, event);
    }

public:
    // Adds a ban through the entry dialog as a user would, once the rows are shown, and reports the longest stall
    // of the event loop from the click on OK until the new row is in and a moment after.
    void AddOneBan() {
        // The OK click is scheduled before trigger, because a dialog run modally would keep
        // trigger from returning until it closes. The click then finds the dialog through
        // activeModalWidget.
        QTimer::singleShot(1000, this, [this] {
            QGuiApplication::clipboard()->setText(QStringLiteral("   -   timing - 10.20.30.40:27005"));
            QTimer::singleShot(300, this, [this] {
                QWidget* dialog = QApplication::activeModalWidget();
                auto* ok =
                    dialog != nullptr ? dialog->findChild<QAbstractButton*>(QStringLiteral("RzBitBtn1")) : nullptr;
                if (ok == nullptr) {
                    Say("add: no entry dialog with an OK button");
                    QCoreApplication::quit();
                    return;
                }
                // Taking a beat and then zeroing the longest gap makes the measurement start at
                // the click, not during the 300 ms wait before it.
                Beat();
                m_longestGap = 0;
                m_addStarted.start();
                ok->click();
            });
            auto* add = m_window.findChild<QAction*>(QStringLiteral("Adduser1"));
            if (add == nullptr) {
                Say("add: no action named Adduser1");
                QCoreApplication::quit();
                return;
            }
            add->trigger();
            const double addMs = double(m_addStarted.nsecsElapsed()) / 1e6;
            // Another 300 ms lets the new row arrive. The final Beat counts the last gap before
            // the report, and the run then ends.
            QTimer::singleShot(300, this, [this, addMs] {
                Beat();
                Say("add add_ms=" + QByteArray::number(addMs, 'f', 1) +
                    " longest_gap_ms=" + QByteArray::number(double(m_longestGap) / 1e6, 'f', 1) +
                    " rows=" + QByteArray::number(m_list != nullptr ? m_list->model()->rowCount() : -1) +
                    " vmhwm_kb=" + QByteArray::number(StatusKb("VmHWM:")));
                QCoreApplication::quit();
            });
        });
    }

    bool m_addWhenShown = false;

private:
    void Beat() {
        const qint64 now = m_since.nsecsElapsed();
        // The first beat only sets the starting point, which is why m_lastBeat starts at -1. Beats
        // at 10 ms and 27 ms record a 17 ms gap, meaning the loop could not answer for about 12 ms
        // beyond the 5 ms interval.
        if (m_lastBeat >= 0) {
            m_longestGap = std::max(m_longestGap, now - m_lastBeat);
        }
        m_lastBeat = now;
    }

    // The longest gap since the last tick began belongs to that tick (or to start-up, before the first).
    void CloseSegment() {
        Beat();
        // Segment 0 is the idle time between start-up and the first refresh tick.
        const QByteArray name = m_tick == 0 ? QByteArray("start-up-idle") : "tick " + QByteArray::number(m_tick);
        Say(name + " longest_gap_ms=" + QByteArray::number(double(m_longestGap) / 1e6, 'f', 1) +
            " watchdog_ms=" + QByteArray::number(WatchdogMs));
        m_longestGap = 0;
    }

    void TickDone() {
        ++m_tick;
        Say("tick " + QByteArray::number(m_tick) +
            " handler_ms=" + QByteArray::number(double(m_tickStarted.nsecsElapsed()) / 1e6, 'f', 1) +
            " vmhwm_kb=" + QByteArray::number(StatusKb("VmHWM:")));
        // Only the tick that equals the requested count schedules the end. With a 2000 ms interval
        // the last segment closes 1000 ms later; with 600 ms it closes after the 500 ms minimum.
        if (m_tick == m_ticks) {
            // Half an interval more, for work the tick leaves to the event loop.
            QTimer::singleShot(std::max(500, m_refresh->interval() / 2), this, [this] {
                CloseSegment();
                Say("end vmhwm_kb=" + QByteArray::number(StatusKb("VmHWM:")) +
                    " vmrss_kb=" + QByteArray::number(StatusKb("VmRSS:")));
                QCoreApplication::quit();
            });
        }
    }

    QWidget& m_window;
    int m_ticks = 0;
    int m_tick = 0;
    QAbstractItemView* m_list = nullptr;
    QTimer* m_refresh = nullptr;
    QTimer m_watchdog;
    QElapsedTimer m_since;
    QElapsedTimer m_tickStarted;
    QElapsedTimer m_addStarted;
    qint64 m_lastBeat = -1;
    qint64 m_longestGap = 0;
    bool m_rowsShown = false;
};

} // namespace

void ApplyTimingEnvironment(QWidget& window) {
    bool ok = false;
    // A value that is not a positive integer leaves the timer as it is. The ok flag is reused for
    // the second read.
    const int interval = qEnvironmentVariableIntValue("NABRIX_REFRESH_MS", &ok);
    if (ok && interval > 0) {
        if (auto* timer = window.findChild<QTimer*>(QStringLiteral("TimerRefresh"))) {
            timer->setInterval(interval);
        }
    }
    const int ticks = qEnvironmentVariableIntValue("NABRIX_TIMING", &ok);
    if (ok && ticks > 0) {
        // The window owns the probe through its QObject parent, so the pointer is not kept here.
        auto* probe = new TimingProbe(window, ticks);
        probe->m_addWhenShown = qEnvironmentVariableIsSet("NABRIX_TIMING_ADD");
    }
}
