#include "app/commandline.h"
#include "bangenerator.h"
#include "benchsupport.h"
#include "data/banstore.h"
#include "data/clock.h"
#include "data/inifile.h"
#include "mainwindow/banfolder.h"
#include "mainwindow/banlist.h"
#include "reports/subnettree.h"
#include "server/listip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Every benchmark's name ends in its size (bans in the generated file), so --benchmark_filter='/100000$' picks one
// size. Ratios between benchmarks of one size are printed after the table, from the times of this same run.

namespace {

const QDateTime Now(QDate(2026, 12, 12), QTime(12, 0));

// One generated data folder per size, made once per run and shared by the benchmarks that only read it.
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

// A copy of the generated folder that a benchmark may write.
std::unique_ptr<QTemporaryDir> CopyOfDataFolder(int count) {
    const QString source = DataFolder(count);
    auto dir = std::make_unique<QTemporaryDir>(source + QStringLiteral("-copy-XXXXXX"));
    for (const QString& name : {BanStore::BanListName, BanStore::SettingsName}) {
        QFile::copy(QDir(source).filePath(name), dir->filePath(name));
    }
    return dir;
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

FILE* NullStream() {
    static FILE* stream = std::fopen("/dev/null", "w");
    return stream;
}

// Runs one command-line use as the program does after parsing its arguments; a failure stops the benchmark.
void RunCommand(benchmark::State& state, CommandLine::Action action, const QString& dataDir, const QString& file) {
    CommandLine command;
    command.action = action;
    command.dataDir = dataDir;
    command.file = file;
    const FixedClock clock(Now);
    if (RunCommandLine(command, dataDir, clock, NullStream(), stderr) != ExitOk) {
        state.SkipWithError("the command failed");
    }
}

// Peak memory of one iteration's work against the ban file's size; the measuring is kept off the clock.
class PeakCounter final {
public:
    explicit PeakCounter(benchmark::State& state) : m_state(state) {
        m_state.PauseTiming();
        m_peak = std::make_unique<PeakMemory>();
        m_state.ResumeTiming();
    }
    void Stop(const QString& measuredFile) {
        m_state.PauseTiming();
        const double bytes = m_peak->Bytes();
        m_state.counters["peak_MB"] = bytes / 1e6;
        m_state.counters["peak_per_file_byte"] = bytes / double(QFileInfo(measuredFile).size());
        m_state.ResumeTiming();
    }

private:
    benchmark::State& m_state;
    std::unique_ptr<PeakMemory> m_peak;
};

// What `wc -l` does with the ban file: every reader's floor.
void BM_ReadAndCountFloor(benchmark::State& state) {
    const QString path = BanListPath(int(state.range(0)));
    qsizetype lines = 0;
    for (auto _ : state) {
        lines = ReadAndCount(path);
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = double(lines);
    SetFileCounters(state, path);
}

// `cat FILE > /dev/null`: the file read in cat's pieces and written to the null device, the floor of a command
// that writes a line for every record.
void BM_CatFloor(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(BanListPath(int(state.range(0))));
    std::vector<char> piece(std::size_t(128) << 10);
    FILE* null = NullStream();
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open the ban list");
            break;
        }
        for (ssize_t got; (got = ::read(fd, piece.data(), piece.size())) > 0;) {
            std::fwrite(piece.data(), 1, std::size_t(got), null);
        }
        ::close(fd);
    }
    SetFileCounters(state, BanListPath(int(state.range(0))));
}

void BM_WriteDurableFloor(benchmark::State& state) {
    const QString source = BanListPath(int(state.range(0)));
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    const QByteArray data = in.readAll();
    const QByteArray target = QFile::encodeName(DataFolder(int(state.range(0))) + QStringLiteral("/floor.tmp"));
    for (auto _ : state) {
        if (!WriteDurably(target, data)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ::unlink(target.constData());
    SetFileCounters(state, source);
}

// `nabrix --list`: a fresh read of the folder, every row's line built and written out.
void BM_ListCommand(benchmark::State& state) {
    const QString dir = DataFolder(int(state.range(0)));
    for (auto _ : state) {
        PeakCounter peak(state);
        RunCommand(state, CommandLine::Action::List, dir, QString());
        peak.Stop(BanListPath(int(state.range(0))));
    }
    SetFileCounters(state, BanListPath(int(state.range(0))));
}

// The same file read as a Qt program would read it without a reader of its own: QSettings in INI format, the
// counter from settings.ini, then every field of every record by its key.
void BM_QSettingsRead(benchmark::State& state) {
    const QString dir = DataFolder(int(state.range(0)));
    const QString path = BanListPath(int(state.range(0)));
    std::vector<QString> sections;
    for (int i = 0; i < BanFieldCount; ++i) {
        sections.push_back(QLatin1String(FieldKey(static_cast<BanField>(i))) + QLatin1Char('/'));
    }
    qint64 live = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Touch(path); // QSettings keeps a parsed file while its time stamp stays the same
        live = 0;
        state.ResumeTiming();
        QSettings settings(QDir(dir).filePath(BanStore::SettingsName), QSettings::IniFormat);
        QSettings banList(path, QSettings::IniFormat);
        const int counter = settings.value(QStringLiteral("MainData/Counter")).toInt();
        qsizetype characters = 0;
        for (int n = counter; n >= 1; --n) {
            const QString number = QString::number(n);
            for (const QString& section : sections) {
                characters += banList.value(section + number).toString().size();
            }
            live += banList.contains(sections[0] + number);
        }
        benchmark::DoNotOptimize(characters);
    }
    state.counters["live"] = double(live);
    SetFileCounters(state, path);
}

// `nabrix --export FILE`: a fresh read, every live ban written to a file made durable.
void BM_ExportCommand(benchmark::State& state) {
    const QString dir = DataFolder(int(state.range(0)));
    const QString target = dir + QStringLiteral("-export.txt");
    for (auto _ : state) {
        PeakCounter peak(state);
        RunCommand(state, CommandLine::Action::Export, dir, target);
        peak.Stop(BanListPath(int(state.range(0))));
    }
    QFile::remove(target);
    SetFileCounters(state, BanListPath(int(state.range(0))));
}

// `nabrix --export-listip FILE` to a new file (a replaced one is read again for the removals it reports).
void BM_ExportListIpCommand(benchmark::State& state) {
    const QString dir = DataFolder(int(state.range(0)));
    const QString target = dir + QStringLiteral("-listip.cfg");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
        PeakCounter peak(state);
        RunCommand(state, CommandLine::Action::ExportListIp, dir, target);
        peak.Stop(BanListPath(int(state.range(0))));
    }
    QFile::remove(target);
    SetFileCounters(state, BanListPath(int(state.range(0))));
}

// A server file of `count` permanent bans as an export writes them, beside the generated folder of that size.
QString WriteImportListIp(int count) {
    const QString listIp = DataFolder(count) + QStringLiteral("-import-listip.cfg");
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        // 240.x.x.x never occurs among the generated bans, and no part is 0 (a wildcard to the original engine), so
        // every line is a new player ban.
        text += "addip 0 240." + QByteArray::number(1 + i / (254 * 254) % 254) + '.' +
                QByteArray::number(1 + i / 254 % 254) + '.' + QByteArray::number(1 + i % 254) + " // player" +
                QByteArray::number(i) + " | AIM/WH\r\n";
    }
    QFile file(listIp);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return listIp;
}

