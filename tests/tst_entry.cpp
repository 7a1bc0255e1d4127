/*
 * Drives the ban-entry dialog TAddUserForm and its helper functions through Qt Test. The tests pin
 * down how a pending ban is built from copied text, a chosen player or a stored record. Each
 * dialog test builds a fresh form with a fixed clock, a fixed current date and a text check backed
 * by a ban file in a temporary directory. It then finds controls by object name, clicks OK and
 * reads Outcome(). ParseClipboardBan, FieldsOfEdit, EntryIdProblem and FillPendingBan are tested
 * directly from table rows. init() empties the clipboard and the queued message answers before
 * every test, because the dialog reads the clipboard when it is constructed.
 */
#include "data/clock.h"
#include "data/inifile.h"
#include "entry/addusrfrm.h"
#include "entry/banentry.h"
#include "windows/messageform.h"
#include "windows/modalresult.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

// Registers IdMatch with the meta-type system so QTest::addColumn<IdMatch> and QFETCH can carry it
// in data rows.
Q_DECLARE_METATYPE(IdMatch)

namespace {

// Looks up a control by object name anywhere under parent. A missing name aborts the whole run
// with qFatal instead of handing a null pointer to the test.
template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QLatin1String(name));
    if (child == nullptr) {
        qFatal("no control %s", name);
    }
    return child;
}

} // namespace

class TestEntry final : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs each private slot as a test in declaration order and calls init() before every
    // one. A slot ending in _data supplies the rows for the slot of the same name.
    void init();
    void clipboardText_data();
    void clipboardText();
    void okWithoutTouchingGivesOneWeekFromNow();
    void copiedTextOrPlayerFillsPlayerFields();
    void subnetModeKeepsMarkerAndTakesOctets();
    void commentOnlyWhenChecked();
    void textTheFileCannotHoldKeepsDialogOpen();
    void noDurationCheckedKeepsPrevious();
    void storedBanFillsDialog();
    void editRewritesTheEndOnlyWhenTheDurationChanged_data();
    void editRewritesTheEndOnlyWhenTheDurationChanged();
    void idAndMatchOfAnEntry_data();
    void idAndMatchOfAnEntry();
    void editStampsTheIdWithTheStoredStart();
    void dialogOffersThePlayersAccountAndBansByItAlone_data();
    void dialogOffersThePlayersAccountAndBansByItAlone();

private:
    // What the main window hands the dialog: its current date and the ban file's own check.
    EntryStart Start() const {
        EntryStart start;
        // The lambda captures this, so the test object must outlive every form built from Start();
        // each test keeps its form local.
        start.currentDate = [this] { return m_currentDate; };
        return start;
    }
    TextCheck Check() const {
        // Each text the dialog wants to store is passed through the ban file's own EncodeValue, so
        // the dialog sees the same limits the file has.
        return [this](const QString& text) { m_banFile.EncodeValue(text); };
    }

    // Declared before m_banFile so the temporary directory exists when the ban file's path is
    // built from it.
    QTemporaryDir m_dir;
    IniFile m_banFile{m_dir.filePath(QStringLiteral("banlist.dat"))};
    // The seconds (17) let the tests show that ban times keep only hours and minutes.
    FixedClock m_clock{QDateTime(QDate(2009, 3, 15), QTime(22, 30, 17))};
    QDate m_currentDate{2009, 3, 15};
};

void TestEntry::init() {
    // The dialog fills its player fields from the clipboard on construction, so a leftover copy
    // from an earlier test would change what it shows.
    QGuiApplication::clipboard()->clear();
    // Drops answers queued with setNextAnswer so an unused answer cannot leak into the next test.
    TMsgFrm::clearNextAnswers();
}

