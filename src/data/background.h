#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

// Work off the calling thread, the one way the program does it: each piece of work runs on a thread of its own, which
// goes away once the work is done. What the work reads, it owns or shares: it may outlive its caller.
namespace background {

namespace detail {

// A result handed from the thread that made it to the one that uses it. The handover holds its own mutex, which
// ThreadSanitizer sees (Qt's own waits and queued signals it cannot): the result is put, taken and let go of under it.
template <typename Result>
class Handover final {
public:
    Handover() = default;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() {
        const std::lock_guard lock(m_mutex);
        m_result.reset();
    }
    void Put(Result result) {
        const std::lock_guard lock(m_mutex);
        m_result.emplace(std::move(result));
    }
    Result Take() {
        const std::lock_guard lock(m_mutex);
        return std::move(*m_result);
    }

private:
    std::mutex m_mutex;
    std::optional<Result> m_result;
};

} // namespace detail

// Starts `work` on another thread and forgets it: letting go of a large copy, say, which takes time nobody need wait
// for.
template <typename Work>
void Start(Work work) {
    QThread* thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Starts `work` on another thread; once it has finished, `done` gets its result on the thread of `context`, unless
// `context` is gone by then. The thread is returned for waiting on; it goes away by itself.
template <typename Work, typename Done>
QPointer<QThread> Run(QObject* context, Work work, Done done) {
    auto result = std::make_shared<detail::Handover<std::invoke_result_t<Work&>>>();
    QThread* thread = QThread::create([work = std::move(work), result]() mutable { result->Put(work()); });
    QObject::connect(thread, &QThread::finished, context,
                     [result, done = std::move(done)]() mutable { done(result->Take()); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

// Runs `work` on another thread and returns its result, handling the calling thread's events meanwhile except the
// user's input: a window goes on drawing and ticking while it waits.
template <typename Work>
auto WaitFor(Work work) {
    detail::Handover<std::invoke_result_t<Work&>> result;
    const std::unique_ptr<QThread> thread(QThread::create([&] { result.Put(work()); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    return result.Take();
}

} // namespace background