// Reading that server file alone, as the import does before it looks at the folder.
void BM_ParseListIp(benchmark::State& state) {
    const QString listIp = WriteImportListIp(int(state.range(0)));
    for (auto _ : state) {
        QFile file(listIp);
        file.open(QIODevice::ReadOnly);
        const ServerFile parsed = ParseServerBanFile(file, ListIpEngine::Original);
        benchmark::DoNotOptimize(parsed.bans.size());
    }
    QFile::remove(listIp);
}

// `nabrix --import-listip`: a server file of N permanent bans, all new, into a folder that holds N bans. Set
// against the durable write of the file it leaves (timed right after, in the same iteration) and that file's size.
void BM_ImportListIpCommand(benchmark::State& state) {
    const int count = int(state.range(0));
    const QString listIp = WriteImportListIp(count);
    double importSeconds = 0;
    double floorSeconds = 0;
    QString result;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<QTemporaryDir> dir = CopyOfDataFolder(count);
        result = dir->filePath(BanStore::BanListName);
        // The copy reaches the disk first, so neither the import's durable write nor the floor's pays for it.
        ::sync();
        state.ResumeTiming();
        PeakCounter peak(state);
        const auto started = std::chrono::steady_clock::now();
        RunCommand(state, CommandLine::Action::ImportListIp, dir->path(), listIp);
        importSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        peak.Stop(result);

        state.PauseTiming();
        QFile written(result);
        written.open(QIODevice::ReadOnly);
        const QByteArray bytes = written.readAll();
        ::sync();
        const auto floorStarted = std::chrono::steady_clock::now();
        WriteDurably(QFile::encodeName(dir->filePath(QStringLiteral("floor.tmp"))), bytes);
        floorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - floorStarted).count();
        state.counters["result_MB"] = double(bytes.size()) / 1e6;
        state.counters["added"] = double(BanStore(dir->path()).HighestNumber() - count);
        state.ResumeTiming();
    }
    state.counters["floor_ms"] = floorSeconds * 1e3 / double(state.iterations());
    state.counters["x_write_floor"] = importSeconds / floorSeconds;
    QFile::remove(listIp);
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
        Touch(store.banListPath());
        state.ResumeTiming();
        store.Refresh();
        LoadEveryRecord(store, state);
    }
    SetFileCounters(state, store.banListPath());
}

