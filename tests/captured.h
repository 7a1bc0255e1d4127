#pragma once

// A command run in this process with its standard output and error caught, for the command-line tests.

#include <QByteArray>
#include <QString>

#include <cstdio>

struct CapturedRun {
    int code = -1;
    QString out;
    QString err;

    QString Describe() const { return QStringLiteral("exit %1\nout:\n%2err:\n%3").arg(code).arg(out, err); }
};

// Runs `command(out, err)`, which returns the exit code, with both streams going to temporary files read back after.
template <typename Command>
CapturedRun Capture(const Command& command) {
    const auto readBack = [](FILE* file) {
        std::rewind(file);
        QByteArray bytes;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            bytes.append(buffer, qsizetype(got));
        }
        std::fclose(file);
        return QString::fromUtf8(bytes);
    };
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    CapturedRun run;
    run.code = command(out, err);
    run.out = readBack(out);
    run.err = readBack(err);
    return run;
}
