#pragma once

#include <QByteArray>
#include <QString>

// Measures shared by the benchmarks and by the window script's generator.

// The floor of every reader, what `wc -l` does: read the file a piece at a time and count its lines, nothing more.
// Returns the line count.
qsizetype ReadAndCount(const QString& path);

// The floor of every writer: writes the bytes to `path` and makes them durable (write, fsync). False on failure.
bool WriteDurably(const QByteArray& path, const QByteArray& data);

// Peak resident memory of a stretch of work: the peak (VmHWM) after it, less the resident size before it. Freed
// heap is handed back and the kernel's peak reset first, so earlier work does not count.
class PeakMemory final {
public:
    PeakMemory();
    double Bytes() const; // the peak above the start, in bytes

private:
    double m_start = 0;
};
