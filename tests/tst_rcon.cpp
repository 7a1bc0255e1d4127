/*
 * Checks the remote console layer apart from the window: reading status lines, server addresses
 * and challenge replies, packet size limits, RconClient against a FakeServer on localhost, the ban
 * commands built for the server, BanPush's plan and report, and the built program run as a child
 * process. RunRcon, Push and RunProgram each turn one asynchronous run into a plain call by
 * spinning a local event loop, which is also what lets the in-process FakeServer answer. Pacing
 * cases give client and server one JumpingClock, so both count query-limit windows on the same
 * time.
 */
#include "banrecords.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/nabrixerror.h"
#include "fakeserver.h"
#include "server/banpush.h"
#include "server/liveserver.h"
#include "server/querypacer.h"
#include "server/rcon.h"
#include "server/rconsession.h"

#include <QEventLoop>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Runs the commands and waits for the outcome on a local event loop. Returns the answers, or throws NabrixError with
// the failure's message.
QStringList RunRcon(const QHostAddress& host, quint16 port, const QString& password, const QStringList& commands,
                    const std::function<void(int done, int total)>& progress = {}) {
    // The client lives on this stack frame, so its signals can only be handled while loop.exec
    // below turns.
    RconClient client(host, port, password);
    QEventLoop loop;
    // Empty until finished arrives; an answer list that is itself empty still counts as success,
    // which a bare QStringList could not tell apart from a failure.
    std::optional<QStringList> answers;
    QString error;
    // Progress is passed on only when the caller gave a callback.
    QObject::connect(&client, &RconClient::progress, &loop, [&](int done, int total) {
        if (progress) {
            progress(done, total);
        }
    });
    QObject::connect(&client, &RconClient::finished, &loop, [&](const QStringList& got) {
        answers = got;
        loop.quit();
    });
    // The failure kind is dropped; callers see only the message, through NabrixError.
    QObject::connect(&client, &RconClient::failed, &loop, [&](RconClient::Failure, const QString& message) {
        error = message;
        loop.quit();
    });
    // Run is queued for the loop's first turn, so even a failure signalled from inside Run reaches
    // a running loop; a quit made before exec would not end the exec that follows.
    QTimer::singleShot(0, &client, [&] { client.Run(commands); });
    loop.exec();
    // No answers means the failed handler ended the loop.
    if (!answers) {
        throw NabrixError(error);
    }
    return *answers;
}

// The moment the bans of these cases start at; cases add to it or subtract from it to build
// running and run-out records.
const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0, 30));

// Runs the program with the given environment and keeps the event loop turning, so the fake server answers.
struct Run {
    // Stays -1, with out and err empty, when the program was killed after the 60-second guard, so
    // a hang shows as a wrong exit code.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Starts NABRIX_PROGRAM with these arguments and waits on an event loop, for at most 60 s, while
// the fake servers of the calling case answer it.
Run RunProgram(const QStringList& arguments, const QString& password) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The inherited variable is removed first, so the child sees a password only when one is
    // given; a null QString gives none, while an empty one would still be set.
    environment.remove(QStringLiteral("NABRIX_RCON_PASSWORD"));
    if (!password.isNull()) {
        environment.insert(QStringLiteral("NABRIX_RCON_PASSWORD"), password);
    }
    // The child runs in the C locale.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Guard: the loop quits after 60000 ms even if the program never finishes.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(NABRIX_PROGRAM), arguments);
    loop.exec();
    Run run;
    // Still running after the guard: killed, waited for, and reported with the defaults.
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

// These enums are data columns in the cases below, which QTest::addColumn and QFETCH need
// registered.
Q_DECLARE_METATYPE(ListIpEngine)
Q_DECLARE_METATYPE(FakeServer::Engine)
Q_DECLARE_METATYPE(FakeServer::Mode)

class TestRcon final : public QObject {
    Q_OBJECT

private slots:
    void statusLinesGiveThePlayers();
    void serverAddressReads_data();
    void serverAddressReads();
    void challengeNumberIsReadAsTheEngineSendsIt_data();
    void challengeNumberIsReadAsTheEngineSendsIt();
    void playersAreListedAndMarked();
    void playersAreMarkedByTheirAccount_data();
    void playersAreMarkedByTheirAccount();
    void longAndSplitAnswersJoin_data();
    void longAndSplitAnswersJoin();
    void onePacketRunsOneCommand();
    void wrongPasswordIsTriedOnce();
    void staleChallengeIsRenewedOnce_data();
    void staleChallengeIsRenewedOnce();
    void silenceEndsWithATimeOut();
    void closedPortIsReportedAtOnce();
    void hostileServerIsCutOff_data();
    void hostileServerIsCutOff();
    void bannedSenderIsStoppedAtOnce();
    void pacingKeepsUnderTheQueryLimit();
    void banCommandsComeFromParsedValues_data();
    void banCommandsComeFromParsedValues();
    void idBansAreSentFromTheParsedAccount_data();
    void idBansAreSentFromTheParsedAccount();
    void pushSendsOnlyWhatTheServerLacks();
    void pushSendsTheAccountsTheServerLacksAfterReadingListid();
    void pushOfAThousandBansDropsNothing();
    void pushStopsWhenTheServerRefusesThisComputer();
    void commandLine();
    void commandLineRefusesMistakes_data();
    void commandLineRefusesMistakes();
    void serverNamesResolveToIpv4();
    void noCoreFileWhileAPasswordIsHeld();
    void passwordFile_data();
    void passwordFile();
};

void TestRcon::statusLinesGiveThePlayers() {
    int unreadable = -1;
    const QString answer =
        StatusAnswer + QStringLiteral("# 6 \"Cut\n" // a name cut by a line break
                                      "name\" 17 STEAM_0:0:9 0 00:01 5 0 1.1.1.1:27005\n"
                                      "# 7 \"Huge\" 99999999999 STEAM_0:0:1 0 00:01 5 0 2.2.2.2:1\n");
    const std::vector<Player> players = ParseStatus(answer, &unreadable);
    QCOMPARE(players.size(), std::size_t(5));
    QCOMPARE(unreadable, 2); // counted, not dropped unsaid
    QCOMPARE(players[0].name, QStringLiteral("NewName"));
    QCOMPARE(players[0].userid, 12);
    QCOMPARE(players[0].uniqueId, QStringLiteral("STEAM_0:1:12345"));
    QCOMPARE(players[0].address, QStringLiteral("10.0.0.5:27005"));
    QCOMPARE(players[0].BanAddress(), QStringLiteral("10.0.0.5"));
    QCOMPARE(players[1].name, QStringLiteral("say \"hi\""));
    QCOMPARE(players[1].slot, 2);
    // The bot shows no address and has no parsed IP.
    QCOMPARE(players[3].address, QString());
    QVERIFY(!players[3].ip);
    // The proxy's line has its slots and delay where a player's frags stand.
    QCOMPARE(players[4].name, QStringLiteral("HLTV Proxy"));
    QVERIFY(players[4].hltv);
    QCOMPARE(players[4].address, QStringLiteral("10.9.9.9:27020"));
    QVERIFY(!players[0].hltv);

    // Whatever could steer a terminal shows as '?'.
    QCOMPARE(TerminalText(QStringLiteral("a\tb\u009Bc\u009Dd\u2028e\u202Ef\u0007g\u00E9")),
             QStringLiteral("a?b?c?d?e?f?g\u00E9"));
}

// A null host marks text that must be refused, and the port is then unused. Without a port 27015
// is taken; IPv6 needs brackets, and a port must be plain digits from 1 to 65535, so "+27015", 0
// and 70000 are refused.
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
    QTest::newRow("port with a sign") << "host:+27015" << QString() << 0;
    QTest::newRow("blank") << "a b" << QString() << 0;
    QTest::newRow("empty") << "" << QString() << 0;
    QTest::newRow("octet over 255") << "999.1.1.1" << QString() << 0;
    QTest::newRow("five parts") << "1.2.3.4.5" << QString() << 0;
    QTest::newRow("three parts") << "1.2.3" << QString() << 0;
    QTest::newRow("two colons") << "a:b:c" << QString() << 0;
    QTest::newRow("URL") << "http://cs.example.org" << QString() << 0;
    QTest::newRow("dash") << "-" << QString() << 0;
    QTest::newRow("control character") << "cs\x01.org" << QString() << 0;
    QTest::newRow("bare IPv6") << "::1" << QString() << 0;
    QTest::newRow("not IPv6 in brackets") << "[cs.org]:1" << QString() << 0;
}

