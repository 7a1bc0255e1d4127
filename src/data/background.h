#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Work off the calling thread, the one way the program does it: each piece of work runs on a thread of its own, which
// goes away once the work is done. What the work reads, it owns or shares: it may outlive its caller.
namespace background {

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
    using Result = std::invoke_result_t<Work&>;
    auto result = std::make_shared<std::optional<Result>>();
    QThread* thread = QThread::create([work = std::move(work), result]() mutable { result->emplace(work()); });
    QObject::connect(thread, &QThread::finished, context,
                     [result, done = std::move(done)]() mutable { done(std::move(**result)); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

// Runs `work` on another thread and returns its result, handling the calling thread's events meanwhile except the
// user's input: a window goes on drawing and ticking while it waits.
template <typename Work>
auto WaitFor(Work work) {
    std::optional<std::invoke_result_t<Work&>> result;
    const std::unique_ptr<QThread> thread(QThread::create([&] { result.emplace(work()); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    return std::move(*result);
}

} // namespace background
