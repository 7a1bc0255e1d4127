/*
 * Writes a file whole or not at all. The constructor follows links to the file really replaced,
 * checks its folder, kind and permissions, and opens a hidden temporary file beside it with the
 * target's permission bits. Write gathers bytes into 64 KiB chunks. Commit then flushes the
 * buffer, syncs and closes the temporary file, runs the hooks, renames it over the target and
 * syncs the folder. Every SaveFile shares two things that tests can swap between writes: the
 * SystemCalls object that does the write, fsync, close and rename, and the pause hook. The
 * destructor removes the temporary file unless the rename succeeded.
 */
#include "savefile.h"

#include "nabrixerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Write gathers small pieces up to this many bytes before one system write. A piece this large or
// larger skips the buffer.
constexpr qsizetype BufferSize = 1 << 16;
// A temporary file this old belongs to a write that was killed, not to one still running.
constexpr qint64 LeftoverAgeSeconds = 60;

// Paths reach the system calls in the file-name encoding Qt uses for the local file system.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// ResolveLinks follows at most this many links and then returns the last path it reached.
constexpr int MaxLinkHops = 40; // as the system gives up on a loop of links

// A function-local static: it is empty until SetPauseBeforeRename sets it, and it is shared by
// every SaveFile.
std::function<void(const QString&)>& PauseBeforeRename() {
    static std::function<void(const QString&)> pause;
    return pause;
}

// With set false this only returns the calls in use. With set true it installs `replace`, or the
// built-in calls when `replace` is null. Only a pointer is kept, so a replacement must outlive its
// installation.
SaveFile::SystemCalls& SystemCallsInUse(SaveFile::SystemCalls* replace = nullptr, bool set = false) {
    static SaveFile::SystemCalls system;
    static SaveFile::SystemCalls* calls = &system;
    if (set) {
        calls = replace != nullptr ? replace : &system;
    }
    return *calls;
}

// The folder as the system names it, its own links and ".." resolved; the path itself when it does not exist.
QString RealFolder(const QString& folder) {
    // With a null buffer, realpath allocates the result, hence the free below. On any failure,
    // such as a missing folder, the path comes back unchanged.
    char* real = ::realpath(Native(folder).constData(), nullptr);
    if (real == nullptr) {
        return folder;
    }
    const QString resolved = QFile::decodeName(real);
    ::free(real);
    return resolved;
}

// Why the folder a file would be written in cannot take it: it does not exist, or is no folder.
std::optional<QString> MissingFolder(const QString& folder) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(Native(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    // The text starts with ": " because callers append it to their cannotCreate message.
    return QStringLiteral(": there is no folder %1").arg(QDir::toNativeSeparators(folder));
}

// The file a write of `path` replaces: the end of its chain of links (the one that does not exist yet, maybe), or
// `path` itself.
QString ResolveLinks(const QString& path) {
    // Each step lstats the current path. A missing path, or anything that is not a link, ends the
    // chain there, so a dangling link resolves to the file it would create.
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        const QByteArray name = Native(current);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(name.constData(), target.data(), std::size_t(target.size()));
        if (length < 0) {
            return current;
        }
        // readlink returns a byte count and adds no terminating zero, so the buffer is cut to that
        // count.
        target.truncate(length);
        // For example, with "/data/save -> ../x/save" and /data being a real folder, the next path
        // is cleanPath("/data/../x/save") = "/x/save". The folder is resolved first so that ".."
        // is not applied to the text of a linked folder.
        const QString next = QFile::decodeName(target);
        // A relative target is read from the link's own folder, as the system reads it.
        current = QDir::cleanPath(QDir::isAbsolutePath(next)
                                      ? next
                                      : RealFolder(QFileInfo(current).absolutePath()) + QLatin1Char('/') + next);
    }
    return current; // a loop of links: writing it fails as the system says
}