void TestRcon::serverAddressReads() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<ServerAddress> address = ParseServerAddress(text);
    // Refused rows must give nullopt and accepted ones a value.
    QCOMPARE(address.has_value(), !host.isNull());
    if (address) {
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
    }
}

// The number is the run of decimal digits after "challenge rcon "; reading stops at the first
// other byte, a newline, NUL or ';', so nothing after the digits is part of it. A sign, no digits,
// another reply, or a value above 4294967295, the largest 32-bit unsigned, gives an empty result.
void TestRcon::challengeNumberIsReadAsTheEngineSendsIt_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("number"); // empty: refused
    QTest::newRow("with its NUL") << QByteArray("challenge rcon 1234567\n\0", 23) << QByteArray("1234567");
    QTest::newRow("more bytes after") << QByteArray("challenge rcon 42\n\0\xFF junk", 26) << QByteArray("42");
    QTest::newRow("a command after the number") << QByteArray("challenge rcon 1;quit\"") << QByteArray("1");
    QTest::newRow("no number") << QByteArray("challenge rcon abc\n") << QByteArray();
    QTest::newRow("a sign") << QByteArray("challenge rcon -5\n") << QByteArray();
    QTest::newRow("over 32 bits") << QByteArray("challenge rcon 4294967296\n") << QByteArray();
    QTest::newRow("largest") << QByteArray("challenge rcon 4294967295") << QByteArray("4294967295");
    QTest::newRow("other reply") << QByteArray("challenge steam 1\n") << QByteArray();
}

void TestRcon::challengeNumberIsReadAsTheEngineSendsIt() {
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, number);
    QCOMPARE(RconClient::ChallengeNumber(reply), number);
}

// BanMatcher, built over the store at Now, marks a player by address or by subnet, and counts
// earlier bans matched by address or by nickname.
void TestRcon::playersAreListedAndMarked() {
    FakeServer server;
    server.answers.insert(QStringLiteral("status"), StatusAnswer);
    server.challengeTail = "\x01\x02"; // bytes after the NUL are not part of the challenge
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
    QCOMPARE(players.size(), std::size_t(5));
    const PlayerBans back = matcher.Match(players[0]);
    QVERIFY(back.banned);
    QCOMPARE(back.bannedAs, QStringLiteral("Cheater"));
    QCOMPARE(back.count, 1); // the run-out one: the running one is the present ban
    const PlayerBans subnet = matcher.Match(players[1]);
    QVERIFY(subnet.banned);
    QCOMPARE(subnet.bannedAs, QStringLiteral("192.168.1.0 (subnet)"));
    QCOMPARE(subnet.count, 0);
    const PlayerBans clean = matcher.Match(players[2]);
    QVERIFY(!clean.banned);
    QCOMPARE(clean.count, 1); // banned once before under this nickname
    // The bot, with no address, matches nothing.
    QVERIFY(!matcher.Match(players[3]).banned);
}

// Each row stores one account ban as the entry dialog would and shows one id in status. The first
// digit, 0, 1 or 3 in these rows, does not change the account, but the middle digit does, and so
// does the VALVE_ kind; STEAM_ID_LAN matches nothing. A run-out ban is counted, not marked, and a
// ban with a stamp written into BanSteamIdAt neither marks nor counts.
void TestRcon::playersAreMarkedByTheirAccount_data() {
    QTest::addColumn<QString>("shown"); // the unique id in the status line
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("stamp"); // "" for the stamp of the record's start
    QTest::addColumn<bool>("banned");
    QTest::addColumn<int>("count");
    QTest::newRow("a client module's prefix") << "STEAM_3:0:777"
                                              << "STEAM_0:0:777" << true << "" << true << 0;
    QTest::newRow("instance 1") << "STEAM_1:0:777"
                                << "STEAM_0:0:777" << true << "" << true << 0;
    QTest::newRow("stored as typed, 64-bit") << "STEAM_0:0:777"
                                             << "76561197960267282" << true << "" << true << 0;
    QTest::newRow("the neighbour account") << "STEAM_3:1:777"
                                           << "STEAM_0:0:777" << true << "" << false << 0;
    QTest::newRow("the other kind") << "VALVE_0:0:777"
                                    << "STEAM_0:0:777" << true << "" << false << 0;
    QTest::newRow("a LAN player") << "STEAM_ID_LAN"
                                  << "STEAM_0:0:777" << true << "" << false << 0;
    QTest::newRow("run out: counted, not marked") << "STEAM_3:0:777"
                                                  << "STEAM_0:0:777" << false << "" << false << 1;
    QTest::newRow("a stranger's id under a reused number") << "STEAM_3:0:777"
                                                           << "STEAM_0:0:777" << true << "1/1/2001@00:00" << false << 0;
}

