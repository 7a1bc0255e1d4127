#include "bangenerator.h"
#include "data/banstore.h"
#include "data/inifile.h"
#include "mainwindow/banlist.h"
#include "reports/export.h"
#include "reports/subnettree.h"
#include "server/listip.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One generated data folder per size, made once and shared by the benchmarks that only read it.
const QString& DataFolder(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    static std::map<int, QString> paths;
    auto& dir = folders[count];
    if (!dir) {
        const QByteArray base = qgetenv("NABRIX_BENCH_DIR");
        dir = std::make_unique<QTemporaryDir>(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/nabrix-bench-XXXXXX")
                                                             : QString::fromLocal8Bit(base) +
                                                                   QStringLiteral("/nabrix-bench-XXXXXX"));
        GenerateBanFiles(dir->path(), count);
        paths[count] = dir->path();
    }
    return paths[count];
}

QString BanListPath(int count) {
    return QDir(DataFolder(count)).filePath(BanStore::BanListName);
}

void Touch(const QString& path) {
    static long stamp = 1000000000;
    ++stamp;
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void SetFileCounters(benchmark::State& state, const QString& path) {
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

// Floor: read the file and split it into lines, nothing more.
void BM_ReadAndSplitFloor(benchmark::State& state) {
    const QString path = BanListPath(int(state.range(0)));
    std::vector<QByteArrayView> lines;
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray data = file.readAll();
        lines.clear();
        const char* d = data.constData();
        qsizetype start = 0;
        for (qsizetype i = 0; i < data.size(); ++i) {
            if (d[i] == '\n') {
                lines.emplace_back(d + start, i - start);
                start = i + 1;
            }
        }
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["lines"] = double(lines.size());
    SetFileCounters(state, path);
}

// Floor: write a file of the same size and make it durable.
void BM_WriteDurableFloor(benchmark::State& state) {
    const QString source = BanListPath(int(state.range(0)));
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    const QByteArray data = in.readAll();
    const QByteArray target = QFile::encodeName(DataFolder(int(state.range(0))) + QStringLiteral("/floor.tmp"));
    for (auto _ : state) {
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n <= 0) {
                state.SkipWithError("write failed");
                break;
            }
            p += n;
            left -= n;
        }
        ::fsync(fd);
        ::close(fd);
    }
    ::unlink(target.constData());
    SetFileCounters(state, source);
}

void LoadEveryRecord(BanStore& store, benchmark::State& state) {
    const int highest = store.HighestNumber();
    qint64 live = 0;
    for (int n = highest; n >= 1; --n) {
        const BanRecord record = store.LoadRecord(n);
        live += record.nickname != QLatin1String("0");
        benchmark::DoNotOptimize(record.comment.size());
    }
    state.counters["live"] = double(live);
}

// Every record loaded after the file changed on disk: one re-read and parse, then the reads.
void BM_LoadAllAfterChange(benchmark::State& state) {
    const QString dir = DataFolder(int(state.range(0)));
    BanStore store(dir);
    for (auto _ : state) {
        state.PauseTiming();
        Touch(store.banList().path());
        state.ResumeTiming();
        store.Refresh();
        LoadEveryRecord(store, state);
    }
    SetFileCounters(state, store.banList().path());
}

void BM_LoadAllUnchanged(benchmark::State& state) {
    const QString dir = DataFolder(int(state.range(0)));
    BanStore store(dir);
    for (auto _ : state) {
        store.Refresh();
        LoadEveryRecord(store, state);
    }
    SetFileCounters(state, store.banList().path());
}

// AppendRecord on a copy of the generated files; each iteration adds one ban to the growing file.
void BM_AppendRecord(benchmark::State& state) {
    const QString source = DataFolder(int(state.range(0)));
    QTemporaryDir dir(source + QStringLiteral("-append-XXXXXX"));
    for (const QString& name : {BanStore::BanListName, BanStore::SettingsName}) {
        QFile::copy(QDir(source).filePath(name), dir.filePath(name));
    }
    BanStore store(dir.path());
    BanRecord record = store.LoadRecord(store.NumbersDescending().front());
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.AppendRecord(record));
    }
    SetFileCounters(state, store.banList().path());
}

