#pragma once

#include <QString>

#include <chrono>
#include <functional>

// How a copy of the program waits its turn for the folder lock.
class LockWait {
public:
    // How long a copy waits before it gives up and says another copy is writing.
    static constexpr std::chrono::milliseconds Limit{10000};

    virtual ~LockWait() = default;
    // Calls `tryTurn` until it returns true, for at most Limit; false when the limit passed first. `tryTurn` touches
    // nothing but the lock, so it may run on another thread.
    virtual bool Wait(const std::function<bool()>& tryTurn) = 0;
};

// Tries again every few milliseconds, pausing the calling thread: the command line's wait.
class PollingLockWait : public LockWait {
public:
    static constexpr std::chrono::milliseconds Interval{5};

    bool Wait(const std::function<bool()>& tryTurn) override;

protected:
    // Tests count the pauses instead of letting the time pass.
    virtual void Pause(std::chrono::milliseconds pause);
};

// The wait of a copy that has none of its own.
LockWait& DefaultLockWait();

// The folder lock `banlist.lock` in the data folder, held while this lives: copies of the program that change the
// folder's files take turns through it, in the order they asked (each takes a ticket when it starts waiting, and a
// copy that goes away gives up its place), so a copy that waits is never overtaken by one that keeps writing. The
// lock file goes away with the last copy that holds or waits for it.
class FolderLock final {
public:
    // `target` is the file the locked command writes: a folder that cannot be written is refused with "Unable to
    // write to <target>". Makes the data folder when it is missing. Throws NabrixError when the wait gives up.
    FolderLock(const QString& dataDir, const QString& target, LockWait& wait = DefaultLockWait());
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    // Opens the lock file and takes the next ticket.
    void TakeTicket(const QString& target);
    // True once every copy with an earlier ticket is gone and this one holds the lock.
    bool TryTurn();
    void Release();

    QString m_path;
    int m_fd = -1;
    qint64 m_ticket = 0;
};