void TestRcon::playersAreMarkedByTheirAccount() {
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    QFETCH(bool, running);
    QFETCH(QString, stamp);
    QFETCH(bool, banned);
    QFETCH(int, count);
    FakeServer server;
    server.answers.insert(QStringLiteral("status"),
                          QStringLiteral("#      name userid uniqueid frag time ping loss adr\n"
                                         "# 1 \"Emu\" 20 %1 0 01:00 50 0 5.6.7.8:27005\n1 users\n")
                              .arg(shown));
    QTemporaryDir dir;
    BanStore store(dir.path());
    // Stored the way the entry dialog stores what was typed: read, then written as the engine writes it.
    const std::optional<SteamId> id = ReadSteamId(stored);
    QVERIFY(id);
    // Running rows are permanent from Now; run-out rows are a week long and began a year before
    // it.
    store.AppendRecord(IdBan(QStringLiteral("Vasya"), id->EngineText(), IdMatch::Id,
                             running ? DurationChoice::Permanent : DurationChoice::OneWeek,
                             running ? Now : Now.addYears(-1)));
    if (!stamp.isEmpty()) {
        // Record 1 is the only record here.
        store.WriteText(BanField::BanSteamIdAt, 1, stamp);
    }
    const QStringList answers =
        RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"), {QStringLiteral("status")});
    store.Refresh();
    const std::vector<Player> players = ParseStatus(answers.constFirst());
    QCOMPARE(players.size(), std::size_t(1));
    const PlayerBans bans = BanMatcher(store, Now).Match(players[0]);
    QCOMPARE(bans.banned, banned);
    QCOMPARE(bans.bannedAs, banned ? QStringLiteral("Vasya") : QString());
    QCOMPARE(bans.count, count);
}

void TestRcon::longAndSplitAnswersJoin_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("printed");
    QString lines;
    for (int i = 0; i < 200; ++i) {
        lines += QStringLiteral("%1.%2.3.4 : permanent\n").arg(i / 100 + 1).arg(i % 100 + 1);
    }
    // Many short lines flush as several full packets; one line that fills the buffer goes as a split packet.
    QTest::newRow("flushed packets") << "many" << lines;
    QTest::newRow("split packet") << "wide" << QString(1398, QLatin1Char('w')) + QLatin1Char('\n');
    QTest::newRow("split then more") << "both" << QString(1398, QLatin1Char('w')) + QLatin1Char('\n') + lines;
    // An answer with nothing printed comes back as an empty string in its place, not dropped.
    QTest::newRow("nothing printed") << "quiet" << QString();
}

void TestRcon::longAndSplitAnswersJoin() {
    QFETCH(QString, command);
    QFETCH(QString, printed);
    // Both engines must give the same joined answers; the answer to "after" shows that the client
    // found where the first answer ended.
    for (auto engine : {FakeServer::Engine::Original, FakeServer::Engine::Rehlds}) {
        FakeServer server(engine);
        server.answers.insert(command, printed);
        server.answers.insert(QStringLiteral("after"), QStringLiteral("done\n"));
        const QStringList answers = RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"),
                                            {command, QStringLiteral("after")});
        QCOMPARE(answers, (QStringList{printed, QStringLiteral("done\n")}));
    }
}

void TestRcon::onePacketRunsOneCommand() {
    FakeServer server;
    const QStringList answers =
        RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"), {QStringLiteral("echo a;quit")});
    QCOMPARE(server.ran, QStringList{QStringLiteral("echo a;quit")}); // one command, ';' and all
    QCOMPARE(answers.constFirst(), QStringLiteral("Unknown command \"echo\"\n"));
    // A packet the engine would drop unanswered (512 bytes after its header) is never sent, and the limit the window
    // and the command line check leaves room for the longest challenge.
    const QByteArray challenge("1234567");
    // The framing around the command, "rcon 1234567 \"secret\" " and the newline, is 5 + 7 + 1 + 8
    // + 1 + 1 = 23 bytes, so fits is PacketLimit - 23 characters of command.
    const int fits = RconClient::PacketLimit - int(QByteArray("rcon 1234567 \"secret\" \n").size());
    const QString longest(fits, QLatin1Char('x'));
    // Less its 4-byte header the packet is exactly PacketLimit; one character more and
    // CommandPacket returns an empty array instead of a packet.
    QCOMPARE(RconClient::CommandPacket(challenge, QStringLiteral("secret"), longest).size() - 4,
             RconClient::PacketLimit);
    QVERIFY(RconClient::CommandPacket(challenge, QStringLiteral("secret"), longest + QLatin1Char('x')).isEmpty());
    // CommandLimit allows for the longest challenge, ten digits against the seven above, so a
    // command of that length still packs with 4294967295.
    const QString allowed(RconClient::CommandLimit(QStringLiteral("secret")), QLatin1Char('x'));
    QVERIFY(!RconClient::CommandPacket("4294967295", QStringLiteral("secret"), allowed).isEmpty());
}

// A bad password ends the run after one packet although two commands were queued, and the message
// does not repeat the password.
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
    QCOMPARE(server.rconPackets, 1);
    QVERIFY(server.ran.isEmpty());
}

// packets counts the rcon packets the server saw: three when one renewal is enough (the first
// command, the second refused as stale, the second again with a new challenge), two when the
// renewal fails as well, ending in a failure that is not reported as a bad password.
void TestRcon::staleChallengeIsRenewedOnce_data() {
    QTest::addColumn<FakeServer::Engine>("engine");
    QTest::addColumn<bool>("always");
    QTest::addColumn<int>("packets");
    QTest::addColumn<QString>("message"); // empty: both commands ran
    QTest::newRow("ReHLDS, once") << FakeServer::Engine::Rehlds << false << 3 << QString();
    QTest::newRow("original, once") << FakeServer::Engine::Original << false << 3 << QString();
    QTest::newRow("ReHLDS, always") << FakeServer::Engine::Rehlds << true << 2 << "refused the challenge";
}

