#include "banrecords.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/nabrixerror.h"
#include "fakeserver.h"
#include "server/liveserver.h"
#include "server/rcon.h"

#include <QEventLoop>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

namespace {

const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0, 30));

// Runs the program with the given environment and keeps the event loop turning, so the fake server answers.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
Run RunProgram(const QStringList& arguments, const QString& password) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("NABRIX_RCON_PASSWORD"));
    if (!password.isNull()) {
        environment.insert(QStringLiteral("NABRIX_RCON_PASSWORD"), password);
    }
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(NABRIX_PROGRAM), arguments);
    loop.exec();
    Run run;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

Q_DECLARE_METATYPE(ListIpEngine)

class TestRcon final : public QObject {
    Q_OBJECT

private slots:
    void statusLinesGiveThePlayers();
    void serverAddressReads_data();
    void serverAddressReads();
    void playersAreListedAndMarked();
    void longAndSplitAnswersJoin();
    void wrongPasswordIsTriedOnce();
    void silenceEndsWithATimeOut();
    void refusedPortIsReported();
    void banCommandsComeFromParsedValues_data();
    void banCommandsComeFromParsedValues();
    void pushSendsOneAddipPerRunningBanThenWriteip();
    void commandLine();
};

void TestRcon::statusLinesGiveThePlayers() {
    const std::vector<Player> players = ParseStatus(StatusAnswer);
    QCOMPARE(players.size(), std::size_t(4));
    QCOMPARE(players[0].name, QStringLiteral("NewName"));
    QCOMPARE(players[0].userid, 12);
    QCOMPARE(players[0].uniqueId, QStringLiteral("STEAM_0:1:12345"));
    QCOMPARE(players[0].address, QStringLiteral("10.0.0.5:27005"));
    QVERIFY(players[0].ip.has_value());
    QCOMPARE(players[1].name, QStringLiteral("say \"hi\""));
    QCOMPARE(players[1].slot, 2);
    QCOMPARE(players[3].address, QString());
    QVERIFY(!players[3].ip);
}

void TestRcon::serverAddressReads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // null: refused
    QTest::addColumn<int>("port");
    QTest::newRow("host") << "127.0.0.1"
                          << "127.0.0.1" << 27015;
    QTest::newRow("host and port") << "cs.example.org:27016"
                                   << "cs.example.org" << 27016;
    QTest::newRow("IPv6") << "[::1]:27017"
                          << "::1" << 27017;
    QTest::newRow("empty port") << "host:" << QString() << 0;
    QTest::newRow("port over 65535") << "host:70000" << QString() << 0;
    QTest::newRow("port 0") << "host:0" << QString() << 0;
    QTest::newRow("blank") << "a b" << QString() << 0;
    QTest::newRow("empty") << "" << QString() << 0;
}

void TestRcon::serverAddressReads() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<ServerAddress> address = ParseServerAddress(text);
    QCOMPARE(address.has_value(), !host.isNull());
    if (address) {
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
    }
}

void TestRcon::playersAreListedAndMarked() {
    FakeServer server;
    server.answers.insert(QStringLiteral("status"), StatusAnswer);
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("Cheater"), QStringLiteral("10.0.0.5"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("Cheater"), QStringLiteral("10.0.0.5"), DurationChoice::OneWeek,
                           Now.addYears(-1))); // run out, still counted
    store.AppendRecord(Ban(SubnetMarker, QStringLiteral("192.168.1.0"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("Clean"), QStringLiteral("1.1.1.1"), DurationChoice::OneWeek,
                           Now.addYears(-1))); // the same nickname, long over

    const QStringList answers =
        RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"), {QStringLiteral("status")});
    QCOMPARE(server.ran, QStringList{QStringLiteral("status")});
    store.Refresh();
    const BanMatcher matcher(store, Now);
    const std::vector<Player> players = ParseStatus(answers.constFirst());
    QCOMPARE(players.size(), std::size_t(4));
    const PlayerBans back = matcher.Match(players[0]);
    QVERIFY(back.banned);
    QCOMPARE(back.bannedAs, QStringLiteral("Cheater"));
    QCOMPARE(back.count, 2);
    const PlayerBans subnet = matcher.Match(players[1]);
    QVERIFY(subnet.banned);
    QCOMPARE(subnet.bannedAs, QStringLiteral("192.168.1.0 (subnet)"));
    QCOMPARE(subnet.count, 1);
    const PlayerBans clean = matcher.Match(players[2]);
    QVERIFY(!clean.banned);
    QCOMPARE(clean.count, 1); // banned once before under this nickname
    QVERIFY(!matcher.Match(players[3]).banned);
}