void TestEntry::clipboardText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("qualifies");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("address");
    // Rows show the rules: text qualifies only after a prefix of blanks and a dash or a line
    // break. The nickname runs up to the last " - ", and the port after ':' is dropped.
    QTest::newRow("three spaces prefix") << "   -   Player - 10.0.0.5:27005" << true << "Player"
                                         << "10.0.0.5";
    QTest::newRow("carriage return prefix, last separator")
        << "\r\nSome - Name - 192.168.1.2:27015" << true << "Some - Name"
        << "192.168.1.2";
    QTest::newRow("no prefix") << "Player - 10.0.0.5:27005" << false << ""
                               << "";
    QTest::newRow("no port") << "   -   Player - 10.0.0.5" << true << "Player"
                             << "10.0.0.5";
    QTest::newRow("no separator") << "\rPlayer" << true << "Player"
                                  << "";
    QTest::newRow("hyphens before the address") << "\r-x - --1.2.3.4:0" << true << "x"
                                                << "1.2.3.4";
    // Each line-break character turns into one blank: "\r\n" between A and B gives two blanks, and
    // the trailing "\r\n" leaves two on the address.
    QTest::newRow("line breaks become blanks") << "\rA\r\nB - 1.2.3.4\r\n"
                                               << true << "A  B"
                                               << "1.2.3.4  ";
    QTest::newRow("empty") << "" << false << ""
                           << "";
}

void TestEntry::clipboardText() {
    QFETCH(QString, text);
    QFETCH(bool, qualifies);
    QFETCH(QString, nickname);
    QFETCH(QString, address);
    const std::optional<NicknameAndAddress> ban = ParseClipboardBan(text);
    // A row's qualifies column says whether any ban is found at all; fields are compared only when
    // one is.
    QCOMPARE(ban.has_value(), qualifies);
    if (ban) {
        QCOMPARE(ban->nickname, nickname);
        QCOMPARE(ban->address, address);
    }
}

void TestEntry::okWithoutTouchingGivesOneWeekFromNow() {
    TAddUserForm form(nullptr, m_clock, Start(), Check());
    // RzRadioButton004 is the one-week duration and is the default; the comment edit stays
    // disabled until its box is checked.
    QVERIFY(Child<QRadioButton>(&form, "RzRadioButton004")->isChecked());
    QVERIFY(!Child<QLineEdit>(&form, "RzEdit2")->isEnabled());
    // The default selection does not count as a chosen duration.
    QVERIFY(!form.Outcome().durationChanged);
    Child<QLineEdit>(&form, "RzEdit1")->setText(QStringLiteral("Вася"));
    Child<QLineEdit>(&form, "VrStrEdit1")->setText(QStringLiteral("10.0.0.7"));
    // RzCheckBox3 is the AIM reason, as ReasonText confirms below.
    Child<QCheckBox>(&form, "RzCheckBox3")->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(&form, "RzBitBtn1"), Qt::LeftButton);
    QCOMPARE(form.result(), TAddUserForm::ResultOk);
    const PendingBan& pending = form.Outcome().pending;
    QCOMPARE(pending.nickname, QStringLiteral("Вася"));
    QCOMPARE(pending.ip, QStringLiteral("10.0.0.7"));
    // One week is 7 × 24 × 60 = 10080 minutes.
    QCOMPARE(pending.minutes, 10080);
    QCOMPARE(pending.type, QStringLiteral("1 Week"));
    // Start is the clock's time without seconds, and the end is seven days later, day 15 becoming
    // day 22 at the same hour and minute.
    QCOMPARE(pending.start, (BanTime{22, 30, 15, 3, 2009}));
    QCOMPARE(pending.end, (BanTime{22, 30, 22, 3, 2009}));
    QCOMPARE(ReasonText(pending.reasons), QStringLiteral("AIM"));
    QCOMPARE(form.Outcome().pending.comment, QString());
}