void TestRcon::staleChallengeIsRenewedOnce() {
    QFETCH(FakeServer::Engine, engine);
    QFETCH(bool, always);
    QFETCH(int, packets);
    QFETCH(QString, message);
    FakeServer server(engine);
    server.staleChallenges = always;
    // The server forgets the challenge after the first command (a restart, a full challenge table).
    server.onCommand = [&server](const QString&) { server.ForgetChallenges(); };
    QString error;
    try {
        RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"),
                {QStringLiteral("first"), QStringLiteral("second")});
    } catch (const NabrixError& e) {
        error = e.message();
    }
    QCOMPARE(server.rconPackets, packets);
    if (message.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(server.ran, (QStringList{"first", "second"}));
    } else {
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(!error.contains(QStringLiteral("bad rcon password")));
    }
}

// Short time-outs make NoAnswer arrive well inside the 5 s spy wait; finished must never fire.
void TestRcon::silenceEndsWithATimeOut() {
    FakeServer server(FakeServer::Engine::Rehlds, FakeServer::Mode::Silent);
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

void TestRcon::closedPortIsReportedAtOnce() {
    // Binding port 0 lets the system choose a free port; leaving the scope closes the socket, so
    // nothing is bound there when the client sends.
    quint16 port = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    } // closed: nothing listens there now
    RconClient client(QHostAddress::LocalHost, port, QStringLiteral("secret"));
    client.setTimeouts(60000, 50, 60000); // a time-out could not end this test in time
    QSignalSpy failed(&client, &RconClient::failed);
    client.Run({QStringLiteral("status")});
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.constFirst().at(0).value<RconClient::Failure>(), RconClient::Failure::Closed);
    QCOMPARE(failed.constFirst().at(1).toString(),
             QStringLiteral("Nothing listens at 127.0.0.1:%1: no game server answers on that port.").arg(port));
}

// With burst 1 and a 1000 ms total the client gives up on time, 1000 ms shown as "1 seconds"; with
// burst 100 and 60000 ms the 4 MB cap on one answer is reached first and reported as a bad answer;
// never-completed split parts end as NoAnswer.
void TestRcon::hostileServerIsCutOff_data() {
    QTest::addColumn<FakeServer::Mode>("mode");
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<RconClient::Failure>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("answer without end") << FakeServer::Mode::Flood << 1 << 1000 << RconClient::Failure::NoAnswer
                                        << "did not finish its answer within 1 seconds";
    QTest::newRow("answer without bound") << FakeServer::Mode::Flood << 100 << 60000 << RconClient::Failure::BadAnswer
                                          << "sent more than 4 MB for one answer";
    QTest::newRow("splits never completed")
        << FakeServer::Mode::SplitFlood << 1 << 1000 << RconClient::Failure::NoAnswer << "did not answer";
}

void TestRcon::hostileServerIsCutOff() {
    QFETCH(FakeServer::Mode, mode);
    QFETCH(int, burst);
    QFETCH(int, totalMs);
    QFETCH(RconClient::Failure, failure);
    QFETCH(QString, message);
    FakeServer server(FakeServer::Engine::Rehlds, mode);
    server.floodBurst = burst;
    RconClient client(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"));
    // The third time-out is the row's totalMs.
    client.setTimeouts(500, 250, totalMs);
    QSignalSpy failed(&client, &RconClient::failed);
    client.Run({QStringLiteral("status")});
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.constFirst().at(0).value<RconClient::Failure>(), failure);
    QVERIFY2(failed.constFirst().at(1).toString().contains(message), qPrintable(failed.constFirst().at(1).toString()));
}

void TestRcon::bannedSenderIsStoppedAtOnce() {
    for (auto engine : {FakeServer::Engine::Original, FakeServer::Engine::Rehlds}) {
        FakeServer server(engine);
        server.Run(QStringLiteral("addip 0 127.0.0.1"));
        RconClient client(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"));
        // With the long time-outs only the ban reply can end the wait within 5 s.
        client.setTimeouts(60000, 250, 60000);
        QSignalSpy failed(&client, &RconClient::failed);
        client.Run({QStringLiteral("status")});
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.constFirst().at(0).value<RconClient::Failure>(), RconClient::Failure::Banned);
        QVERIFY(failed.constFirst().at(1).toString().contains(QStringLiteral("You have been banned")));
        QCOMPARE(server.rconPackets, 0);
    }
}