void TestRcon::longAndSplitAnswersJoin() {
    QString longAnswer;
    for (int i = 0; i < 200; ++i) {
        longAnswer += QStringLiteral("%1.%2.3.4 : permanent\n").arg(i / 100 + 1).arg(i % 100 + 1);
    }
    QVERIFY(longAnswer.size() > 3000);
    for (FakeServer::Mode mode : {FakeServer::Mode::Normal, FakeServer::Mode::SplitPackets}) {
        FakeServer server(mode);
        server.answers.insert(QStringLiteral("listip"), longAnswer);
        server.answers.insert(QStringLiteral("writeip"), QString());
        const QStringList answers = RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"),
                                            {QStringLiteral("listip"), QStringLiteral("writeip")});
        QCOMPARE(answers, (QStringList{longAnswer, QString()}));
    }
}

void TestRcon::wrongPasswordIsTriedOnce() {
    FakeServer server;
    QString message;
    try {
        RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("hunter2"),
                {QStringLiteral("status"), QStringLiteral("status")});
    } catch (const NabrixError& error) {
        message = error.message();
    }
    QVERIFY2(message.contains(QStringLiteral("bad rcon password")), qPrintable(message));
    QVERIFY(!message.contains(QStringLiteral("hunter2")));
    QTest::qWait(300); // nothing more arrives later either
    QCOMPARE(server.rconPackets, 1);
    QVERIFY(server.ran.isEmpty());
}

void TestRcon::silenceEndsWithATimeOut() {
    FakeServer server(FakeServer::Mode::Silent);
    RconClient client(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"));
    client.setTimeouts(300, 50);
    QSignalSpy failed(&client, &RconClient::failed);
    QSignalSpy finished(&client, &RconClient::finished);
    client.Run({QStringLiteral("status")});
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.constFirst().at(0).value<RconClient::Failure>(), RconClient::Failure::NoAnswer);
    QVERIFY(failed.constFirst().at(1).toString().contains(QStringLiteral("did not answer")));
    QCOMPARE(finished.size(), 0);
}

void TestRcon::refusedPortIsReported() {
    quint16 port = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    } // closed: nothing listens there now
    RconClient client(QHostAddress::LocalHost, port, QStringLiteral("secret"));
    client.setTimeouts(1000, 50);
    QSignalSpy failed(&client, &RconClient::failed);
    client.Run({QStringLiteral("status")});
    QVERIFY(failed.wait(5000));
    const auto failure = failed.constFirst().at(0).value<RconClient::Failure>();
    // Linux reports the closed port back; a host that drops the packet instead ends in the time-out.
    QVERIFY(failure == RconClient::Failure::Refused || failure == RconClient::Failure::NoAnswer);
}

void TestRcon::banCommandsComeFromParsedValues_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<ListIpEngine>("engine");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("serverBan");
    QTest::newRow("permanent") << "1.2.3.4:27005" << 0 << ListIpEngine::Original
                               << QStringList{"addip 0 1.2.3.4", "writeip", "kick #12"} << true;
    QTest::newRow("temporary") << "1.2.3.4" << 120 << ListIpEngine::Rehlds
                               << QStringList{"addip 120 1.2.3.4", "writeip", "kick #12"} << true;
    QTest::newRow("ending in 0 on ReHLDS")
        << "1.2.3.0" << 0 << ListIpEngine::Rehlds << QStringList{"addip 0 1.2.3.0/32", "writeip", "kick #12"} << true;
    QTest::newRow("inner 0 on the original engine")
        << "10.0.0.5" << 0 << ListIpEngine::Original << QStringList{"kick #12"} << false;
}

void TestRcon::banCommandsComeFromParsedValues() {
    QFETCH(QString, address);
    QFETCH(int, minutes);
    QFETCH(ListIpEngine, engine);
    QFETCH(QStringList, commands);
    QFETCH(bool, serverBan);
    QString why;
    QCOMPARE(ServerBanCommands(*ReadIpv4(address), minutes, 12, engine, why), commands);
    QCOMPARE(why.isEmpty(), serverBan);
}

