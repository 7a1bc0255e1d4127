/*
 * Supplies benchmark baselines: a line count and a durable write done with plain system calls, and
 * a peak-memory gauge read from the process's status file. A PeakMemory must be built before the
 * measured work and Bytes read after it, because the constructor records the starting resident
 * size that Bytes subtracts.
 */
#include "benchsupport.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
double StatusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf(field);
    if (at < 0) {
        return 0;
    }
    const qsizetype end = text.indexOf('\n', at);
    // Takes the text between the field name and the line end. For "VmHWM:    2048 kB" the trimmed
    // value is "2048 kB", chop(3) leaves "2048 ", and the result is 2048 × 1024 = 2097152 bytes.
    QByteArray value = text.mid(at + qsizetype(qstrlen(field)), end - at - qsizetype(qstrlen(field))).trimmed();
    value.chop(3); // " kB"
    return value.trimmed().toDouble() * 1024;
}

} // namespace

qsizetype ReadAndCount(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    // One 1 MiB buffer, allocated on the first call and reused by every later call.
    static std::vector<char> buffer(1 << 20);
    qsizetype lines = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
        const char* at = buffer.data();
        const char* const end = at + got;
        // Only newline bytes are counted, so a last line without '\n' adds nothing. A read that
        // fails ends the loop as end of file does, and the count so far is returned.
        while (const void* feed = std::memchr(at, '\n', std::size_t(end - at))) {
            ++lines;
            at = static_cast<const char*>(feed) + 1;
        }
    }
    ::close(fd);
    return lines;
}

bool WriteDurably(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const char* p = data.constData();
    qsizetype left = data.size();
    bool ok = true;
    // A short write advances past what was written and tries again. A write returning 0 or -1
    // stops the loop, but fsync and close still run and the result is false.
    while (left > 0 && ok) {
        const ssize_t n = ::write(fd, p, size_t(left));
        ok = n > 0;
        p += ok ? n : 0;
        left -= ok ? n : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

PeakMemory::PeakMemory() {
    ::malloc_trim(0);
    // Writing 5 resets the process's VmHWM to its present resident size (Linux 4.0 and later).
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly)) {
        reset.write("5");
    }
    m_start = StatusBytes("VmRSS:");
}

double PeakMemory::Bytes() const {
    return StatusBytes("VmHWM:") - m_start;
}