void TestRcon::pacingKeepsUnderTheQueryLimit() {
    // The fake drops past 180 packets in its window, as the engine does: unpaced, a burst loses packets.
    {
        FakeServer server;
        QUdpSocket socket;
        // 200 challenge requests in one unpaced burst: 180 fit the fake's window and 20 are
        // dropped.
        for (int i = 0; i < 200; ++i) {
            socket.writeDatagram(QByteArray("\xFF\xFF\xFF\xFF"
                                            "challenge rcon\n"),
                                 QHostAddress::LocalHost, server.port());
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.dropped, 20, 5000);
    }
    // Paced, 400 commands all go through, over more than two windows of the jumping clock.
    JumpingClock clock;
    QueryPacer pacer;
    FakeServer server;
    // The server counts its windows on the clock the client paces by, so each jump of the clock
    // opens a new window for both.
    server.clock = &clock;
    const qint64 start = clock.NowMs();
    RconClient client(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"));
    client.setPacing(clock, pacer);
    QSignalSpy finished(&client, &RconClient::finished);
    QSignalSpy progress(&client, &RconClient::progress);
    // 400 commands, more than two windows' worth.
    client.Run(QStringList(400, QStringLiteral("quiet")));
    QVERIFY(finished.wait(30000));
    QCOMPARE(server.dropped, 0);
    QCOMPARE(server.ran.size(), 400);
    // progress fires once per finished command.
    QCOMPARE(progress.size(), 400);
    QVERIFY(clock.NowMs() - start >= 2 * QueryPacer::WindowMs);
    // The estimate replays the same pacing.
    QueryPacer fresh;
    // A full Budget fits in the first window with no wait, and one packet more costs one whole
    // WindowMs.
    QCOMPARE(fresh.EstimateMs(QueryPacer::Budget, 0), qint64(0));
    QCOMPARE(fresh.EstimateMs(QueryPacer::Budget + 1, 0), QueryPacer::WindowMs);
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
    // Every row's address must parse, as ReadIpv4's result is dereferenced; 12 is the userid
    // kicked. why stays empty exactly when a ban goes to the server.
    QCOMPARE(ServerBanCommands(*ReadIpv4(address), minutes, 12, engine, why), commands);
    QCOMPARE(why.isEmpty(), serverBan);
}

namespace {

// planned stays -1 unless BanPush emits planned; report is set only on finished, and error and
// culprit only on failure, where the guard also sets error.
struct PushOutcome {
    std::optional<PushReport> report;
    QString error;
    std::optional<BanPush::Culprit> culprit;
    int planned = -1;
};

// Runs one BanPush to its end on a local loop; a 60 s guard ends a push that never finishes with
// an error of its own.
PushOutcome Push(BanStore& store, FakeServer& server, JumpingClock& clock, QueryPacer& pacer, ListIpEngine engine) {
    BanPush push(store, Now, engine, QHostAddress::LocalHost, server.port(), QStringLiteral("secret"));
    // Pacing by the caller's JumpingClock and QueryPacer, which the caller's server also counts
    // on.
    push.setPacing(clock, pacer);
    // All three time-outs are below the guard's 60000 ms, so a stuck server ends the push through
    // BanPush first.
    push.setTimeouts(3000, 250, 15000);
    PushOutcome outcome;
    QEventLoop loop;
    QObject::connect(&push, &BanPush::planned, &loop, [&](int bans, qint64) { outcome.planned = bans; });
    QObject::connect(&push, &BanPush::finished, &loop, [&](const PushReport& report) {
        outcome.report = report;
        loop.quit();
    });
    QObject::connect(&push, &BanPush::failed, &loop, [&](int, const QString& message) {
        outcome.error = message;
        // culprit is read at the moment of failure, while push still exists.
        outcome.culprit = push.culprit();
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, [&] {
        outcome.error = QStringLiteral("the push did not end");
        loop.quit();
    });
    push.Start();
    loop.exec();
    return outcome;
}

} // namespace

// Each id is read and sent in the engine's text with 0 as its first digit: STEAM_1:0:7 becomes
// STEAM_0:0:7, and steam_3:0:777 becomes STEAM_0:0:777. Permanent bans are followed by writeid,
// the 120-minute one is not, and listid shows it as 120.000 min.
void TestRcon::idBansAreSentFromTheParsedAccount_data() {
    QTest::addColumn<QString>("shown"); // as status showed the player's id
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("listed");
    QTest::newRow("permanent") << "STEAM_0:1:12345" << 0
                               << QStringList{"banid 0 STEAM_0:1:12345", "writeid", "kick #12"}
                               << "1 STEAM_0:1:12345 : permanent";
    QTest::newRow("temporary: not written to banned.cfg")
        << "STEAM_1:0:7" << 120 << QStringList{"banid 120 STEAM_0:0:7", "kick #12"} << "1 STEAM_0:0:7 : 120.000 min";
    QTest::newRow("a client module's prefix")
        << "steam_3:0:777" << 0 << QStringList{"banid 0 STEAM_0:0:777", "writeid", "kick #12"}
        << "1 STEAM_0:0:777 : permanent";
}

void TestRcon::idBansAreSentFromTheParsedAccount() {
    QFETCH(QString, shown);
    QFETCH(int, minutes);
    QFETCH(QStringList, commands);
    QFETCH(QString, listed);
    const std::optional<SteamId> id = ReadSteamId(shown);
    QVERIFY(id);
    QCOMPARE(ServerIdBanCommands(*id, minutes, 12), commands);
    FakeServer server;
    QStringList run = commands;
    run.append(QStringLiteral("listid"));
    // The fake runs the commands and then a listid, whose answer must list the account.
    const QStringList answers = RunRcon(QHostAddress::LocalHost, server.port(), QStringLiteral("secret"), run);
    QCOMPARE(server.ran, run);
    QVERIFY2(answers.constLast().contains(listed), qPrintable(answers.constLast()));
    const QHash<QString, double> held = ParseListIdAnswer(answers.constLast());
    QCOMPARE(held.size(), 1);
    // held maps the engine text to the minutes left, 0 for a permanent ban.
    QCOMPARE(held.value(id->EngineText(), -1), double(minutes));
    // writtenIds is what writeid saved: only the permanent ban, as "banid 0.0" and the id.
    QCOMPARE(server.writtenIds, minutes == 0 ? "banid 0.0 " + id->EngineText().toLatin1() + '\n' : QByteArray());
}

void TestRcon::pushSendsOnlyWhatTheServerLacks() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    // Bans start 30 minutes before Now, so a two-hour ban has 120 - 30 = 90 minutes left.
    const QDateTime started = Now.addSecs(-30 * 60);
    store.AppendRecord(Ban(QStringLiteral("new"), QStringLiteral("1.1.1.1"), DurationChoice::Permanent, started));
    store.AppendRecord(Ban(QStringLiteral("held"), QStringLiteral("2.2.2.2"), DurationChoice::Permanent, started));
    store.AppendRecord(Ban(QStringLiteral("longer"), QStringLiteral("3.3.3.3"), DurationChoice::TwoHours, started));
    store.AppendRecord(Ban(QStringLiteral("kept"), QStringLiteral("4.4.4.4"), DurationChoice::TwoHours, started));
    // Two running bans of one filter: the permanent one wins, and one addip goes.
    store.AppendRecord(Ban(QStringLiteral("twice"), QStringLiteral("5.5.5.5"), DurationChoice::TwoHours, started));
    store.AppendRecord(Ban(QStringLiteral("twice"), QStringLiteral("5.5.5.5"), DurationChoice::Permanent, started));
    store.AppendRecord(Ban(SubnetMarker, QStringLiteral("127.0.0.0"), DurationChoice::Permanent, started));
    store.AppendRecord(
        Ban(QStringLiteral("over"), QStringLiteral("6.6.6.6"), DurationChoice::OneWeek, Now.addYears(-1)));
    store.Refresh();

    FakeServer server(FakeServer::Engine::Rehlds);
    server.Run(QStringLiteral("addip 0 2.2.2.2"));
    server.Run(QStringLiteral("addip 30 3.3.3.3")); // shorter than the 90 minutes left here
    server.Run(QStringLiteral("addip 0 4.4.4.4"));  // permanent there: a temporary one never replaces it
    JumpingClock clock;
    QueryPacer pacer;
    server.clock = &clock;
    const PushOutcome outcome = Push(store, server, clock, pacer, ListIpEngine::Rehlds);
    QVERIFY2(outcome.report, qPrintable(outcome.error));
    QCOMPARE(outcome.planned, 3);
    // The push reads both lists, sends, writes, and reads both lists again to check.
    QCOMPARE(server.ran, (QStringList{"listip all", "listid", "addip 0 1.1.1.1", "addip 90 3.3.3.3", "addip 0 5.5.5.5",
                                      "writeip", "listip all", "listid"}));
    const PushReport& report = *outcome.report;
    QCOMPARE(report.plan.held, 2);
    QCOMPARE(report.missing, QStringList());
    QCOMPARE(report.plan.leftOut.size(), std::size_t(1));
    // The subnet is left out because it covers the address this computer reaches the server from.
    QVERIFY2(report.plan.leftOut[0].reason.contains(QStringLiteral("127.0.0.0/8, the address this computer reaches")),
             qPrintable(report.plan.leftOut[0].reason));
    QCOMPARE(server.written, QByteArray("addip 0 2.2.2.2\naddip 0 4.4.4.4\naddip 0 1.1.1.1\naddip 0 5.5.5.5\n"));
    // The subnet is the seventh record appended, hence "ban 7".
    QVERIFY(report.Text().startsWith(QStringLiteral("3 bans sent, 2 held by the server already\nleft out: ban 7")));
}

void TestRcon::pushSendsTheAccountsTheServerLacksAfterReadingListid() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    const QDateTime started = Now.addSecs(-30 * 60);
    store.AppendRecords({
        IdBan(QStringLiteral("new"), QStringLiteral("STEAM_0:0:777"), IdMatch::Id, DurationChoice::Permanent, started),
        IdBan(QStringLiteral("held"), QStringLiteral("STEAM_0:1:5"), IdMatch::Both, DurationChoice::Permanent, started,
              QStringLiteral("2.2.2.2")),
        IdBan(QStringLiteral("longer"), QStringLiteral("STEAM_0:0:8"), IdMatch::Id, DurationChoice::TwoHours, started),
        IdBan(QStringLiteral("address only"), QStringLiteral("STEAM_0:0:9"), IdMatch::Ip, DurationChoice::Permanent,
              started, QStringLiteral("3.3.3.3")),
        IdBan(QStringLiteral("over"), QStringLiteral("STEAM_0:0:10"), IdMatch::Id, DurationChoice::OneWeek,
              Now.addYears(-1)),
    });
    store.Refresh();

    FakeServer server(FakeServer::Engine::Rehlds);
    server.Run(QStringLiteral("addip 0 2.2.2.2"));
    server.Run(QStringLiteral("addip 0 3.3.3.3"));
    // The same account as the held record's STEAM_0:1:5, under another first digit.
    server.Run(QStringLiteral("banid 0 STEAM_1:1:5"));
    server.Run(QStringLiteral("banid 30 STEAM_0:0:8")); // shorter than the 90 minutes left here
    JumpingClock clock;
    QueryPacer pacer;
    server.clock = &clock;
    const PushOutcome outcome = Push(store, server, clock, pacer, ListIpEngine::Rehlds);
    QVERIFY2(outcome.report, qPrintable(outcome.error));
    QCOMPARE(outcome.planned, 2);
    QCOMPARE(server.ran, (QStringList{"listip all", "listid", "banid 0 STEAM_0:0:777", "banid 90 STEAM_0:0:8",
                                      "writeip", "writeid", "listip all", "listid"}));
    const PushReport& report = *outcome.report;
    QCOMPARE(report.plan.held, 3); // two addresses, one account
    QCOMPARE(report.missing, QStringList());
    // writeid saved the permanent accounts: the held one in the engine's text, then 777; banid 90
    // is not written.
    QCOMPARE(server.writtenIds, QByteArray("banid 0.0 STEAM_0:1:5\nbanid 0.0 STEAM_0:0:777\n"));
    QVERIFY(report.Text().startsWith(QStringLiteral("2 bans sent, 3 held by the server already")));

    // An account the server's listid lacks afterwards is named.
    const QStringList missing = MissingAfterPush(report.plan, QString(),
                                                 QStringLiteral("UserID filter list: 1 entries\n"
                                                                "1 STEAM_0:0:8 : 90.000 min\n"));
    QCOMPARE(missing, QStringList{QStringLiteral("STEAM_0:0:777")});
}