void BM_LoadAllUnchanged(benchmark::State& state) {
    const QString dir = DataFolder(int(state.range(0)));
    BanStore store(dir);
    for (auto _ : state) {
        store.Refresh();
        LoadEveryRecord(store, state);
    }
    SetFileCounters(state, store.banListPath());
}

// The window keeps only the ban list's values; so do the benchmarks of what it does.
constexpr BanStore::Use WindowKeeps = BanStore::Use::HeldOpen;

// A ban added to a copy of the generated files, each iteration one more to the growing file. The store is made
// anew in each iteration, so the read of the folder that any real addition starts with is timed too.
void BM_AppendRecord(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> dir = CopyOfDataFolder(int(state.range(0)));
    const BanRecord record = BanStore(dir->path()).LoadRecord(BanStore(dir->path()).NumbersDescending().front());
    for (auto _ : state) {
        BanStore store(dir->path());
        benchmark::DoNotOptimize(store.AppendRecord(record));
    }
    SetFileCounters(state, QDir(dir->path()).filePath(BanStore::BanListName));
}

// A ban added from the window, from its click to the list shown again: the window's ban folder writes the ban on a
// worker through a store of its own (reading the whole file for it and the entries after it), the window's store
// takes the files and the list inserts the row, as the window does before its next event.
void BM_AppendRecordFromWindow(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> dir = CopyOfDataFolder(int(state.range(0)));
    BanFolder folder(dir->path(), DefaultLockWait(), [](std::optional<BanFolder::Entries>) {});
    BanListModel model;
    model.RefreshBanList(folder.store(), BanFilters{}, Now);
    const BanRecord record = folder.store().LoadRecord(folder.store().NumbersDescending().front());
    for (auto _ : state) {
        BanFolder::Added added = folder.Append(record);
        benchmark::DoNotOptimize(
            model.AddedOne(folder.store(), added.number, std::move(added.entries), BanFilters{}, Now).all);
        BanFolder::LetGo(model.TakeReplacedEntries());
    }
    state.counters["rows"] = model.rowCount();
    SetFileCounters(state, folder.store().banListPath());
}