void TestEntry::copiedTextOrPlayerFillsPlayerFields() {
    QGuiApplication::clipboard()->setText(QStringLiteral("\r\nSome - Name - 192.168.1.2:27015"));
    TAddUserForm form(nullptr, m_clock, Start(), Check());
    QCOMPARE(Child<QLineEdit>(&form, "RzEdit1")->text(), QStringLiteral("Some - Name"));
    QCOMPARE(Child<QLineEdit>(&form, "VrStrEdit1")->text(), QStringLiteral("192.168.1.2"));
    // The octet spin boxes are hidden outside subnet mode.
    QVERIFY(!Child<QSpinBox>(&form, "RzNumericEdit_IP1")->isVisibleTo(&form));

    QGuiApplication::clipboard()->setText(QStringLiteral("Player - 10.0.0.5:27005"));
    TAddUserForm plain(nullptr, m_clock, Start(), Check());
    // Without a prefix the copied text is ignored and both fields stay empty.
    QCOMPARE(Child<QLineEdit>(&plain, "RzEdit1")->text(), QString());
    QCOMPARE(Child<QLineEdit>(&plain, "VrStrEdit1")->text(), QString());

    // A player chosen in the players window takes the place of the copied text.
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   Other - 1.1.1.1"));
    EntryStart start = Start();
    start.prefill = NicknameAndAddress{QStringLiteral("Clean"), QStringLiteral("8.8.8.8:27005"), QString()};
    TAddUserForm player(nullptr, m_clock, start, Check());
    QCOMPARE(Child<QLineEdit>(&player, "RzEdit1")->text(), QStringLiteral("Clean"));
    // The prefilled address keeps its port, unlike an address parsed from the clipboard.
    QCOMPARE(Child<QLineEdit>(&player, "VrStrEdit1")->text(), QStringLiteral("8.8.8.8:27005"));
}

void TestEntry::subnetModeKeepsMarkerAndTakesOctets() {
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   Player - 10.0.0.5:27005"));
    EntryStart start = Start();
    start.subnetMode = true;
    TAddUserForm form(nullptr, m_clock, start, Check());
    QLineEdit* nickname = Child<QLineEdit>(&form, "RzEdit1");
    QVERIFY(!nickname->isEnabled());
    // In subnet mode the nickname is locked to SubnetMarker, and the address is entered as octets
    // instead of text.
    QCOMPARE(nickname->text(), SubnetMarker);
    QVERIFY(Child<QSpinBox>(&form, "RzNumericEdit_IP1")->isVisibleTo(&form));
    QVERIFY(!Child<QLineEdit>(&form, "VrStrEdit1")->isVisibleTo(&form));
    // The copied address is not loaded into the octets; the first spin box still shows 127.
    QCOMPARE(Child<QSpinBox>(&form, "RzNumericEdit_IP1")->value(), 127);
    QSpinBox* first = Child<QSpinBox>(&form, "RzNumericEdit_IP1");
    first->setValue(300);
    // Each octet spin box clamps to 255.
    QCOMPARE(first->value(), 255);
    for (const auto& [name, value] : {std::pair{"RzNumericEdit_IP1", 192}, std::pair{"RzNumericEdit_IP2", 168},
                                      std::pair{"RzNumericEdit_IP3", 1}, std::pair{"RzNumericEdit_IP4", 0}}) {
        Child<QSpinBox>(&form, name)->setValue(value);
    }
    QTest::mouseClick(Child<QPushButton>(&form, "RzBitBtn1"), Qt::LeftButton);
    QCOMPARE(form.Outcome().pending.nickname, SubnetMarker);
    // The ip is the four octets joined with dots.
    QCOMPARE(form.Outcome().pending.ip, QStringLiteral("192.168.1.0"));
}

void TestEntry::commentOnlyWhenChecked() {
    TAddUserForm form(nullptr, m_clock, Start(), Check());
    QCheckBox* box = Child<QCheckBox>(&form, "RzCheckBox1");
    QLineEdit* comment = Child<QLineEdit>(&form, "RzEdit2");
    // Clicks near the left edge, where the check indicator sits, rather than at the widget's
    // centre.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(comment->isEnabled());
    comment->setText(QStringLiteral("wallhack"));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(!comment->isEnabled());
    // Unchecking the box also empties the comment, so a hidden comment is never stored.
    QCOMPARE(comment->text(), QString());
    QTest::mouseClick(Child<QPushButton>(&form, "RzBitBtn1"), Qt::LeftButton);
    QCOMPARE(form.Outcome().pending.comment, QString());
}

