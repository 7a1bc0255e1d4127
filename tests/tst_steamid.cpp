/*
 * Checks ReadSteamId, which reads the text forms of an account into a SteamId or refuses the text,
 * giving a SteamIdRefusal through an optional pointer. One table pairs each accepted text with the
 * engine text that EngineText writes back and with the account number. The other pairs each
 * refused text with its reason. Every accepted id must also read back unchanged from its own
 * engine text, and every refusal must have a non-empty SteamIdRefusalText.
 */
#include "data/steamid.h"

#include <QTest>

// Registers the enum with Qt's meta-type system so that QTest::addColumn and QFETCH can carry it
// in the refusal table.
Q_DECLARE_METATYPE(SteamIdRefusal)

class TestSteamId final : public QObject {
    Q_OBJECT

private slots:
    void formsNameTheirAccount_data();
    void formsNameTheirAccount();
    void refusedForms_data();
    void refusedForms();
};

void TestSteamId::formsNameTheirAccount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("engine"); // as banid writes it
    QTest::addColumn<quint64>("account");
    // The account is twice the last number plus the middle one: 2 * 12345 + 1 = 24691.
    QTest::newRow("instance 0") << "STEAM_0:1:12345"
                                << "STEAM_0:1:12345" << quint64(24691);
    // The first digit does not change the account, and the engine text written back has 0 there
    // for both 1 and 3.
    QTest::newRow("instance 1 is the same account") << "STEAM_1:1:12345"
                                                    << "STEAM_0:1:12345" << quint64(24691);
    QTest::newRow("a client module's prefix") << "STEAM_3:0:777"
                                              << "STEAM_0:0:777" << quint64(1554);
    // Case and surrounding blanks are ignored on reading, yet the engine text comes back upper
    // case.
    QTest::newRow("lower case, blanks around") << "  steam_0:0:7 "
                                               << "STEAM_0:0:7" << quint64(14);
    QTest::newRow("VALVE") << "VALVE_0:1:5"
                           << "VALVE_0:1:5" << quint64(11);
    // The account form carries the account itself: 24691 is odd, so it is written back as middle 1
    // and 12345.
    QTest::newRow("account form") << "[U:1:24691]"
                                  << "STEAM_0:1:12345" << quint64(24691);
    QTest::newRow("account form without brackets") << "U:1:1554"
                                                   << "STEAM_0:0:777" << quint64(1554);
    // The 64-bit form is the account added to 76561197960265728, the value of account 0:
    // 76561197960290419 minus that base is 24691.
    QTest::newRow("64-bit form") << "76561197960290419"
                                 << "STEAM_0:1:12345" << quint64(24691);
    QTest::newRow("64-bit form of account 0") << "76561197960265728"
                                              << "STEAM_0:0:0" << quint64(0);
    QTest::newRow("a large id of a client without Steam") << "STEAM_0:1:6755399441056321"
                                                          << "STEAM_0:1:6755399441056321" << quint64(13510798882112643);
    // 2 * 9223372036854775807 + 1 = 18446744073709551615, the top of quint64; the ull suffix is
    // needed because the literal does not fit a signed 64-bit type.
    QTest::newRow("the largest account") << "STEAM_0:1:9223372036854775807"
                                         << "STEAM_0:1:9223372036854775807" << quint64(18446744073709551615ull);
}

void TestSteamId::formsNameTheirAccount() {
    QFETCH(QString, text);
    QFETCH(QString, engine);
    QFETCH(quint64, account);
    const std::optional<SteamId> id = ReadSteamId(text);
    QVERIFY(id.has_value());
    QCOMPARE(id->account, account);
    QCOMPARE(id->EngineText(), engine);
    // The engine's own text reads back as the same account.
    QCOMPARE(ReadSteamId(engine), id);
}

void TestSteamId::refusedForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<SteamIdRefusal>("refusal");
    for (const char* shared : {"STEAM_ID_LAN", "STEAM_ID_PENDING", "VALVE_ID_LAN", "VALVE_ID_PENDING",
                               "VALVE_ID_LOOPBACK", "HLTV", "BOT", "UNKNOWN", "steam_id_lan"}) {
        // These placeholder texts, in either case, are refused as NotAnIdentity rather than as
        // unreadable text.
        QTest::newRow(shared) << QString::fromLatin1(shared) << SteamIdRefusal::NotAnIdentity;
    }
    // A middle number other than the 0 and 1 of the accepted rows is refused as OddMiddle.
    QTest::newRow("placeholder of a client module") << "STEAM_666:88:666" << SteamIdRefusal::OddMiddle;
    QTest::newRow("made from an address") << "STEAM_0:4:12345" << SteamIdRefusal::OddMiddle;
    // 2 * 9223372036854775808 is one past the top of quint64, so the account overflows and is
    // refused as TooLarge.
    QTest::newRow("beyond 64 bits") << "STEAM_0:0:9223372036854775808" << SteamIdRefusal::TooLarge;
    QTest::newRow("far beyond 64 bits") << "STEAM_0:1:99999999999999999999" << SteamIdRefusal::TooLarge;
    QTest::newRow("account form beyond 64 bits") << "[U:1:18446744073709551616]" << SteamIdRefusal::TooLarge;
    QTest::newRow("a group's 64-bit form") << "103582791429521408" << SteamIdRefusal::NoId;
    QTest::newRow("below the 64-bit base") << "76561197960265727" << SteamIdRefusal::NoId;
    // Text after a valid id makes the whole input unreadable; the id is not matched on its own.
    QTest::newRow("a command after it") << "STEAM_0:1:5;quit" << SteamIdRefusal::NoId;
    QTest::newRow("an address") << "1.2.3.4" << SteamIdRefusal::NoId;
    QTest::newRow("empty") << "" << SteamIdRefusal::NoId;
    QTest::newRow("instance of four digits") << "STEAM_1000:0:1" << SteamIdRefusal::NoId;
}

void TestSteamId::refusedForms() {
    QFETCH(QString, text);
    QFETCH(SteamIdRefusal, refusal);
    SteamIdRefusal why = SteamIdRefusal::NoId;
    QVERIFY(!ReadSteamId(text, &why));
    QCOMPARE(why, refusal);
    QVERIFY(!SteamIdRefusalText(why).isEmpty());
}

QTEST_GUILESS_MAIN(TestSteamId)
#include "tst_steamid.moc"