void TestRcon::pushOfAThousandBansDropsNothing() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    std::vector<BanRecord> bans;
    for (int i = 0; i < 1000; ++i) {
        bans.push_back(Ban(QStringLiteral("p%1").arg(i), QStringLiteral("10.%1.%2.1").arg(i / 200 + 1).arg(i % 200 + 1),
                           DurationChoice::Permanent, Now));
    }
    store.AppendRecords(bans);
    store.Refresh();
    FakeServer server(FakeServer::Engine::Original);
    JumpingClock clock;
    QueryPacer pacer;
    server.clock = &clock;
    const qint64 start = clock.NowMs();
    const PushOutcome outcome = Push(store, server, clock, pacer, ListIpEngine::Original);
    QVERIFY2(outcome.report, qPrintable(outcome.error));
    QCOMPARE(outcome.report->plan.sent(), 1000);
    QCOMPARE(outcome.report->missing, QStringList());
    QCOMPARE(server.dropped, 0);
    QCOMPARE(server.filterCount(), 1000);
    // 1,007 packets at 150 a window: six full windows of waiting.
    QCOMPARE(clock.NowMs() - start, 6 * QueryPacer::WindowMs);
}

void TestRcon::pushStopsWhenTheServerRefusesThisComputer() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("a"), QStringLiteral("1.1.1.1"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("us"), QStringLiteral("203.0.113.7"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("b"), QStringLiteral("2.2.2.2"), DurationChoice::Permanent, Now));
    store.Refresh();
    FakeServer server(FakeServer::Engine::Rehlds);
    server.seenAs = QStringLiteral("203.0.113.7"); // behind a NAT: the server sees another address than ours
    JumpingClock clock;
    QueryPacer pacer;
    const PushOutcome outcome = Push(store, server, clock, pacer, ListIpEngine::Rehlds);
    QVERIFY(!outcome.report);
    QCOMPARE(server.ran, (QStringList{"listip all", "listid", "addip 0 1.1.1.1", "addip 0 203.0.113.7"}));
    QVERIFY(outcome.culprit);
    QCOMPARE(outcome.culprit->number, 2);
    QCOMPARE(outcome.culprit->address, QStringLiteral("203.0.113.7"));
    QVERIFY2(outcome.error.contains(QStringLiteral("removeip 203.0.113.7")), qPrintable(outcome.error));
    QVERIFY(outcome.error.contains(QStringLiteral("You have been banned")));
}