// Two stat results are one file when device and inode agree, whatever paths led to them.
bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes what killed writes of this file left behind: ".<name>.XXXXXX", older than a minute.
void RemoveLeftovers(const QString& folder, const QString& fileName) {
    const QByteArray prefix = Native(QLatin1Char('.') + fileName + QLatin1Char('.'));
    DIR* dir = ::opendir(Native(folder).constData());
    if (dir == nullptr) {
        return;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        // Only names of the form "." + name + "." plus six characters match, the pattern mkostemp
        // fills in. For "bans.dat" the prefix ".bans.dat." is 10 bytes, so ".bans.dat.a1B2c3" is
        // 16.
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix)) {
            continue;
        }
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports the entry itself, so links and non-regular entries are left
        // alone. Age is measured by modification time in whole seconds, and unlink failures are
        // ignored.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtim.tv_sec > LeftoverAgeSeconds) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

} // namespace

// The default calls forward straight to the system; a test subclass overrides them.
ssize_t SaveFile::SystemCalls::Write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int SaveFile::SystemCalls::Fsync(int fd) {
    return ::fsync(fd);
}

int SaveFile::SystemCalls::Close(int fd) {
    return ::close(fd);
}

int SaveFile::SystemCalls::Rename(const char* from, const char* to) {
    return ::rename(from, to);
}

// WriteOut looks the calls up again on each write, while Commit takes them once at its start.
void SaveFile::SetSystemCalls(SystemCalls* calls) {
    SystemCallsInUse(calls, true);
}

QString UnableToWrite(const QString& path) {
    return QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// Both paths are resolved through their links first. If either resolved path exists, they match
// only when both exist with one device and inode. If neither exists, they match when the names
// agree and their folders are one folder by identity, so two spellings of a folder still match.
bool IsSameFile(const QString& path, const QString& other) {
    const QString a = ResolveLinks(path);
    const QString b = ResolveLinks(other);
    struct stat sa {};
    struct stat sb {};
    const bool aExists = ::stat(Native(a).constData(), &sa) == 0;
    const bool bExists = ::stat(Native(b).constData(), &sb) == 0;
    if (aExists || bExists) {
        return aExists && bExists && SameIdentity(sa, sb);
    }
    const QFileInfo ia(a);
    const QFileInfo ib(b);
    return ia.fileName() == ib.fileName() && ::stat(Native(ia.absolutePath()).constData(), &sa) == 0 &&
           ::stat(Native(ib.absolutePath()).constData(), &sb) == 0 && SameIdentity(sa, sb);
}

// Links are resolved first so every check below applies to the file actually replaced. Every
// refusal is thrown before mkostemp, so a refused save leaves no temporary file.
SaveFile::SaveFile(const QString& path, Target target, Messages messages, const QStringList& protectedFiles)
    : m_messages(std::move(messages)) {
    m_target = ResolveLinks(path);
    const QFileInfo targetInfo(m_target);
    m_folder = targetInfo.absolutePath();
    // The data folder itself comes with the first write; the folder a link points into is never made.
    if (target == Target::DataFile && !QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw NabrixError(m_messages.cannotCreate);
    }
    // This runs for both kinds of target, so a data file whose link points into a missing folder
    // is refused too.
    if (const std::optional<QString> missing = MissingFolder(m_folder)) {
        throw NabrixError(m_messages.cannotCreate + *missing);
    }
    if (target == Target::UserFile) {
        for (const QString& own : protectedFiles) {
            // Both sides are compared after link resolution, so a link to a protected file is
            // refused as well.
            if (IsSameFile(m_target, own)) {
                throw NabrixError(
                    m_messages.cannotCreate +
                    QStringLiteral(": it is the program's own file %1").arg(QDir::toNativeSeparators(own)));
            }
        }
    }
    struct stat old {};
    // m_target is already the end of the link chain, so this describes the file to be replaced. A
    // missing target is allowed.
    const bool exists = ::stat(Native(m_target).constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        throw NabrixError(m_messages.cannotCreate + QStringLiteral(": it is not a regular file"));
    }
    // The rename would replace a file without write permission; refuse as writing it in place would.
    if (exists && ::access(Native(m_target).constData(), W_OK) != 0) {
        throw NabrixError(UnableToWrite(m_target));
    }

    // The temporary name sits in the target's folder so the rename stays within one file system.
    // mkostemp overwrites the six X in place, which is why the name is kept as a mutable byte
    // array for the rename and the destructor.
    m_tempName = Native(m_folder + QLatin1String("/.") + targetInfo.fileName() + QLatin1String(".XXXXXX"));
    m_fd = ::mkostemp(m_tempName.data(), O_CLOEXEC);
    if (m_fd < 0) {
        throw NabrixError(m_messages.cannotCreate);
    }
    mode_t mode = 0;
    if (exists) {
        // The replacement keeps the old file's permission bits, including setuid, setgid and
        // sticky (07777).
        mode = old.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once. A new file
        // then gets what a plain create with 0666 would get; for example, mask 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(m_fd, mode) != 0) {
        Fail(m_messages.cannotCreate);
    }
    m_buffer.reserve(BufferSize);
}

// On any throw from Write, Commit or a hook, the descriptor still open is closed here, and the
// temporary file is removed because m_committed is still false.
SaveFile::~SaveFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_committed && !m_tempName.isEmpty()) {
        ::unlink(m_tempName.constData());
    }
}

