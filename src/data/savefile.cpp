#include "savefile.h"

#include "nabrixerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype BufferSize = 1 << 16;
// A temporary file this old belongs to a write that was killed, not to one still running.
constexpr qint64 LeftoverAgeSeconds = 60;

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// A link is followed to the file it names, even when that file does not exist yet.
QString Resolve(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        return QFileInfo(info.symLinkTarget()).absoluteFilePath();
    }
    return info.absoluteFilePath();
}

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
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtim.tv_sec > LeftoverAgeSeconds) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

} // namespace

QString UnableToWrite(const QString& path) {
    return QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

bool IsSameFile(const QString& path, const QString& other) {
    const QString a = Resolve(path);
    const QString b = Resolve(other);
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

SaveFile::SaveFile(const QString& path, Target target, Messages messages, const QStringList& protectedFiles)
    : m_messages(std::move(messages)) {
    m_target = Resolve(path);
    const QFileInfo targetInfo(m_target);
    m_folder = targetInfo.absolutePath();
    if (target == Target::DataFile) {
        if (!QDir().mkpath(m_folder)) {
            throw NabrixError(m_messages.cannotCreate);
        }
    } else {
        struct stat folder {};
        if (::stat(Native(m_folder).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            throw NabrixError(m_messages.cannotCreate +
                              QStringLiteral(": there is no folder %1").arg(QDir::toNativeSeparators(m_folder)));
        }
        for (const QString& own : protectedFiles) {
            if (IsSameFile(m_target, own)) {
                throw NabrixError(
                    m_messages.cannotCreate +
                    QStringLiteral(": it is the program's own file %1").arg(QDir::toNativeSeparators(own)));
            }
        }
    }
    struct stat old {};
    const bool exists = ::stat(Native(m_target).constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        throw NabrixError(m_messages.cannotCreate + QStringLiteral(": it is not a regular file"));
    }
    // The rename would replace a file without write permission; refuse as writing it in place would.
    if (exists && ::access(Native(m_target).constData(), W_OK) != 0) {
        throw NabrixError(UnableToWrite(m_target));
    }

    m_tempName = Native(m_folder + QLatin1String("/.") + targetInfo.fileName() + QLatin1String(".XXXXXX"));
    m_fd = ::mkostemp(m_tempName.data(), O_CLOEXEC);
    if (m_fd < 0) {
        throw NabrixError(m_messages.cannotCreate);
    }
    mode_t mode = 0;
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(m_fd, mode) != 0) {
        Fail(m_messages.cannotCreate);
    }
    m_buffer.reserve(BufferSize);
}

SaveFile::~SaveFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_committed && !m_tempName.isEmpty()) {
        ::unlink(m_tempName.constData());
    }
}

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
    while (left > 0) {
        const ssize_t written = ::write(m_fd, p, static_cast<size_t>(left));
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

void SaveFile::Commit() {
    if (m_fd < 0 || m_committed) {
        throw NabrixError(m_messages.cannotWrite);
    }
    WriteOut(m_buffer);
    m_buffer.clear();
    if (::fsync(m_fd) != 0) {
        Fail(m_messages.cannotWrite);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        throw NabrixError(m_messages.cannotWrite);
    }
    if (::rename(m_tempName.constData(), Native(m_target).constData()) != 0) {
        throw NabrixError(m_messages.cannotWrite);
    }
    m_committed = true;
    const int dirFd = ::open(Native(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd); // makes the rename itself durable
        ::close(dirFd);
    }
    RemoveLeftovers(m_folder, QFileInfo(m_target).fileName());
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    const QString message = UnableToWrite(path);
    SaveFile file(path, SaveFile::Target::DataFile, {message, message});
    file.Write(bytes);
    file.Commit();
}