void TestRcon::commandLine() {
    FakeServer server;
    server.answers.insert(QStringLiteral("status"), StatusAnswer);
    QTemporaryDir dir;
    {
        // Scoped so the store is closed before the child program opens the same directory.
        BanStore store(dir.path());
        // The child reads the real clock, not Now, so these bans start at the current time to be
        // running when it checks them.
        store.AppendRecord(Ban(QStringLiteral("Cheater"), QStringLiteral("10.0.0.5"), DurationChoice::Permanent,
                               QDateTime::currentDateTime()));
        store.AppendRecord(Ban(QStringLiteral("x"), QStringLiteral("1.2.3.0"), DurationChoice::Permanent,
                               QDateTime::currentDateTime()));
    }
    const QString where = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const Run players = RunProgram({"--data-dir", dir.path(), "--server", where, "--players"}, "secret");
    QVERIFY2(players.exitCode == 0, players.err.constData());
    // One line per player, tab-separated: mark (banned or -), name, userid, address and account
    // id; the bot's address is empty.
    QCOMPARE(players.out, QByteArray("banned\tNewName\t12\t10.0.0.5:27005\tSTEAM_0:1:12345\n"
                                     "-\tsay \"hi\"\t13\t192.168.1.77:27005\tSTEAM_0:0:7\n"
                                     "-\tClean\t14\t8.8.8.8:27005\tSTEAM_0:0:8\n"
                                     "-\tBot\t15\t\tBOT\n"
                                     "-\tHLTV Proxy\t16\t10.9.9.9:27020\tHLTV\n"));

    const QString passwordFile = dir.filePath(QStringLiteral("rcon.txt"));
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only the first line is the password; the second is ignored, and owner-only permissions
        // avoid the warning passwordFile checks for.
        file.write("secret\nsecond line\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    server.ran.clear();
    const Run push = RunProgram({"--data-dir", dir.path(), "--server", where, "--push-bans", "--listip-engine",
                                 "rehlds", "--rcon-password-file", passwordFile},
                                QString());
    QVERIFY2(push.exitCode == 0, push.err.constData());
    QCOMPARE(server.ran, (QStringList{"listip all", "listid", "addip 0 10.0.0.5", "addip 0 1.2.3.0/32", "writeip",
                                      "listip all", "listid"}));
    // The summary goes to standard output and the progress to standard error.
    QCOMPARE(push.out, QByteArray("2 bans sent, 0 held by the server already\n"));
    QVERIFY2(push.err.startsWith(QByteArray("Sending 2 bans to " + where.toLatin1() + "; about")),
             push.err.constData());
    QVERIFY(push.err.contains("sent 2 of 2\n"));

    // Reset so the count below is this run's alone.
    server.rconPackets = 0;
    const Run wrong = RunProgram({"--data-dir", dir.path(), "--server", where, "--players"}, "hunter2");
    QCOMPARE(wrong.exitCode, 1);
    QCOMPARE(wrong.out, QByteArray());
    QVERIFY2(wrong.err.contains("bad rcon password"), wrong.err.constData());
    QVERIFY(!wrong.err.contains("hunter2"));
    QCOMPARE(server.rconPackets, 1);

    // The server refuses this computer: said, and a failure.
    server.Run(QStringLiteral("addip 0 127.0.0.1"));
    const Run banned = RunProgram({"--data-dir", dir.path(), "--server", where, "--push-bans"}, "secret");
    QCOMPARE(banned.exitCode, 1);
    QVERIFY2(banned.err.contains("You have been banned from this server."), banned.err.constData());
    QVERIFY(banned.err.contains("removeip"));

    // An IPv6 peer is named with brackets.
    const Run six = RunProgram({"--data-dir", dir.path(), "--server", "[::1]:1", "--players"}, "secret");
    // A failure to reach the server exits with 1, and the message names the peer in brackets.
    QCOMPARE(six.exitCode, 1);
    QVERIFY2(six.err.contains("[::1]:1"), six.err.constData());
}

// Usage mistakes exit with 2 and one line on standard error, or two for a repeated option; the
// control character in the echoed value shows as '?'.
void TestRcon::commandLineRefusesMistakes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("octet over 255") << QStringList{"--server", "999.1.1.1", "--players"}
                                    << QByteArray("--server takes");
    QTest::newRow("five parts") << QStringList{"--server", "1.2.3.4.5", "--players"} << QByteArray("--server takes");
    QTest::newRow("two colons") << QStringList{"--server", "a:b:c", "--players"} << QByteArray("--server takes");
    QTest::newRow("URL") << QStringList{"--server", "http://cs.example.org", "--players"}
                         << QByteArray("--server takes");
    QTest::newRow("dash") << QStringList{"--server", "-", "--players"} << QByteArray("--server takes");
    QTest::newRow("signed port") << QStringList{"--server", "1.2.3.4:+27015", "--players"}
                                 << QByteArray("--server takes");
    QTest::newRow("control character") << QStringList{"--server", "cs\x1b[2J.org", "--players"}
                                       << QByteArray("not 'cs?[2J.org'");
    QTest::newRow("a flag twice") << QStringList{"--server", "1.2.3.4", "--players", "--players"}
                                  << QByteArray("--players is given more than once");
    QTest::newRow("a value twice") << QStringList{"--server", "1.2.3.4", "--server", "5.6.7.8", "--players"}
                                   << QByteArray("--server is given more than once");
    // The only row with "/" in its arguments, so it runs without a password and the message names
    // the variable to set.
    QTest::newRow("no password") << QStringList{"--server", "1.2.3.4", "--players", "--data-dir", "/"}
                                 << QByteArray("NABRIX_RCON_PASSWORD");
}

void TestRcon::commandLineRefusesMistakes() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    // Every other row gets "x" as password, so the argument error, not a missing password, is what
    // stops it.
    const Run run = RunProgram(arguments, arguments.contains(QStringLiteral("/")) ? QString() : QStringLiteral("x"));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QCOMPARE(run.err.count('\n'), qsizetype(message.contains("given more") ? 2 : 1));

    // --help exits with 0 and prints the exit codes and which options go together.
    const Run help = RunProgram({"--help"}, QString());
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("Exit codes:\n  0  done\n  1  "));
    QVERIFY(help.out.contains("--server and --rcon-password-file with --players and --push-bans,\nwhich need "
                              "--server."));
}