// Heap held by the parsed ban file, against the file's size on disk.
void ParsedMemory(benchmark::State& state, IniFile::Keep keep) {
    const QString path = BanListPath(int(state.range(0)));
    double ratio = 0;
    for (auto _ : state) {
        const struct mallinfo2 before = ::mallinfo2();
        auto ini = std::make_unique<IniFile>(path, keep);
        const struct mallinfo2 after = ::mallinfo2();
        const double held = double(after.uordblks + after.hblkhd) - double(before.uordblks + before.hblkhd);
        ratio = held / double(QFileInfo(path).size());
        benchmark::DoNotOptimize(ini.get());
    }
    state.counters["heap_per_file_byte"] = ratio;
    SetFileCounters(state, path);
}

void BM_ParsedMemory(benchmark::State& state) {
    ParsedMemory(state, IniFile::Keep::WholeFile);
}

// As the window keeps it.
void BM_ParsedValuesMemory(benchmark::State& state) {
    ParsedMemory(state, IniFile::Keep::NumberedValues);
}

// The minute's refresh of the list into its model, without a window, with the file unchanged on disk.
void BM_RefreshBanListUnchanged(benchmark::State& state) {
    BanStore store(DataFolder(int(state.range(0))), WindowKeeps);
    BanListModel model;
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.RefreshBanList(store, BanFilters{}, Now).all);
    }
    state.counters["rows"] = model.rowCount();
    SetFileCounters(state, store.banListPath());
}

void BM_RefreshBanListAfterChange(benchmark::State& state) {
    BanStore store(DataFolder(int(state.range(0))), WindowKeeps);
    BanListModel model;
    for (auto _ : state) {
        state.PauseTiming();
        Touch(store.banListPath());
        state.ResumeTiming();
        benchmark::DoNotOptimize(model.RefreshBanList(store, BanFilters{}, Now).all);
    }
    state.counters["rows"] = model.rowCount();
    SetFileCounters(state, store.banListPath());
}

// What the window's thread does with a file changed on disk: another thread reads it (not timed), this one swaps the
// copy in and refreshes the list, and the old copy is let go of elsewhere. Two stores of the same folder hand one
// copy back and forth, so no iteration reads the file: each takes the other's copy as the window takes the reader's.
void BM_RefreshBanListSwapIn(benchmark::State& state) {
    BanStore first(DataFolder(int(state.range(0))), WindowKeeps);
    BanStore second(first.dataDir(), WindowKeeps);
    BanListModel model;
    model.RefreshBanList(first, BanFilters{}, Now);
    std::vector<BanListModel::Entry> entries = BanListModel::ReadEntries(second);
    BanStore* window = &first;
    BanStore* reader = &second;
    for (auto _ : state) {
        std::swap(window, reader);
        window->TakeFiles(*reader);
        model.AdoptEntries(*window, std::move(entries));
        benchmark::DoNotOptimize(model.RefreshBanList(*window, BanFilters{}, Now).all);
        entries = model.TakeReplacedEntries();
    }
    state.counters["rows"] = model.rowCount();
    SetFileCounters(state, first.banListPath());
}

void BM_SubnetTreeGroups(benchmark::State& state) {
    BanStore store(DataFolder(int(state.range(0))), WindowKeeps);
    for (auto _ : state) {
        store.Refresh();
        benchmark::DoNotOptimize(BuildSubnetGroups(store).size());
    }
    SetFileCounters(state, store.banListPath());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
    // Ten million bans take 2.6 GB of disk and minutes to generate: asked for by name only.
    if (qEnvironmentVariableIsSet("NABRIX_BENCH_TEN_MILLION")) {
        b->Arg(10000000);
    }
}