void TestEntry::textTheFileCannotHoldKeepsDialogOpen() {
    TAddUserForm form(nullptr, m_clock, Start(), Check());
    Child<QLineEdit>(&form, "RzEdit1")->setText(QStringLiteral("玩家"));
    // Queues the answer the message form returns, so its modal question closes without a user.
    TMsgFrm::setNextAnswer(ModalResult::Ok);
    QTest::mouseClick(Child<QPushButton>(&form, "RzBitBtn1"), Qt::LeftButton);
    // A result of 0 means OK did not accept the dialog, because the nickname failed the ban file's
    // text check.
    QCOMPARE(form.result(), 0); // not closed
    // The question names the field and the character the file cannot hold.
    QVERIFY(TMsgFrm::lastQuestion().text.contains(QStringLiteral("Никнейм")));
    QVERIFY(TMsgFrm::lastQuestion().text.contains(QStringLiteral("玩")));
    QCOMPARE(Child<QLineEdit>(&form, "RzEdit1")->text(), QStringLiteral("玩家"));
    // Nothing was copied into the pending ban, since OK stopped at the check.
    QCOMPARE(form.Outcome().pending.nickname, QString());
}

void TestEntry::noDurationCheckedKeepsPrevious() {
    EntryStart start = Start();
    start.previous.minutes = 4321;
    start.previous.type = QStringLiteral("odd");
    start.record = BanRecord{};
    start.record->minutes = 4321; // none of the six
    TAddUserForm form(nullptr, m_clock, start, Check());
    // A stored duration that matches no button leaves every duration radio unchecked.
    for (const DurationInfo& duration : Durations()) {
        QVERIFY(!Child<QRadioButton>(&form, duration.buttonName)->isChecked());
    }
    QTest::mouseClick(Child<QPushButton>(&form, "RzBitBtn1"), Qt::LeftButton);
    // With no button checked, OK keeps the previous minutes and type as they were.
    QCOMPARE(form.Outcome().pending.minutes, 4321);
    QCOMPARE(form.Outcome().pending.type, QStringLiteral("odd"));
}

void TestEntry::storedBanFillsDialog() {
    // The stored record must win over this qualifying clipboard text.
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   Other - 1.1.1.1"));
    EntryStart start = Start();
    BanRecord& stored = start.record.emplace();
    stored.nickname = QStringLiteral("Игрок");
    // Leading zeros are shown exactly as stored.
    stored.ip = QStringLiteral("010.001.2.3");
    stored.minutes = 4320;
    stored.reasons.Set(Reason::Aim);
    stored.reasons.Set(Reason::Wh);
    stored.comment = QStringLiteral("x");
    TAddUserForm form(nullptr, m_clock, start, Check());
    QCOMPARE(Child<QLineEdit>(&form, "RzEdit1")->text(), QStringLiteral("Игрок"));
    QCOMPARE(Child<QLineEdit>(&form, "VrStrEdit1")->text(), QStringLiteral("010.001.2.3"));
    // 4320 minutes is 3 × 24 × 60, the three-day button.
    QVERIFY(Child<QRadioButton>(&form, "RzRadioButton003")->isChecked());
    QVERIFY(!Child<QRadioButton>(&form, "RzRadioButton004")->isChecked());
    // Aim maps to RzCheckBox3 and Wh to RzCheckBox4; RzCheckBox2 stays clear because neither
    // reason is set for it.
    QVERIFY(Child<QCheckBox>(&form, "RzCheckBox3")->isChecked());
    QVERIFY(Child<QCheckBox>(&form, "RzCheckBox4")->isChecked());
    QVERIFY(!Child<QCheckBox>(&form, "RzCheckBox2")->isChecked());
    // A stored comment checks the comment box and enables its edit.
    QVERIFY(Child<QCheckBox>(&form, "RzCheckBox1")->isChecked());
    QVERIFY(Child<QLineEdit>(&form, "RzEdit2")->isEnabled());
    QCOMPARE(Child<QLineEdit>(&form, "RzEdit2")->text(), QStringLiteral("x"));
    // Showing the stored duration is no change; a click on it, though already checked, is.
    QVERIFY(!form.Outcome().durationChanged);
    QRadioButton* checked = Child<QRadioButton>(&form, "RzRadioButton003");
    QTest::mouseClick(checked, Qt::LeftButton, {}, QPoint(5, checked->height() / 2));
    QVERIFY(form.Outcome().durationChanged);
}