// Heap held by the parsed ban file, against the file's size on disk.
void BM_ParsedMemory(benchmark::State& state) {
    const QString path = BanListPath(int(state.range(0)));
    double ratio = 0;
    for (auto _ : state) {
        const struct mallinfo2 before = ::mallinfo2();
        auto ini = std::make_unique<IniFile>(path);
        const struct mallinfo2 after = ::mallinfo2();
        const double held = double(after.uordblks + after.hblkhd) - double(before.uordblks + before.hblkhd);
        ratio = held / double(QFileInfo(path).size());
        benchmark::DoNotOptimize(ini.get());
    }
    state.counters["heap_per_file_byte"] = ratio;
    SetFileCounters(state, path);
}

// The minute's refresh of the list into its model, without a window, with the file unchanged on disk.
void BM_RefreshBanListUnchanged(benchmark::State& state) {
    BanStore store(DataFolder(int(state.range(0))));
    BanListModel model;
    const QDateTime now(QDate(2026, 12, 12), QTime(12, 0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.RefreshBanList(store, BanFilters{}, now).all);
    }
    state.counters["rows"] = model.rowCount();
    SetFileCounters(state, store.banList().path());
}

void BM_RefreshBanListAfterChange(benchmark::State& state) {
    BanStore store(DataFolder(int(state.range(0))));
    BanListModel model;
    const QDateTime now(QDate(2026, 12, 12), QTime(12, 0));
    for (auto _ : state) {
        state.PauseTiming();
        Touch(store.banList().path());
        state.ResumeTiming();
        benchmark::DoNotOptimize(model.RefreshBanList(store, BanFilters{}, now).all);
    }
    state.counters["rows"] = model.rowCount();
    SetFileCounters(state, store.banList().path());
}

// The text export of every live ban, built in memory (the file write is the write floor).
void BM_ExportText(benchmark::State& state) {
    BanStore store(DataFolder(int(state.range(0))));
    for (auto _ : state) {
        store.Refresh();
        benchmark::DoNotOptimize(ExportText(store).size());
    }
    SetFileCounters(state, store.banList().path());
}

void BM_SubnetTreeGroups(benchmark::State& state) {
    BanStore store(DataFolder(int(state.range(0))));
    for (auto _ : state) {
        store.Refresh();
        benchmark::DoNotOptimize(BuildSubnetGroups(store).size());
    }
    SetFileCounters(state, store.banList().path());
}

// Importing a server ban file of N lines into an empty folder: one write of each file.
void BM_ImportListIp(benchmark::State& state) {
    const int count = int(state.range(0));
    QByteArray file;
    for (int i = 0; i < count; ++i) {
        file += "addip 0 " + QByteArray::number(1 + i / 65536 % 223) + '.' + QByteArray::number(i / 256 % 256) + '.' +
                QByteArray::number(i % 256) + '.' + QByteArray::number(1 + i % 254) + " // player" +
                QByteArray::number(i) + " | AIM/WH\r\n";
    }
    const QDateTime now(QDate(2026, 12, 12), QTime(10, 0));
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>(DataFolder(1000) + QStringLiteral("-import-XXXXXX"));
        BanStore store(dir->path());
        state.ResumeTiming();
        const ImportSummary summary =
            ImportServerBans(store, file, QStringLiteral("listip.cfg"), now, ListIpEngine::Original);
        state.counters["added"] = summary.added;
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ReadAndSplitFloor)->Apply(Sizes);
BENCHMARK(BM_WriteDurableFloor)->Apply(Sizes);
BENCHMARK(BM_LoadAllAfterChange)->Apply(Sizes);
BENCHMARK(BM_LoadAllUnchanged)->Apply(Sizes);
BENCHMARK(BM_AppendRecord)->Apply(Sizes);
BENCHMARK(BM_ParsedMemory)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_RefreshBanListUnchanged)->Apply(Sizes);
BENCHMARK(BM_RefreshBanListAfterChange)->Apply(Sizes);
BENCHMARK(BM_ExportText)->Apply(Sizes);
BENCHMARK(BM_SubnetTreeGroups)->Apply(Sizes);
BENCHMARK(BM_ImportListIp)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