// The content "FIFO" makes a named pipe that nothing writes to; every other value is written to a
// regular file. The first line is the password, so "\nsecret\n" counts as empty; a file others can
// read still works, with a warning; bytes that are not UTF-8 and a 600-byte line are refused with
// exit 1.
void TestRcon::passwordFile_data() {
    QTest::addColumn<QByteArray>("content"); // "FIFO": a pipe nobody writes to
    QTest::addColumn<bool>("othersRead");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("right, private") << QByteArray("secret\n") << false << 0 << QByteArray();
    QTest::newRow("right, others read") << QByteArray("secret") << true << 0
                                        << QByteArray("can be read by other users; chmod 600 it");
    QTest::newRow("empty") << QByteArray("\nsecret\n") << false << 1 << QByteArray("is empty");
    QTest::newRow("not UTF-8") << QByteArray("s\xFF\xFE"
                                             "cret\n")
                               << false << 1 << QByteArray("not valid UTF-8");
    QTest::newRow("too long") << QByteArray(600, 'a') << false << 1
                              << QByteArray("too long for a remote console packet");
    QTest::newRow("FIFO without writer") << QByteArray("FIFO") << false << 1 << QByteArray("is empty");
}

void TestRcon::serverNamesResolveToIpv4() {
    // The engine speaks IPv4: a name whose first address is ::1 still reaches the server on 127.0.0.1.
    FakeServer server;
    RconSession session;
    // localhost is looked up and the first IPv4 address is used, skipping a ::1 listed first.
    session.SetServer(QStringLiteral("localhost:%1").arg(server.port()));
    session.SetPassword(QStringLiteral("secret"));
    QStringList answers;
    // Talk returns Started once the exchange is under way; the answers arrive later through the
    // callback.
    QCOMPARE(session.Talk({QStringLiteral("listip")}, [&](const QStringList& got) { answers = got; }),
             RconSession::Outcome::Started);
    QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{QStringLiteral("IP filter list: empty\n")}, 5000);
    QCOMPARE(FirstIpv4({QHostAddress(QStringLiteral("::1")), QHostAddress(QHostAddress::LocalHost)}),
             QHostAddress(QHostAddress::LocalHost));
    // A list without an IPv4 address gives nullopt.
    QCOMPARE(FirstIpv4({QHostAddress(QStringLiteral("::1"))}), std::nullopt);
    // IPv6 peers are written in brackets before the port.
    QCOMPARE(PeerText(QHostAddress(QStringLiteral("::1")), 27015), QStringLiteral("[::1]:27015"));

    // A name nobody knows is said, and nothing waits.
    RconSession nowhere;
    nowhere.SetServer(QStringLiteral("no-such-host.invalid"));
    nowhere.SetPassword(QStringLiteral("secret"));
    QSignalSpy lookupFailed(&nowhere, &RconSession::lookupFailed);
    nowhere.Talk({QStringLiteral("status")}, [](const QStringList&) {});
    // A failed lookup is signalled, and the session is idle again afterwards.
    QVERIFY(lookupFailed.wait(10000));
    QVERIFY(!nowhere.busy());
}

// Runs the program against a silent server, so it stays waiting while it holds the password, and
// reads its limits from /proc during that wait.
void TestRcon::noCoreFileWhileAPasswordIsHeld() {
    FakeServer server(FakeServer::Engine::Rehlds, FakeServer::Mode::Silent);
    QTemporaryDir dir;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NABRIX_RCON_PASSWORD"), QStringLiteral("secret"));
    process.setProcessEnvironment(environment);
    // The child starts with core files allowed, so only the program's own step can set the limit to 0.
    process.setChildProcessModifier([] {
        // Soft limit 1 << 20 bytes (1 MiB), hard limit unlimited: the child starts with core files
        // allowed.
        const rlimit some{1 << 20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &some);
    });
    process.start(QStringLiteral(NABRIX_PROGRAM), {"--data-dir", dir.path(), "--server",
                                                   QStringLiteral("127.0.0.1:%1").arg(server.port()), "--players"});
    QVERIFY(process.waitForStarted());
    // While it waits for the silent server it holds the password: its core file limit is 0 by then.
    const QString limits = QStringLiteral("/proc/%1/limits").arg(process.processId());
    QString line;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(limits);
            if (!file.open(QIODevice::ReadOnly)) {
                return false;
            }
            for (const QByteArray& text : file.readAll().split('\n')) {
                if (text.startsWith("Max core file size")) {
                    // simplified collapses the column padding, so soft and hard limits of 0 read
                    // as "Max core file size 0 0".
                    line = QString::fromLatin1(text.simplified());
                }
            }
            return line.startsWith(QLatin1String("Max core file size 0 0"));
        }(),
        5000);
    // The program would keep waiting on the silent server, so it is killed once the check is done.
    process.kill();
    process.waitForFinished();
}

void TestRcon::passwordFile() {
    QFETCH(QByteArray, content);
    QFETCH(bool, othersRead);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    FakeServer server;
    server.answers.insert(QStringLiteral("status"), StatusAnswer);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rcon"));
    if (content == "FIFO") {
        // mkfifo with mode 0600 makes the pipe, which no writer ever opens.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // ReadOther is added only for the row that expects the warning.
        QVERIFY(file.setPermissions(othersRead ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther
                                               : QFile::ReadOwner | QFile::WriteOwner));
    }
    const Run run = RunProgram({"--data-dir", dir.path(), "--server", QStringLiteral("127.0.0.1:%1").arg(server.port()),
                                "--players", "--rcon-password-file", path},
                               QString());
    QCOMPARE(run.exitCode, exitCode);
    if (message.isEmpty()) {
        // A private, correct file runs with nothing on standard error.
        QCOMPARE(run.err, QByteArray());
    } else {
        QVERIFY2(run.err.contains(message), run.err.constData());
    }
    // status reaches the server only when the password from the file was accepted.
    QCOMPARE(server.ran.size(), exitCode == 0 ? 1 : 0);
}

// No widgets are used, so QTEST_GUILESS_MAIN's QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestRcon)
#include "tst_rcon.moc"
