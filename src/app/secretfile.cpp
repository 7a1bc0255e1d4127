/*
 * Reads a password from a file and turns it into text. SecretFileLine opens the path without
 * blocking and rejects folders. It warns on err when a regular file gives group or other users
 * read permission. It then switches to blocking reads and returns the first line, with any
 * trailing carriage returns removed. SecretText decodes those bytes as strict UTF-8 and throws
 * NabrixError instead of passing on invalid bytes.
 */
#include "secretfile.h"

#include "data/nabrixerror.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray SecretFileLine(const QString& path, FILE* err) {
    QByteArray line;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw NabrixError(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw NabrixError(QStringLiteral("Cannot read %1: it is a folder").arg(path));
    }
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        const QByteArray warning =
            QStringLiteral("nabrix: warning: %1 can be read by other users; chmod 600 it\n").arg(path).toUtf8();
        std::fwrite(warning.constData(), 1, std::size_t(warning.size()), err);
        std::fflush(err);
    }
    // A pipe with a writer is read to its first line; without one the read ends at once.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buffer[1024];
    // Stops at the first line feed or once 4096 bytes are in. Bytes read past the line end are
    // dropped by the truncation below.
    while (!line.contains('\n') && line.size() < 4096) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        line.append(buffer, got);
    }
    ::close(fd);
    if (const qsizetype feed = line.indexOf('\n'); feed >= 0) {
        line.truncate(feed);
    }
    while (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

QString SecretText(const QByteArray& line, const QString& where) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = decoder(line);
    if (decoder.hasError()) {
        throw NabrixError(QStringLiteral("The password in %1 is not valid UTF-8; it is not sent.").arg(where));
    }
    return password;
}