void TestEntry::editRewritesTheEndOnlyWhenTheDurationChanged_data() {
    QTest::addColumn<bool>("durationChanged");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("numbers");
    // The seven reason counters are rewritten on every edit, whether or not the duration changed.
    const QStringList reasons = {QStringLiteral("BAN_CHEAT"),  QStringLiteral("BAN_AIM"), QStringLiteral("BAN_WH"),
                                 QStringLiteral("BAN_AIM_WH"), QStringLiteral("BAN_SH"),  QStringLiteral("BAN_RG"),
                                 QStringLiteral("BAN_SW")};
    const QStringList texts = {QStringLiteral("NICKNAME"), QStringLiteral("IP"), QStringLiteral("BAN_COMMENT")};
    QTest::newRow("duration untouched") << false << texts << reasons;
    // Clicking a duration adds the type and the time and end fields; QCOMPARE on the lists also
    // checks their order.
    QTest::newRow("duration clicked") << true << texts + QStringList{QStringLiteral("BAN_TYPE")}
                                      << reasons +
                                             QStringList{QStringLiteral("BAN_TIME"),    QStringLiteral("BAN_END_HOUR"),
                                                         QStringLiteral("BAN_END_MIN"), QStringLiteral("BAN_END_DAY"),
                                                         QStringLiteral("BAN_END_MN"),  QStringLiteral("BAN_END_YEAR")};
}

// Start and subnet marker are never rewritten; the end only moves when a duration was clicked.
void TestEntry::editRewritesTheEndOnlyWhenTheDurationChanged() {
    QFETCH(bool, durationChanged);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, numbers);
    PendingBan pending;
    pending.nickname = QStringLiteral("Вася");
    pending.ip = QStringLiteral("10.0.0.7");
    pending.comment = QStringLiteral("wh");
    pending.reasons.Set(Reason::Wh);
    pending.minutes = 4320;
    pending.type = QStringLiteral("3 Days");
    pending.end = {12, 0, 18, 3, 2009};
    // The last argument is the entry's stored start; pending.start is not written by an edit.
    const EditedFields fields = FieldsOfEdit(pending, durationChanged, BanTime{22, 30, 15, 3, 2009});
    QStringList textKeys;
    for (const auto& [field, text] : fields.texts) {
        textKeys.append(QLatin1String(FieldKey(field)));
        if (field == BanField::Nickname) {
            QCOMPARE(text, pending.nickname);
        }
    }
    QStringList numberKeys;
    for (const auto& [field, value] : fields.numbers) {
        numberKeys.append(QLatin1String(FieldKey(field)));
        if (field == BanField::BanWh || field == BanField::BanEndDay) {
            // Only Wh is set, so BanWh is 1 and BanAim is 0. BanEndDay, when written, is 18 from
            // pending.end.
            QCOMPARE(value, field == BanField::BanWh ? 1 : 18);
        } else if (field == BanField::BanAim) {
            QCOMPARE(value, 0);
        }
    }
    // textKeys and numberKeys were built in the order FieldsOfEdit listed the fields.
    QCOMPARE(textKeys, texts);
    QCOMPARE(numberKeys, numbers);
    // A ban without an id has none after the edit either.
    QCOMPARE(fields.erased, (std::vector<BanField>{BanField::BanSteamId, BanField::BanSteamIdAt, BanField::BanMatch}));
}

