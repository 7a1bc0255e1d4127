#pragma once

// Drives the modal windows a test opens, so that a window nobody closes fails the test instead of hanging the run.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

// Each answer queued with WhenModal runs on the next modal window once its modal run has started, in the order
// queued (an answer that opens a further window is answered by the next one). The driver fails the test with a
// message, and closes the window with result -100, when:
// - a modal window opens with no answer queued;
// - an answer returns and leaves its window open (a button that does not close it);
// - a window is still open `timeout` after its answer started (an answer stuck waiting).
// Answers left when the driver goes out of scope fail the test too: the window they were for never opened.
class ModalDriver final {
public:
    static constexpr int Closed = -100;

    explicit ModalDriver(int timeoutMs = 5000) : m_timeoutMs(timeoutMs) {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start();
    }

    ~ModalDriver() {
        if (!m_answers.empty() && !QTest::currentTestFailed()) {
            QTest::qFail(qPrintable(QStringLiteral("%1 queued answer(s) found no modal window").arg(m_answers.size())),
                         __FILE__, __LINE__);
        }
    }

    void WhenModal(std::function<void(QDialog*)> answer) { m_answers.push_back(std::move(answer)); }

    Q_DISABLE_COPY_MOVE(ModalDriver)

private:
    static QString Describe(const QWidget* window) {
        return QStringLiteral("%1 \"%2\"").arg(QLatin1String(window->metaObject()->className()), window->windowTitle());
    }

    static void Fail(const QString& message) { QTest::qFail(qPrintable(message), __FILE__, __LINE__); }

    static void Close(QWidget* window) {
        if (auto* dialog = qobject_cast<QDialog*>(window)) {
            dialog->done(Closed);
        } else {
            window->close();
        }
    }

    void Poll() {
        QWidget* window = QApplication::activeModalWidget();
        if (window == nullptr) {
            return;
        }
        if (m_answering.contains(window)) {
            if (m_started.elapsed() > m_timeoutMs) {
                Fail(QStringLiteral("%1 still open %2 ms after its answer started; closed it")
                         .arg(Describe(window))
                         .arg(m_timeoutMs));
                Close(window);
            }
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(window);
        if (m_answers.empty() || dialog == nullptr) {
            Fail(QStringLiteral("%1 opened with no answer queued; closed it").arg(Describe(window)));
            Close(window);
            return;
        }
        // The answer runs from a timer of its own: a timer does not fire again while its own handler runs, and
        // this poll must go on watching while an answer waits or opens a further window.
        std::function<void(QDialog*)> answer = std::move(m_answers.front());
        m_answers.pop_front();
        m_answering.append(dialog);
        m_started.start();
        QTimer::singleShot(0, &m_poll, [this, answer = std::move(answer), alive = QPointer<QDialog>(dialog)] {
            if (alive.isNull()) {
                return;
            }
            answer(alive);
            m_answering.removeIf([&](const QPointer<QWidget>& open) { return open.isNull() || open == alive; });
            if (!alive.isNull() && alive->isVisible()) {
                Fail(QStringLiteral("%1 still open after its answer; closed it").arg(Describe(alive)));
                Close(alive);
            }
        });
    }

    int m_timeoutMs;
    QTimer m_poll;
    std::deque<std::function<void(QDialog*)>> m_answers;
    QList<QPointer<QWidget>> m_answering;
    QElapsedTimer m_started;
};
