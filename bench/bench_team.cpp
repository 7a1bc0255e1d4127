// The team's shared store against a private PostgreSQL cluster this binary starts and removes (as the tests do):
// a pull of every ban of the store into an empty folder, and a sync of 1,000 changed bans of a folder that holds them
// all. Each is set against the durable write of the ban file it leaves, timed in the same iteration.

#include "benchsupport.h"
#include "data/banstore.h"
#include "data/nabrixerror.h"
#include "pgcluster.h"
#include "team/teamfolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

constexpr int ChangedBans = 1000;

PgCluster& Cluster() {
    static PgCluster cluster;
    static const bool started = [] {
        QString error;
        if (!cluster.Start(error)) {
            std::fprintf(stderr, "the private PostgreSQL cluster did not start: %s\n", qPrintable(error));
            return false;
        }
        return true;
    }();
    if (!started) {
        std::exit(1);
    }
    return cluster;
}

// A database per size holding that many bans, made once per run.
QString StoreOf(int count) {
    static std::map<int, QString> made;
    if (const auto found = made.find(count); found != made.end()) {
        return found->second;
    }
    const QString database = QStringLiteral("bench%1").arg(count);
    QString error;
    if (!Cluster().Execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + database, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    TeamStore owner(Cluster().Settings(Cluster().Superuser(), database));
    owner.Migrate();
    owner.AddAdministrator(QStringLiteral("alice"), QString());
    if (!Cluster().Execute(
            database,
            QStringLiteral("INSERT INTO ban (id, nickname, address, steam_id, match, starts_at, minutes, "
                           "ends_at, reasons, comment, deleted) SELECT gen_random_uuid(), 'player' || "
                           "i, '10.' || (i / 65536) % 256 || '.' || (i / 256) % 256 || '.' || i % 256, "
                           "'', '', to_timestamp(1765000000 + i * 60), 4320, to_timestamp(1765000000 + "
                           "i * 60 + 259200), i % 128, 'bench', false FROM generate_series(1, %1) AS i")
                .arg(count),
            error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    made[count] = database;
    return database;
}

std::unique_ptr<QTemporaryDir> FolderFor(const QString& database) {
    auto dir = std::make_unique<QTemporaryDir>();
    QFile settings(dir->filePath(BanStore::SettingsName));
    settings.open(QIODevice::WriteOnly);
    settings.write(
        QStringLiteral("[SharedStore]\r\nHost=%1\r\nPort=%2\r\nDatabase=%3\r\nUser=alice\r\nSslMode=disable\r\n")
            .arg(Cluster().SocketDir())
            .arg(Cluster().Port())
            .arg(database)
            .toUtf8());
    return dir;
}

// The durable write of the folder's ban file as it stands: the floor of every sync that writes it.
double FloorSeconds(const QTemporaryDir& dir) {
    QFile written(dir.filePath(BanStore::BanListName));
    written.open(QIODevice::ReadOnly);
    const QByteArray bytes = written.readAll();
    ::sync();
    const auto started = std::chrono::steady_clock::now();
    WriteDurably(QFile::encodeName(dir.filePath(QStringLiteral("floor.tmp"))), bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void Check(benchmark::State& state, const FolderSyncResult& result, int received, int sent) {
    if (!result.reached || result.received < received || result.sent != sent || result.waiting != 0) {
        state.SkipWithError(
            qPrintable(QStringLiteral("the sync went wrong: reached=%1 received=%2 sent=%3 waiting=%4 %5")
                           .arg(result.reached)
                           .arg(result.received)
                           .arg(result.sent)
                           .arg(result.waiting)
                           .arg(result.error)));
    }
}

// Every ban of a store of N into an empty folder: the first sync of a new administrator.
void BM_TeamPullIntoEmptyFolder(benchmark::State& state) {
    const int count = int(state.range(0));
    const QString database = StoreOf(count);
    double syncSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<QTemporaryDir> dir = FolderFor(database);
        ::sync();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const FolderSyncResult result = SyncFolder(dir->path(), QString(), 5);
        syncSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        Check(state, result, count, 0);
        floorSeconds += FloorSeconds(*dir);
        state.ResumeTiming();
    }
    state.counters["floor_ms"] = floorSeconds * 1e3 / double(state.iterations());
    state.counters["x_write_floor"] = syncSeconds / floorSeconds;
}

// 1,000 bans of a folder holding all N of the store changed, then synced: the sync an administrator's minute makes
// after a busy evening.
void BM_TeamSyncThousandChanged(benchmark::State& state) {
    const int count = int(state.range(0));
    const int changed = std::min(ChangedBans, count);
    const std::unique_ptr<QTemporaryDir> dir = FolderFor(StoreOf(count));
    Check(state, SyncFolder(dir->path(), QString(), 5), count, 0);
    BanStore folder(dir->path());
    double syncSeconds = 0;
    double floorSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folder.Refresh();
        std::vector<RecordEdit> edits;
        for (int number = 1; number <= changed; ++number) {
            RecordEdit edit;
            edit.number = number;
            edit.texts = {{BanField::BanComment, QStringLiteral("seen again, round %1").arg(round)}};
            edits.push_back(edit);
        }
        folder.EditRecords(edits);
        ++round;
        ::sync();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const FolderSyncResult result = SyncFolder(dir->path(), QString(), 5);
        syncSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        Check(state, result, 0, changed);
        floorSeconds += FloorSeconds(*dir);
        state.ResumeTiming();
    }
    state.counters["changed"] = changed;
    state.counters["floor_ms"] = floorSeconds * 1e3 / double(state.iterations());
    state.counters["x_write_floor"] = syncSeconds / floorSeconds;
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_TeamPullIntoEmptyFolder)->Apply(Sizes);
BENCHMARK(BM_TeamSyncThousandChanged)->Apply(Sizes);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