void TestEntry::idAndMatchOfAnEntry_data() {
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("steamId");
    QTest::addColumn<IdMatch>("match");
    // Later columns give the stored nickname, id and match that FillPendingBan should produce.
    QTest::addColumn<QString>("problem"); // the start of it; "" when the entry makes a ban
    QTest::addColumn<QString>("storedNickname");
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<IdMatch>("storedMatch");
    const IdMatch ip = IdMatch::Ip;
    const IdMatch id = IdMatch::Id;
    const IdMatch both = IdMatch::Both;
    QTest::newRow("address alone, as before") << "Вася"
                                              << "10.0.0.7"
                                              << "" << ip << ""
                                              << "Вася"
                                              << "" << ip;
    // With an id but no nickname, the stored nickname becomes the id. Every accepted id is
    // expected in its STEAM_0 form.
    QTest::newRow("id alone, no address, no nickname") << ""
                                                       << ""
                                                       << "STEAM_1:1:4242" << id << ""
                                                       << "STEAM_0:1:4242"
                                                       << "STEAM_0:1:4242" << id;
    // A nickname of "0" is replaced by the id, like an empty one.
    QTest::newRow("nickname 0 would hide the ban") << "0"
                                                   << ""
                                                   << "[U:1:8485]" << id << ""
                                                   << "STEAM_0:1:4242"
                                                   << "STEAM_0:1:4242" << id;
    QTest::newRow("both, 64-bit form") << "Петя"
                                       << "10.0.0.7"
                                       << " 76561197960274213 " << both << ""
                                       << "Петя"
                                       << "STEAM_0:1:4242" << both;
    // A ban by address may still carry an id, which is stored without being matched on.
    QTest::newRow("id kept for information") << "Петя"
                                             << "10.0.0.7"
                                             << "STEAM_0:0:9" << ip << ""
                                             << "Петя"
                                             << "STEAM_0:0:9" << ip;
    QTest::newRow("LAN id") << "x"
                            << ""
                            << "STEAM_ID_LAN" << id << "SteamID: \"STEAM_ID_LAN\": many players"
                            << ""
                            << "" << ip;
    QTest::newRow("id made from an address") << "x"
                                             << ""
                                             << "STEAM_0:4:1" << id << "SteamID: \"STEAM_0:4:1\": its middle"
                                             << ""
                                             << "" << ip;
    QTest::newRow("no id form") << "x"
                                << ""
                                << "12345" << id << "SteamID: \"12345\": it is no SteamID"
                                << ""
                                << "" << ip;
    QTest::newRow("by id without one") << "x"
                                       << "10.0.0.7"
                                       << "" << id << "SteamID: a ban by SteamID needs one"
                                       << ""
                                       << "" << ip;
    // An address of one blank counts as missing.
    QTest::newRow("by both without an address") << "x"
                                                << " "
                                                << "STEAM_0:0:9" << both << "IP адрес: a ban by both needs the address"
                                                << ""
                                                << "" << ip;
}

void TestEntry::idAndMatchOfAnEntry() {
    QFETCH(QString, nickname);
    QFETCH(QString, address);
    QFETCH(QString, steamId);
    QFETCH(IdMatch, match);
    QFETCH(QString, problem);
    QFETCH(QString, storedNickname);
    QFETCH(QString, storedId);
    QFETCH(IdMatch, storedMatch);
    EntryValues values;
    values.nickname = nickname;
    values.address = address;
    values.steamId = steamId;
    values.match = match;
    // The duration is fixed to permanent so only the id and match rules decide the problem text.
    values.duration = DurationChoice::Permanent;
    const QString got = EntryIdProblem(values);
    // Rows give only the start of the expected message; on failure the actual text is printed.
    QVERIFY2(problem.isEmpty() ? got.isEmpty() : got.startsWith(problem), qPrintable(got));
    if (!problem.isEmpty()) {
        return;
    }
    PendingBan pending;
    // Hour 22 and minute 30, with the test's current date, serve as the moment of the ban.
    FillPendingBan(pending, values, 22, 30, m_currentDate);
    QCOMPARE(pending.nickname, storedNickname);
    QCOMPARE(pending.steamId, storedId);
    QCOMPARE(pending.match, storedMatch);
    // The address is stored unchanged in every accepted row.
    QCOMPARE(pending.ip, address);
}