// The console table, then for each size the ratios the speed targets are stated in.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                m_seconds[run.benchmark_name()] = {run.real_accumulated_time / double(run.iterations),
                                                   run.cpu_accumulated_time / double(run.iterations)};
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        struct Pair {
            const char* slow;
            const char* fast;
            const char* says;
        };
        const Pair pairs[] = {
            {"BM_QSettingsRead", "BM_ListCommand", "--list is %.1fx faster than reading through QSettings"},
            {"BM_ListCommand", "BM_ReadAndCountFloor", "--list takes %.1fx the read-and-count floor (wc -l)"},
            {"BM_ListCommand", "BM_CatFloor", "--list takes %.1fx cat of the ban list"},
            {"BM_ExportCommand", "BM_CatFloor", "--export takes %.1fx cat of the ban list"},
            {"BM_ExportCommand", "BM_ReadAndCountFloor", "--export takes %.1fx the read-and-count floor (wc -l)"},
            {"BM_ExportListIpCommand", "BM_ReadAndCountFloor",
             "--export-listip takes %.1fx the read-and-count floor (wc -l)"},
            {"BM_AppendRecord", "BM_WriteDurableFloor", "adding a ban takes %.1fx the durable write of the file"},
            {"BM_AppendRecordFromWindow", "BM_WriteDurableFloor",
             "adding a ban from the window takes %.1fx the durable write of the file"},
        };
        std::ostream& out = GetOutputStream();
        for (const char* size : {"/1000", "/10000", "/100000", "/1000000", "/10000000"}) {
            for (const Pair& pair : pairs) {
                const auto slow = m_seconds.find(pair.slow + std::string(size));
                const auto fast = m_seconds.find(pair.fast + std::string(size));
                if (slow != m_seconds.end() && fast != m_seconds.end() && fast->second.first > 0 &&
                    fast->second.second > 0) {
                    char line[160];
                    std::snprintf(line, sizeof line, pair.says, slow->second.first / fast->second.first);
                    // The CPU times' ratio too: on a shared machine the wall clock also counts the neighbours.
                    out << "ratio" << size << ": " << line
                        << " (CPU time: " << std::round(10 * slow->second.second / fast->second.second) / 10 << "x)\n";
                }
            }
        }
    }

private:
    std::map<std::string, std::pair<double, double>> m_seconds; // real and CPU seconds an iteration
};

} // namespace

BENCHMARK(BM_ReadAndCountFloor)->Apply(Sizes);
BENCHMARK(BM_WriteDurableFloor)->Apply(Sizes);
BENCHMARK(BM_CatFloor)->Apply(Sizes);
BENCHMARK(BM_ListCommand)->Apply(Sizes);
BENCHMARK(BM_QSettingsRead)->Apply(Sizes);
BENCHMARK(BM_ExportCommand)->Apply(Sizes);
BENCHMARK(BM_ExportListIpCommand)->Apply(Sizes);
BENCHMARK(BM_ParseListIp)->Apply(Sizes);
BENCHMARK(BM_ImportListIpCommand)->Apply(Sizes);
BENCHMARK(BM_LoadAllAfterChange)->Apply(Sizes);
BENCHMARK(BM_LoadAllUnchanged)->Apply(Sizes);
BENCHMARK(BM_AppendRecord)->Apply(Sizes);
BENCHMARK(BM_AppendRecordFromWindow)->Apply(Sizes);
BENCHMARK(BM_ParsedMemory)->Apply(Sizes);
BENCHMARK(BM_ParsedValuesMemory)->Apply(Sizes);
BENCHMARK(BM_RefreshBanListUnchanged)->Apply(Sizes);
BENCHMARK(BM_RefreshBanListAfterChange)->Apply(Sizes);
BENCHMARK(BM_RefreshBanListSwapIn)->Apply(Sizes);
BENCHMARK(BM_SubnetTreeGroups)->Apply(Sizes);

int main(int argc, char** argv) {
    // QSettings and the text codecs want an application object, as in the program.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