void TestRcon::pushSendsOneAddipPerRunningBanThenWriteip() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("a;quit"), QStringLiteral("1.2.3.4"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("b"), QStringLiteral("3.3.3.3"), DurationChoice::TwoHours, Now));
    store.AppendRecord(Ban(QStringLiteral("c"), QStringLiteral("10.0.0.5"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(SubnetMarker, QStringLiteral("192.168.0.0"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("d"), QStringLiteral("4.4.4.4"), DurationChoice::OneWeek, Now.addYears(-1)));
    store.Refresh();
    const PushPlan plan = BuildPush(store, Now.addSecs(30 * 60), ListIpEngine::Original);
    QCOMPARE(plan.commands, (QStringList{"addip 0 1.2.3.4", "addip 90 3.3.3.3", "addip 0 192.168.0.0", "writeip"}));
    QCOMPARE(plan.sent, 3);
    QCOMPARE(plan.leftOut.size(), std::size_t(1));
    QCOMPARE(plan.leftOut[0].ip, QStringLiteral("10.0.0.5"));

    FakeServer server;
    server.answers.insert(QStringLiteral("listip"), QStringLiteral("IP filter list:\n  1.  2.  3.  4 : permanent\n"
                                                                   "192.168.  0.  0 : permanent\n"));
    QStringList commands = plan.commands;
    commands.append(ListIpCommand(ListIpEngine::Original));
    const QStringList answers = RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"), commands);
    QCOMPARE(server.ran, commands);
    QCOMPARE(MissingAfterPush(plan, answers.constLast()), QStringList{QStringLiteral("3.3.3.3")});
}

void TestRcon::commandLine() {
    FakeServer server;
    server.answers.insert(QStringLiteral("status"), StatusAnswer);
    server.answers.insert(QStringLiteral("listip all"), QStringLiteral("1.2.3.0/32         : permanent\n"));
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        store.AppendRecord(Ban(QStringLiteral("Cheater"), QStringLiteral("10.0.0.5"), DurationChoice::Permanent,
                               QDateTime::currentDateTime()));
        store.AppendRecord(Ban(QStringLiteral("x"), QStringLiteral("1.2.3.0"), DurationChoice::Permanent,
                               QDateTime::currentDateTime()));
    }
    const QString where = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const Run players = RunProgram({"--data-dir", dir.path(), "--server", where, "--players"}, "secret");
    QVERIFY2(players.exitCode == 0, players.err.constData());
    QCOMPARE(players.out, QByteArray("banned\tNewName\t12\t10.0.0.5:27005\tSTEAM_0:1:12345\n"
                                     "-\tsay \"hi\"\t13\t192.168.1.77:27005\tSTEAM_0:0:7\n"
                                     "-\tClean\t14\t8.8.8.8:27005\tSTEAM_0:0:8\n"
                                     "-\tBot\t15\t\tBOT\n"));

    const QString passwordFile = dir.filePath(QStringLiteral("rcon.txt"));
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("secret\nsecond line\n");
    }
    server.ran.clear();
    const Run push = RunProgram({"--data-dir", dir.path(), "--server", where, "--push-bans", "--listip-engine",
                                 "rehlds", "--rcon-password-file", passwordFile},
                                QString());
    QCOMPARE(push.exitCode, 0);
    QCOMPARE(server.ran, (QStringList{"addip 0 10.0.0.5", "addip 0 1.2.3.0/32", "writeip", "listip all"}));
    QCOMPARE(push.out, QByteArray("2 bans sent\nthe server lacks 10.0.0.5\n"));

    server.rconPackets = 0;
    const Run wrong = RunProgram({"--data-dir", dir.path(), "--server", where, "--players"}, "hunter2");
    QCOMPARE(wrong.exitCode, 1);
    QCOMPARE(wrong.out, QByteArray());
    QVERIFY2(wrong.err.contains("bad rcon password"), wrong.err.constData());
    QVERIFY(!wrong.err.contains("hunter2"));
    QCOMPARE(server.rconPackets, 1);

    QCOMPARE(RunProgram({"--data-dir", dir.path(), "--server", where, "--players"}, QString()).exitCode, 2);
    QCOMPARE(RunProgram({"--server", where}, "secret").exitCode, 2);
    QCOMPARE(RunProgram({"--players"}, "secret").exitCode, 2);
    QCOMPARE(RunProgram({"--server", "a b", "--players"}, "secret").exitCode, 2);
}

QTEST_GUILESS_MAIN(TestRcon)
#include "tst_rcon.moc"