void TestEntry::editStampsTheIdWithTheStoredStart() {
    PendingBan pending;
    pending.nickname = QStringLiteral("Вася");
    // The dialog's own start is ignored, so the id's stamp cannot come from it.
    pending.start = {9, 5, 1, 1, 2026}; // the dialog's moment, which an edit does not store
    pending.steamId = QStringLiteral("STEAM_0:0:777");
    pending.match = IdMatch::Both;
    const EditedFields fields = FieldsOfEdit(pending, false, BanTime{22, 30, 15, 3, 2009});
    QMap<BanField, QString> texts;
    for (const auto& [field, text] : fields.texts) {
        texts.insert(field, text);
    }
    QCOMPARE(texts.value(BanField::BanSteamId), QStringLiteral("STEAM_0:0:777"));
    // The stamp is built from the stored-start argument: day/month/year without leading zeros,
    // then '@' and hour:minute.
    QCOMPARE(texts.value(BanField::BanSteamIdAt), QStringLiteral("15/3/2009@22:30"));
    QCOMPARE(texts.value(BanField::BanMatch), QStringLiteral("both"));
    // With an id present, no id fields are erased.
    QVERIFY(fields.erased.empty());
}

void TestEntry::dialogOffersThePlayersAccountAndBansByItAlone_data() {
    QTest::addColumn<QString>("shown"); // the unique id the server showed
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<int>("matchIndex");
    // The dialog offers the account in its STEAM_0 form; with an address the match is index 2, and
    // without one index 1.
    QTest::newRow("a Steam player") << "STEAM_3:0:777"
                                    << "8.8.8.8"
                                    << "STEAM_0:0:777" << 2;
    QTest::newRow("no address") << "STEAM_0:0:777"
                                << ""
                                << "STEAM_0:0:777" << 1;
    // A LAN id or a bot offers no account and leaves the match at index 0.
    QTest::newRow("a LAN player") << "STEAM_ID_LAN"
                                  << "8.8.8.8"
                                  << "" << 0;
    QTest::newRow("a bot") << "BOT"
                           << ""
                           << "" << 0;
}

void TestEntry::dialogOffersThePlayersAccountAndBansByItAlone() {
    QFETCH(QString, shown);
    QFETCH(QString, address);
    QFETCH(QString, offered);
    QFETCH(int, matchIndex);
    EntryStart start = Start();
    // Only an address and the server's id are prefilled; the nickname is left empty.
    start.prefill = NicknameAndAddress{QString(), address, shown};
    TAddUserForm form(nullptr, m_clock, start, Check());
    QLineEdit* id = Child<QLineEdit>(&form, "SteamIdEdit");
    QComboBox* match = Child<QComboBox>(&form, "MatchBox");
    QCOMPARE(id->text(), offered);
    QCOMPARE(match->currentIndex(), matchIndex);
    if (offered.isEmpty()) {
        // Typing an id offers a ban by it; clearing it takes the offer back.
        QTest::keyClicks(id, QStringLiteral("STEAM_0:1:5"));
        QCOMPARE(match->currentIndex(), address.isEmpty() ? 1 : 2);
        // Eleven backspaces delete every character of "STEAM_0:1:5", which puts the match back to
        // 0.
        for (int i = 0; i < 11; ++i) {
            QTest::keyClick(id, Qt::Key_Backspace);
        }
        QCOMPARE(match->currentIndex(), 0);
        return;
    }
    // Index 1 bans by the id alone, which the outcome reports as IdMatch::Id.
    match->setCurrentIndex(1);
    QTest::mouseClick(Child<QPushButton>(&form, "RzBitBtn1"), Qt::LeftButton);
    QCOMPARE(form.result(), TAddUserForm::ResultOk);
    const PendingBan& pending = form.Outcome().pending;
    QCOMPARE(pending.steamId, offered);
    QCOMPARE(pending.match, IdMatch::Id);
    // With no nickname given, the stored nickname becomes the id.
    QCOMPARE(pending.nickname, offered); // no name was given
    QCOMPARE(pending.ip, address);
}

// Builds the application object the widgets need and runs every slot. The moc include supplies the
// Q_OBJECT code for a class declared in this .cpp file.
QTEST_MAIN(TestEntry)
#include "tst_entry.moc"
