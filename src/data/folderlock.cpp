#include "folderlock.h"

#include "banstore.h"
#include "nabrixerror.h"
#include "savefile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Byte ranges of the lock file, locked as open file description locks: they belong to one opening of the file, so
// two stores of one process take turns as two processes do, and the system lets go of a dead copy's at once.
constexpr off_t GuardByte = 0;               // held for a moment while a ticket is taken or the file removed
constexpr off_t HeldByte = 1;                // held by the copy whose turn it is
constexpr off_t TicketBase = off_t(1) << 32; // one byte per ticket, held by its copy while it waits and holds

bool LockRange(int fd, short type, off_t start, off_t length, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// True when another opening of the file holds a lock on part of the range (a length of 0 runs to the end).
bool TakenByOthers(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return true;
    }
    return lock.l_type != F_UNLCK;
}

bool SameFile(int fd, const QByteArray& name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Something else in the lock's place would make every try fail as if another copy held it.
void CheckLockPath(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        return;
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (S_ISDIR(st.st_mode)) {
        throw NabrixError(QStringLiteral("Cannot use the lock file %1: it is a folder").arg(shown));
    }
    if (!S_ISREG(st.st_mode)) {
        throw NabrixError(QStringLiteral("Cannot use the lock file %1: it is not a regular file").arg(shown));
    }
}

} // namespace

bool PollingLockWait::Wait(const std::function<bool()>& tryTurn) {
    for (std::chrono::milliseconds waited{0}; waited < Limit; waited += Interval) {
        Pause(Interval);
        if (tryTurn()) {
            return true;
        }
    }
    return false;
}

void PollingLockWait::Pause(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

LockWait& DefaultLockWait() {
    static PollingLockWait wait;
    return wait;
}

FolderLock::FolderLock(const QString& dataDir, const QString& target, LockWait& wait)
    : m_path(QDir(dataDir).filePath(BanStore::LockName)) {
    // The data folder comes into being with the first change written, as the files themselves do.
    if (!QDir().mkpath(dataDir)) {
        throw NabrixError(UnableToWrite(target));
    }
    CheckLockPath(m_path);
    TakeTicket(target);
    if (TryTurn()) {
        return;
    }
    bool turn = false;
    try {
        turn = wait.Wait([this] { return TryTurn(); });
    } catch (...) {
        Release();
        throw;
    }
    if (!turn) {
        Release();
        throw NabrixError(QStringLiteral("Another copy of the program is writing to %1; try again.")
                              .arg(QDir::toNativeSeparators(dataDir)));
    }
}

FolderLock::~FolderLock() {
    Release();
}

void FolderLock::TakeTicket(const QString& target) {
    const QByteArray name = QFile::encodeName(m_path);
    while (m_fd < 0) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            throw NabrixError(UnableToWrite(target));
        }
        if (!LockRange(fd, F_WRLCK, GuardByte, 1, true)) {
            ::close(fd);
            throw NabrixError(UnableToWrite(target));
        }
        // The last copy to leave removes the file; one opened before that is given up for the one there now.
        if (SameFile(fd, name)) {
            m_fd = fd;
        } else {
            ::close(fd);
        }
    }
    // The file holds the next ticket's number.
    char text[24] = {};
    const ssize_t length = ::pread(m_fd, text, sizeof text - 1, 0);
    qint64 next = 0;
    if (length <= 0 || std::from_chars(text, text + length, next).ec != std::errc() || next < 0) {
        next = 0;
    }
    // A ticket still held (its number lost with a file removed by hand) is passed over.
    while (!LockRange(m_fd, F_WRLCK, TicketBase + off_t(next), 1, false)) {
        ++next;
    }
    m_ticket = next;
    const QByteArray count = QByteArray::number(next + 1) + '\n';
    // A count that cannot be written only makes later tickets pass over held ones.
    if (::pwrite(m_fd, count.constData(), std::size_t(count.size()), 0) == count.size()) {
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, count.size());
    }
    LockRange(m_fd, F_UNLCK, GuardByte, 1, false);
}

bool FolderLock::TryTurn() {
    if (m_ticket > 0 && TakenByOthers(m_fd, TicketBase, off_t(m_ticket))) {
        return false; // a copy that asked earlier is still waiting or writing
    }
    return LockRange(m_fd, F_WRLCK, HeldByte, 1, false);
}

void FolderLock::Release() {
    if (m_fd < 0) {
        return;
    }
    // The last copy to leave removes the file, under the guard so that no copy takes a ticket meanwhile.
    if (LockRange(m_fd, F_WRLCK, GuardByte, 1, true) && !TakenByOthers(m_fd, TicketBase, 0)) {
        const QByteArray name = QFile::encodeName(m_path);
        if (SameFile(m_fd, name)) {
            ::unlink(name.constData());
        }
    }
    ::close(m_fd); // lets go of every range this copy held
    m_fd = -1;
}