// With m_fd at -1, Write and Commit refuse afterwards, and the destructor only removes the
// temporary file.
void SaveFile::Fail(const QString& message) {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    throw NabrixError(message);
}

void SaveFile::WriteOut(QByteArrayView bytes) {
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    // A system write may take fewer bytes than asked, so the loop advances by what it took. An
    // interrupted call is retried; any other error, or a write of zero bytes, fails the save.
    while (left > 0) {
        const ssize_t written = SystemCallsInUse().Write(m_fd, p, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            Fail(m_messages.cannotWrite);
        }
        p += written;
        left -= written;
    }
}

void SaveFile::Write(QByteArrayView bytes) {
    if (m_fd < 0 || m_committed) {
        throw NabrixError(m_messages.cannotWrite);
    }
    // For example, 60 KiB buffered plus an 8 KiB piece would pass 64 KiB, so the 60 KiB go out
    // first and the 8 KiB start a fresh buffer. A piece of 64 KiB or more is written directly
    // after that flush, which keeps the order.
    if (m_buffer.size() + bytes.size() > BufferSize) {
        WriteOut(m_buffer);
        m_buffer.clear();
    }
    if (bytes.size() >= BufferSize) {
        WriteOut(bytes);
    } else {
        m_buffer.append(bytes);
    }
}

void SaveFile::SetPauseBeforeRename(std::function<void(const QString& target)> pause) {
    PauseBeforeRename() = std::move(pause);
}

// Each step needs the one before it: the buffered bytes are written, the data synced, the
// descriptor closed and the close checked, and only then is the target replaced.
void SaveFile::Commit(const std::function<void()>& beforeRename) {
    if (m_fd < 0 || m_committed) {
        throw NabrixError(m_messages.cannotWrite);
    }
    WriteOut(m_buffer);
    m_buffer.clear();
    SystemCalls& calls = SystemCallsInUse();
    if (calls.Fsync(m_fd) != 0) {
        Fail(m_messages.cannotWrite);
    }
    // m_fd is cleared before the close so the destructor never closes it a second time, even when
    // this close fails.
    const int fd = m_fd;
    m_fd = -1;
    if (calls.Close(fd) != 0) {
        throw NabrixError(m_messages.cannotWrite);
    }
    // Both hooks run after the data is durable and before the rename. A throw from either
    // propagates with m_committed still false.
    if (PauseBeforeRename()) {
        PauseBeforeRename()(m_target);
    }
    if (beforeRename) {
        beforeRename();
    }
    if (calls.Rename(m_tempName.constData(), Native(m_target).constData()) != 0) {
        throw NabrixError(m_messages.cannotWrite);
    }
    // From here the target holds the new bytes, and a failed folder sync below is not reported.
    m_committed = true;
    const int dirFd = ::open(Native(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        calls.Fsync(dirFd); // makes the rename itself durable
        calls.Close(dirFd);
    }
    // Our own temporary file has already been renamed away, and leftovers younger than a minute
    // are kept.
    RemoveLeftovers(m_folder, QFileInfo(m_target).fileName());
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeRename) {
    const QString message = UnableToWrite(path);
    // Both messages are the same "Unable to write to" text, and a DataFile target checks no
    // protected files.
    SaveFile file(path, SaveFile::Target::DataFile, {message, message});
    file.Write(bytes);
    file.Commit(beforeRename);
}
