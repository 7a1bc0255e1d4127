#include "bangenerator.h"
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <limits>

// Writes a generated data folder for scripts that measure the real program, and prints the read-and-split floor
// of its ban file (the best of five warm reads) so their figures can be set against it.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = false;
    const int count = arguments.size() == 3 ? arguments.at(2).toInt(&ok) : 0;
    if (!ok || count < 1 || !QDir(arguments.at(1)).exists()) {
        std::fprintf(stderr, "usage: nabrix_bangen FOLDER COUNT\n");
        return 2;
    }
    GenerateBanFiles(arguments.at(1), count);
    const QString banList = QDir(arguments.at(1)).filePath(QStringLiteral("banlist.dat"));
    qint64 best = std::numeric_limits<qint64>::max();
    qsizetype lines = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        lines = ReadAndCount(banList);
        best = std::min(best, timer.nsecsElapsed());
    }
    std::printf("file_bytes %lld\nlines %lld\nread_and_count_floor_ms %.2f\n",
                static_cast<long long>(QFileInfo(banList).size()), static_cast<long long>(lines), double(best) / 1e6);
    return 0;
}
