/*
 * Qt Test cases for BanStore, which keeps each ban as one line per field in banlist.dat, with one
 * INI section per field and the record number as key, and keeps the next-number counter in
 * settings.ini. Each case builds a folder in a QTemporaryDir, drives a store through appends,
 * imports, erases, edits or settings changes, and then compares what lands on disk or what a fresh
 * store reads back. Save order and crash behaviour are observed by installing RecordedCalls
 * through SaveFile::SetSystemCalls, and races by a SaveFile::SetPauseBeforeRename hook. Lock
 * contention is staged with LockWait subclasses that either count pauses or try only when stepped.
 * Cases that kill the process, drop privileges or cap file size run inside RunInChild, and every
 * global hook is reset by a scope guard.
 */
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/nabrixerror.h"
#include "failure.h"
#include "files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Registers both types with the meta-type system so they can be QTest data columns and be read
// back with QFETCH.
Q_DECLARE_METATYPE(BanStore::Use)
Q_DECLARE_METATYPE(IdMatch)

namespace {

// Copies banlist.dat and settings.ini of the named fixture folder under NABRIX_TEST_DATA into dir,
// keeping their names.
void CopyFixture(const QString& dir, const char* fixture) {
    for (const QString& name : {BanStore::BanListName, BanStore::SettingsName}) {
        QVERIFY(QFile::copy(QStringLiteral(NABRIX_TEST_DATA "/") + QLatin1String(fixture) + QLatin1Char('/') + name,
                            QDir(dir).filePath(name)));
        // Gives the copies owner read and write permission whatever the fixture files carry, so
        // the store can replace them; readOnlyFileStaysReadOnly shows that a read-only file
        // refuses a write.
        QFile::setPermissions(QDir(dir).filePath(name), QFile::ReadOwner | QFile::WriteOwner);
    }
}

void CopyLegacyFixture(const QString& dir) {
    CopyFixture(dir, "legacy");
}

// A complete player ban: two-hour duration, start 22:30 on 15/3/2009, end derived from the start,
// the Aim and Wh reasons, and a mixed-script comment; only nickname and address vary by caller.
BanRecord PlayerBan(const QString& nickname, const QString& ip = QStringLiteral("10.0.0.1")) {
    BanRecord record;
    record.nickname = nickname;
    record.ip = ip;
    record.minutes = Duration(DurationChoice::TwoHours).minutes;
    record.type = Duration(DurationChoice::TwoHours).label;
    record.start = {22, 30, 15, 3, 2009};
    // The end is derived so it agrees with the minutes: 22:30 on 15/3/2009 plus 120 minutes
    // crosses midnight to 0:30 on 16/3/2009, which firstBanTakesNumberOne reads back.
    record.end = DeriveEnd(record.start, record.minutes);
    record.reasons.Set(Reason::Aim);
    record.reasons.Set(Reason::Wh);
    record.comment = QStringLiteral("wallhack на de_dust2");
    return record;
}

// The sections of banlist.dat that hold a line for the number, in file order.
QStringList SectionsHolding(BanStore& store, int number) {
    // Section keys are collected in BanField enum order, so comparisons against literal lists
    // depend on that order.
    QStringList sections;
    for (int i = 0; i < BanFieldCount; ++i) {
        // HasKey tells a line that is present apart from one that is absent, which a value read
        // cannot do because absent text reads as "0".
        if (store.banList().HasKey(FieldKey(static_cast<BanField>(i)), QByteArray::number(number))) {
            sections.append(QLatin1String(FieldKey(static_cast<BanField>(i))));
        }
    }
    return sections;
}

// Every field of the records as one batch, record after record: BAN_REASON for a subnet ban only.
void WriteRecordByRecord(IniFile::Batch& batch, const std::vector<BanRecord>& records, int firstNumber) {
    // Builds the reference output: each record's fields in a fixed order, one record after
    // another, so appendedRecordsReadAsIfWrittenOneByOne can demand that a batched append produce
    // the same bytes.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const BanRecord& r = records[i];
        // Records take consecutive numbers from firstNumber; with firstNumber 7 and three records,
        // the keys are 7, 8 and 9.
        const QByteArray key = QByteArray::number(firstNumber + int(i));
        const auto text = [&](BanField field, const QString& value) { batch.WriteString(FieldKey(field), key, value); };
        const auto number = [&](BanField field, int value) { batch.WriteInteger(FieldKey(field), key, value); };
        text(BanField::Nickname, r.nickname);
        text(BanField::Ip, r.ip);
        number(BanField::BanTime, r.minutes);
        text(BanField::BanType, r.type);
        number(BanField::BanHour, r.start.hour);
        number(BanField::BanMinute, r.start.minute);
        number(BanField::BanDay, r.start.day);
        number(BanField::BanMonth, r.start.month);
        number(BanField::BanYear, r.start.year);
        // Only a subnet ban gets an (empty) BAN_REASON line, so that section first appears in the
        // file at the first subnet record.
        if (r.subnet) {
            text(BanField::BanReason, QString());
        }
        // Every reason gets a line, 1 or 0, so a record with no reasons still has a line in each
        // reason section.
        for (int reason = 0; reason < ReasonCount; ++reason) {
            number(ReasonField(static_cast<Reason>(reason)), r.reasons.flags[std::size_t(reason)] ? 1 : 0);
        }
        number(BanField::BanEndHour, r.end.hour);
        number(BanField::BanEndMin, r.end.minute);
        number(BanField::BanEndDay, r.end.day);
        number(BanField::BanEndMonth, r.end.month);
        number(BanField::BanEndYear, r.end.year);
        text(BanField::BanComment, r.comment);
    }
}

// Every stored field of every record, as reads by record number see them.
QByteArray StoredFields(const BanStore& store) {
    // Serialises what a store reports for each record: its number, " live" when IsLive holds, and
    // the raw bytes of every field, one record per line.
    QByteArray out;
    std::vector<int> numbers = store.NumbersDescending();
    // One number past the highest is added so that the reads of a record that does not exist are
    // compared as well.
    numbers.push_back(store.HighestNumber() + 1);
    for (const int number : numbers) {
        out += QByteArray::number(number) + (store.IsLive(number) ? " live" : "");
        for (int i = 0; i < BanFieldCount; ++i) {
            out += ' ' + store.ReadBytes(static_cast<BanField>(i), number);
        }
        out += '\n';
    }
    return out;
}

// A wait that lets no time pass: each pause only counts, so a test of the whole wait takes no time.
class CountingWait final : public PollingLockWait {
public:
    std::chrono::milliseconds waited{0};

protected:
    void Pause(std::chrono::milliseconds pause) override { waited += pause; }
};

// A wait that tries only when the test says so: Waiting() tells that the copy is in line, Step() lets it try once and
// tells whether that try got the lock.
class SteppedWait final : public LockWait {
public:
    // Releases m_waiting once to announce that it is in line, then calls tryTurn once per m_step
    // permit, posting each result through m_result and m_tried; it returns true on the first
    // success, or false once Stop has been called.
    bool Wait(const std::function<bool()>& tryTurn) override {
        m_waiting.release();
        for (;;) {
            m_step.acquire();
            if (m_stop) {
                return false;
            }
            const bool turn = tryTurn();
            m_result = turn;
            m_tried.release();
            if (turn) {
                return true;
            }
        }
    }
    // Takes the announcement permit, waiting up to timeoutMs; false means the waiter did not get
    // in line in time.
    bool Waiting(int timeoutMs = 5000) { return m_waiting.tryAcquire(1, timeoutMs); }
    // Waiting() without taking the news: true while the copy is in line and nobody asked.
    bool InLine() const { return m_waiting.available() > 0; }
    // Allows exactly one try and waits up to five seconds for it; false on timeout or when that
    // try did not get the lock, and m_result is read only after m_tried confirms the try is done.
    bool Step() {
        m_step.release();
        return m_tried.tryAcquire(1, 5000) && m_result;
    }
    // The flag is set before the permit is released, so the waiter woken by it sees the flag and
    // returns false instead of trying again; this lets cleanup join a thread that is still queued.
    void Stop() {
        m_stop = true;
        m_step.release();
    }

private:
    // Holds at most one permit, released when Wait begins.
    QSemaphore m_waiting;
    // One permit per allowed try, released by Step or Stop.
    QSemaphore m_step;
    QSemaphore m_tried;
    // Atomic because the waiting thread writes these values and the test thread reads them.
    std::atomic<bool> m_result{false};
    std::atomic<bool> m_stop{false};
};

// A wait that gives up at once.
class NoWait final : public LockWait {
public:
    // Refuses at once without calling tryTurn, so a lock taken with it succeeds only when it is
    // free at the first attempt; lockOfAKilledCopyIsFreeAtOnce relies on this.
    bool Wait(const std::function<bool()>&) override { return false; }
};

// The system calls of saves as they are made, each with the name of the file it touches (a temporary file by its
// final name and "(new)", the folder as "folder"); consecutive writes of one file are one entry. One of the calls,
// counted from 0, may be made to fail as on a full disk, or to kill the program before it is made.
class RecordedCalls final : public SaveFile::SystemCalls {
public:
    // Entries such as "fsync banlist.dat (new)", in call order.
    QStringList calls;
    // Step index of the call to fail or the call to kill before; -1 never matches, because steps
    // start at 0.
    int failAt = -1;
    int killAt = -1;

    // A failed write reports ENOSPC, as a full disk would; the other calls fail with EIO.
    ssize_t Write(int fd, const void* data, std::size_t size) override {
        if (Step(QStringLiteral("write ") + NameOf(fd))) {
            errno = ENOSPC;
            return -1;
        }
        return SaveFile::SystemCalls::Write(fd, data, size);
    }
    int Fsync(int fd) override {
        // The comma expression sets errno and then yields -1, so the failure looks like a real
        // failing fsync.
        return Step(QStringLiteral("fsync ") + NameOf(fd)) ? (errno = EIO, -1) : SaveFile::SystemCalls::Fsync(fd);
    }
    int Close(int fd) override {
        // The name is resolved before the descriptor is closed, because afterwards the /proc link
        // no longer points to the file.
        const QString name = NameOf(fd);
        return Step(QStringLiteral("close ") + name) ? (errno = EIO, -1) : SaveFile::SystemCalls::Close(fd);
    }
    int Rename(const char* from, const char* to) override {
        // A rename is recorded by its target's plain name, e.g. "rename banlist.dat", with no
        // "(new)".
        if (Step(QStringLiteral("rename ") + QFileInfo(QFile::decodeName(to)).fileName())) {
            errno = EIO;
            return -1;
        }
        return SaveFile::SystemCalls::Rename(from, to);
    }

private:
    // Resolves the descriptor through the /proc/self/fd link. For ".banlist.dat.a1B2c3", mid(1)
    // drops the leading dot and chopped(7) drops the dot and six characters, giving "banlist.dat
    // (new)"; a folder descriptor gives "folder".
    static QString NameOf(int fd) {
        const QFileInfo file(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)));
        if (file.isDir()) {
            return QStringLiteral("folder");
        }
        // ".banlist.dat.XXXXXX"
        return file.fileName().mid(1).chopped(7) + QStringLiteral(" (new)");
    }
    // Records the call; true when it is to fail.
    bool Step(const QString& call) {
        // Every call takes a step number, merged writes included, so failAt and killAt count calls
        // rather than recorded entries.
        const int step = m_steps++;
        // SIGKILL cannot be caught or handled, so the process dies before the call is made, and
        // the files stay exactly as the previous steps left them.
        if (step == killAt) {
            ::kill(::getpid(), SIGKILL);
        }
        // A write is not recorded again when the previous entry is the same write, so a file
        // written in many chunks shows as one entry; the step is still counted.
        if (!(call.startsWith(QLatin1String("write")) && !calls.isEmpty() && calls.last() == call)) {
            calls.append(call);
        }
        return step == failAt;
    }
    int m_steps = 0;
};

// The calls of one save of the file, as they must come: every byte flushed to disk before the rename, then the folder.
QStringList SaveCalls(const QString& name) {
    // Six entries per save: write, fsync and close of the temporary file, rename onto the target,
    // then fsync and close of the folder so that the rename itself is on disk.
    return {QStringLiteral("write %1 (new)").arg(name),
            QStringLiteral("fsync %1 (new)").arg(name),
            QStringLiteral("close %1 (new)").arg(name),
            QStringLiteral("rename %1").arg(name),
            QStringLiteral("fsync folder"),
            QStringLiteral("close folder")};
}

// The changes of the ban folder that the save tests make, by name, on a folder holding the bans "first" and "second".
void Change(BanStore& store, const QString& change) {
    if (change == QLatin1String("append")) {
        // Appends a third ban, which takes number 3 because the folder's counter is 2.
        store.AppendRecord(PlayerBan(QStringLiteral("new"), QStringLiteral("10.0.0.3")));
    } else if (change == QLatin1String("import")) {
        // An import: the callback returns one shared record plus parallel per-record vectors for
        // nickname, address, reasons and subnet flag, all three entries long.
        store.AppendChosenAlike([](const BanStore&) {
            AlikeRecords alike;
            alike.shared = PlayerBan(QString());
            for (int i = 0; i < 3; ++i) {
                alike.nicknames.push_back(QStringLiteral("imported %1").arg(i));
                alike.ips.push_back(QStringLiteral("10.0.2.%1").arg(i));
                alike.reasons.push_back(alike.shared.reasons);
                alike.subnets.push_back(0);
            }
            return alike;
        });
    } else if (change == QLatin1String("delete")) {
        // Erases record 1, "first".
        store.EraseRecord(1);
    } else if (change == QLatin1String("edit")) {
        // Renames record 2 and sets its end year to 2011; the first list holds text fields and the
        // second holds number fields.
        store.WriteFields(2, {{BanField::Nickname, QStringLiteral("renamed")}}, {{BanField::BanEndYear, 2011}});
    } else if (change == QLatin1String("skin")) {
        // Changes only settings.ini and leaves the ban list alone.
        store.settings().SetSkin(QStringLiteral("Steam"));
    } else {
        QFAIL(qPrintable(change));
    }
}

// Leaves records 1 "first" and 2 "second" with the counter at 2; the store is destroyed on return,
// so each caller opens its own.
void MakeTwoBans(const QString& dir) {
    BanStore store(dir);
    store.AppendRecord(PlayerBan(QStringLiteral("first"), QStringLiteral("10.0.0.1")));
    store.AppendRecord(PlayerBan(QStringLiteral("second"), QStringLiteral("10.0.0.2")));
}

} // namespace

// QTest runs the private slots in declaration order, and each slot ending in _data supplies the
// rows of the slot with the same name without that suffix.
class TestBanStore final : public QObject {
    Q_OBJECT

private slots:
    void legacyFilesLoadWithTheirTexts();
    void bindingCreatesNothing();
    void firstBanTakesNumberOne();
    void subnetBanWritesEmptyReason();
    void appendAfterDeleteTakesNextNumber();
    void hiddenOrEmptyNicknameIsNotLive_data();
    void hiddenOrEmptyNicknameIsNotLive();
    void handEditedValuesRead_data();
    void handEditedValuesRead();
    void numbersAreNeverReused_data();
    void numbersAreNeverReused();
    void secondCopyOfTheProgramTakesTheNextNumber();
    void counterAtMaximumIsAnErrorAndWritesNothing();
    void holdableTextIsWhatTheFileCanHold_data();
    void holdableTextIsWhatTheFileCanHold();
    void textTheFileCannotHoldWritesNothing_data();
    void textTheFileCannotHoldWritesNothing();
    void appendedRecordsReadAsIfWrittenOneByOne_data();
    void appendedRecordsReadAsIfWrittenOneByOne();
    void readOnlyFileStaysReadOnly_data();
    void readOnlyFileStaysReadOnly();
    void leftoversOfKilledWritesAreRemoved();
    void lockPathThatIsNoFileIsNamed_data();
    void lockPathThatIsNoFileIsNamed();
    void heldFolderLockIsReportedAndWritesNothing();
    void lockWaitersTakeTurnsInTheOrderTheyAsked();
    void lockOfAKilledCopyIsFreeAtOnce();
    void counterRaisedMeanwhileIsNotLowered();
    void settingsChangeWaitsForAnImportAndKeepsItsCounter_data();
    void settingsChangeWaitsForAnImportAndKeepsItsCounter();
    void changeByAProgramIgnoringTheLockIsNotOverwritten_data();
    void changeByAProgramIgnoringTheLockIsNotOverwritten();
    void changeMadeWhileTheNewFileIsWrittenIsNotOverwritten_data();
    void changeMadeWhileTheNewFileIsWrittenIsNotOverwritten();
    void storeKeepingOnlyValuesWritesAsTheWholeFileStore_data();
    void storeKeepingOnlyValuesWritesAsTheWholeFileStore();
    void stillStoredAsTellsTheListedBanApart_data();
    void stillStoredAsTellsTheListedBanApart();
    void failedRecordWriteLeavesNoHalfRecord();
    void everySaveFlushesItsFileBeforeTheRename_data();
    void everySaveFlushesItsFileBeforeTheRename();
    void counterThatCannotBeWrittenWritesNoBan_data();
    void counterThatCannotBeWrittenWritesNoBan();
    void killedAtAnyStepOfASaveLeavesOldOrNewFiles_data();
    void killedAtAnyStepOfASaveLeavesOldOrNewFiles();
    void changesRacingEachOtherAreBothKept_data();
    void changesRacingEachOtherAreBothKept();
    void editRewritesOnlyTheGivenFields();
    void idBelongsToTheRecordWhileItsStartIsStamped_data();
    void idBelongsToTheRecordWhileItsStartIsStamped();
    void oldProgramsDeleteAndReusedNumberLeaveNoStrangersId_data();
    void oldProgramsDeleteAndReusedNumberLeaveNoStrangersId();
    void appendWritesIdLinesForRecordsWithAnIdOnly();
    void firstWriteCreatesTheDataFolder();
    void dataFolderIsBesideTheProgramOnlyWithABanFileThere_data();
    void dataFolderIsBesideTheProgramOnlyWithABanFileThere();
    void walkInPiecesReadsAsTheWholeFile_data();
    void walkInPiecesReadsAsTheWholeFile();
    void fileWrittenInPlaceDuringAWalkIsAnError();
};

// Reads the legacy fixture as a store opened on an existing folder would, including a deleted
// record and an unusual end date.
void TestBanStore::legacyFilesLoadWithTheirTexts() {
    QTemporaryDir dir;
    CopyLegacyFixture(dir.path());
    BanStore store(dir.path());
    // The fixture's counter reads 6, the same as its highest record number.
    QCOMPARE(store.settings().Counter(), 6);
    QCOMPARE(store.settings().Skin(), QStringLiteral("Vista (internal)"));

    const BanRecord first = store.LoadRecord(1);
    QCOMPARE(first.nickname, QStringLiteral("Петя"));
    QCOMPARE(first.comment, QStringLiteral("второй раз"));
    // StartText formats the start as day/month/year@hh:mm, with day and month unpadded and hour
    // and minute padded.
    QCOMPARE(StartText(first.start), QStringLiteral("5/3/2008@07:04"));
    QCOMPARE(first.type, QStringLiteral("2 Hours"));
    // The end is two hours after the 07:04 start, on the same day.
    QCOMPARE(first.end, (BanTime{9, 4, 5, 3, 2008}));
    QVERIFY(!first.subnet);

    const BanRecord subnet = store.LoadRecord(2);
    // Both the derived IsSubnet() and the stored subnet flag must agree for record 2.
    QVERIFY(subnet.IsSubnet());
    QVERIFY(subnet.subnet);
    QCOMPARE(subnet.comment, QString(QLatin1String("")));

    // Record 3 is not live, yet its reason line still reads, and an absent text field reads as
    // "0".
    QVERIFY(!store.IsLive(3));
    QVERIFY(store.ReadFlag(BanField::BanCheat, 3)); // a deleted ban keeps its reason lines
    QCOMPARE(store.ReadText(BanField::Ip, 3), QStringLiteral("0"));
    QCOMPARE(ReasonText(store.LoadReasons(4)), QStringLiteral("CHEAT/SWEARING"));

    const BanRecord sixth = store.LoadRecord(6);
    QCOMPARE(sixth.comment, QStringLiteral("wallhack на de_dust2"));
    // An end with month 13 is loaded as stored, not normalised into a later date.
    QCOMPARE(sixth.end, (BanTime{10, 0, 3, 13, 2107}));
    QCOMPARE(ReasonText(sixth.reasons), QStringLiteral("AIM/WH/SWEARING"));
    // The list skips 3, the record that is not live.
    QCOMPARE(store.NumbersDescending(), (std::vector<int>{6, 5, 4, 2, 1}));
}

// Opening and refreshing a store on an empty folder only reads, so the folder must stay empty,
// with no lock file or hidden temporary file either.
void TestBanStore::bindingCreatesNothing() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.Refresh();
    QVERIFY(!store.IsLive(1));
    // Defaults for a missing file: text reads "0", the counter reads 0, and the highest number is
    // 0.
    QCOMPARE(store.ReadText(BanField::Nickname, 1), QStringLiteral("0"));
    QCOMPARE(store.settings().Counter(), 0);
    QCOMPARE(store.settings().Skin(), QStringLiteral("0"));
    QCOMPARE(store.HighestNumber(), 0);
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void TestBanStore::firstBanTakesNumberOne() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    const BanRecord ban = PlayerBan(QStringLiteral("Вася"));
    QCOMPARE(store.AppendRecord(ban), 1);
    // settings.ini is written as a MainData section with CRLF line ends and just the counter.
    QCOMPARE(ReadAll(dir.filePath(BanStore::SettingsName)), QByteArray("[MainData]\r\nCounter=1\r\n"));

    const QByteArray file = ReadAll(dir.filePath(BanStore::BanListName));
    // The ban list starts with the NICKNAME, IP and BAN_TIME sections, the nickname in single-byte
    // Windows-1251 form, because a new file carries no UTF-8 mark.
    QVERIFY(file.startsWith("[NICKNAME]\r\n1=\xC2\xE0\xF1\xFF\r\n[IP]\r\n1=10.0.0.1\r\n[BAN_TIME]\r\n1=120\r\n"));
    // 22 sections, each a header line plus one record line, give 44 CRLFs.
    QCOMPARE(file.count("\r\n"), 44); // 22 sections with one line each
    QCOMPARE(SectionsHolding(store, 1).size(), 22);
    // A player ban writes no BAN_REASON line; only subnet bans do.
    QVERIFY(!SectionsHolding(store, 1).contains(QStringLiteral("BAN_REASON")));

    BanStore reopened(dir.path());
    const BanRecord back = reopened.LoadRecord(1);
    QCOMPARE(back.nickname, ban.nickname);
    QCOMPARE(back.ip, ban.ip);
    QCOMPARE(back.minutes, ban.minutes);
    QCOMPARE(back.type, ban.type);
    QCOMPARE(back.start, ban.start);
    // The end read back is 0:30 on 16/3/2009, 120 minutes after the 22:30 start.
    QCOMPARE(back.end, (BanTime{0, 30, 16, 3, 2009}));
    QCOMPARE(back.reasons, ban.reasons);
    QCOMPARE(back.comment, ban.comment);
    // Only the two data files remain: the lock file and any temporary file are gone after the
    // write.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() == 2);
}

// A subnet ban needs both the SubnetMarker nickname and the subnet flag.
void TestBanStore::subnetBanWritesEmptyReason() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(PlayerBan(QStringLiteral("Player")));
    BanRecord subnet = PlayerBan(SubnetMarker, QStringLiteral("127.0.0.1"));
    subnet.subnet = true;
    QCOMPARE(store.AppendRecord(subnet), 2);
    // 23 sections: the 22 of a player ban plus BAN_REASON.
    QCOMPARE(SectionsHolding(store, 2).size(), 23);
    // A default that is not empty tells an empty stored value apart from a missing line.
    QCOMPARE(store.banList().ReadString("BAN_REASON", "2", QStringLiteral("absent")), QString(QLatin1String("")));
    QVERIFY(!store.banList().HasKey("BAN_REASON", "1"));
    // Sections appear in the order of their first write: BAN_REASON comes last.
    QVERIFY(ReadAll(dir.filePath(BanStore::BanListName)).endsWith("[BAN_REASON]\r\n2=\r\n"));
}

// Erasing a record keeps its number used: later appends continue from the counter rather than
// filling the gap.
void TestBanStore::appendAfterDeleteTakesNextNumber() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    for (int i = 1; i <= 5; ++i) {
        BanRecord ban = PlayerBan(QStringLiteral("p%1").arg(i));
        // Cheat is set so that every reason section holds a 1 or 0 line that the erase must keep.
        ban.reasons.Set(Reason::Cheat);
        QCOMPARE(store.AppendRecord(ban), i);
    }
    store.EraseRecord(3);
    QVERIFY(!store.IsLive(3));
    // After the erase only the seven reason sections still hold number 3; every other field line
    // is removed.
    QCOMPARE(SectionsHolding(store, 3),
             (QStringList{QStringLiteral("BAN_CHEAT"), QStringLiteral("BAN_AIM"), QStringLiteral("BAN_WH"),
                          QStringLiteral("BAN_AIM_WH"), QStringLiteral("BAN_SH"), QStringLiteral("BAN_RG"),
                          QStringLiteral("BAN_SW")}));
    // The erase does not lower the counter, so the next append takes 6 rather than 3.
    QCOMPARE(store.settings().Counter(), 5);
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("p6"))), 6);
    QCOMPARE(store.NumbersDescending(), (std::vector<int>{6, 5, 4, 2, 1}));
    QVERIFY(!QFile::exists(dir.filePath(BanStore::LockName)));
}

// Rows show that only an empty value or a "0" after trimming blanks and dropping quotes means no
// record; "00" is a real nickname.
void TestBanStore::hiddenOrEmptyNicknameIsNotLive_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("live");
    QTest::newRow("nickname") << QByteArray("1=x") << true;
    QTest::newRow("zero") << QByteArray("1=0") << false;
    QTest::newRow("empty") << QByteArray("1=") << false;
    QTest::newRow("blank") << QByteArray("1=   ") << false;
    QTest::newRow("quoted zero") << QByteArray("1=\"0\"") << false;
    QTest::newRow("zero zero") << QByteArray("1=00") << true;
}

void TestBanStore::hiddenOrEmptyNicknameIsNotLive() {
    QFETCH(QByteArray, line);
    QFETCH(bool, live);
    QTemporaryDir dir;
    // A file holding only a NICKNAME section with one line for record 1.
    WriteAll(dir.filePath(BanStore::BanListName), "[NICKNAME]\r\n" + line + "\r\n");
    BanStore store(dir.path());
    QCOMPARE(store.IsLive(1), live);
}

// Each row puts one hand-written value under key 7 of a section and gives what ReadNumber and
// ReadFlag should make of it.
void TestBanStore::handEditedValuesRead_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("flag");
    // Hexadecimal with a 0x prefix reads as 30, and a nonzero value reads as a set flag.
    QTest::newRow("hex end day") << QByteArray("BAN_END_DAY") << QByteArray("0x1E") << 30 << true;
    // Text that is not a number reads as 0 and as an unset flag.
    QTest::newRow("letters") << QByteArray("BAN_END_DAY") << QByteArray("abc") << 0 << false;
    // Any nonzero flag value counts as set, not only 1.
    QTest::newRow("flag two") << QByteArray("BAN_CHEAT") << QByteArray("2") << 2 << true;
    QTest::newRow("flag zero") << QByteArray("BAN_CHEAT") << QByteArray("0") << 0 << false;
    // BAN_OTHER is not the section of the field read, so the line is never reached and both reads
    // fall back to 0 and false.
    QTest::newRow("flag missing") << QByteArray("BAN_OTHER") << QByteArray("1") << 0 << false;
}

void TestBanStore::handEditedValuesRead() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, value);
    QFETCH(int, number);
    QFETCH(bool, flag);
    QTemporaryDir dir;
    WriteAll(dir.filePath(BanStore::BanListName), "[" + section + "]\r\n7=" + value + "\r\n");
    BanStore store(dir.path());
    // Every section other than BAN_CHEAT is read through BanEndDay, which is how the BAN_OTHER row
    // reads a section that holds nothing.
    const BanField field = section == "BAN_CHEAT" ? BanField::BanCheat : BanField::BanEndDay;
    QCOMPARE(store.ReadNumber(field, 7), number);
    QCOMPARE(store.ReadFlag(field, 7), flag);
}

// The next number is one past the larger of the counter and the highest nickname key, so a
// lowered, negative, unreadable or missing counter cannot hand out a used number again.
void TestBanStore::numbersAreNeverReused_data() {
    QTest::addColumn<QByteArray>("settings"); // empty: no settings.ini
    QTest::addColumn<int>("next");
    // A counter of 9 above record 5 gives 10.
    QTest::newRow("counter above the records") << QByteArray("[MainData]\r\nCounter=9\r\n") << 10;
    // A counter of 2 below record 5 gives 6.
    QTest::newRow("counter lowered by hand") << QByteArray("[MainData]\r\nCounter=2\r\n") << 6;
    QTest::newRow("negative counter") << QByteArray("[MainData]\r\nCounter=-40\r\n") << 6;
    QTest::newRow("counter made of letters") << QByteArray("[MainData]\r\nCounter=many\r\n") << 6;
    QTest::newRow("settings.ini lost") << QByteArray() << 6;
}

void TestBanStore::numbersAreNeverReused() {
    QFETCH(QByteArray, settings);
    QFETCH(int, next);
    QTemporaryDir dir;
    // Records 1 and 5 exist, with nothing in between.
    WriteAll(dir.filePath(BanStore::BanListName), "[NICKNAME]\r\n1=a\r\n5=old\r\n[IP]\r\n1=1.1.1.1\r\n5=5.5.5.5\r\n");
    if (!settings.isEmpty()) {
        WriteAll(dir.filePath(BanStore::SettingsName), settings);
    }
    BanStore store(dir.path());
    QCOMPARE(store.NumbersDescending(), (std::vector<int>{5, 1}));
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("new"))), next);
    QCOMPARE(store.settings().Counter(), next);
    // The append must leave record 5's lines as they were.
    QCOMPARE(store.ReadText(BanField::Nickname, 5), QStringLiteral("old"));
    QCOMPARE(store.ReadText(BanField::Ip, 5), QStringLiteral("5.5.5.5"));
}

// Two stores opened before either writes: each append re-reads the folder before choosing a
// number, so the second takes 2 although its own copy was read before record 1 existed.
void TestBanStore::secondCopyOfTheProgramTakesTheNextNumber() {
    QTemporaryDir dir;
    BanStore first(dir.path());
    BanStore second(dir.path());
    QCOMPARE(first.AppendRecord(PlayerBan(QStringLiteral("one"))), 1);
    QCOMPARE(second.AppendRecord(PlayerBan(QStringLiteral("two"))), 2); // its copy of the files was old
    // Refresh is needed before the first store sees the record the second one wrote.
    first.Refresh();
    QCOMPARE(first.ReadText(BanField::Nickname, 1), QStringLiteral("one"));
    QCOMPARE(first.ReadText(BanField::Nickname, 2), QStringLiteral("two"));
    QCOMPARE(first.settings().Counter(), 2);
}

// At the largest int counter the next number would overflow, so the append throws before anything
// reaches disk and banlist.dat is not even created.
void TestBanStore::counterAtMaximumIsAnErrorAndWritesNothing() {
    QTemporaryDir dir;
    const QByteArray settings = "[MainData]\r\nCounter=2147483647\r\n";
    WriteAll(dir.filePath(BanStore::SettingsName), settings);
    BanStore store(dir.path());
    QVERIFY_THROWS_EXCEPTION(NabrixError, store.AppendRecord(PlayerBan(QStringLiteral("x"))));
    QCOMPARE(ReadAll(dir.filePath(BanStore::SettingsName)), settings);
    QVERIFY(!QFile::exists(dir.filePath(BanStore::BanListName)));
}

void TestBanStore::holdableTextIsWhatTheFileCanHold_data() {
    QTest::addColumn<QByteArray>("banList"); // the file's start, which says its encoding
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("held");
    // A file without a byte-order mark is treated as Windows-1251; the UTF-8 mark in the next line
    // selects UTF-8.
    const QByteArray cp1251("[NICKNAME]\r\n");
    const QByteArray utf8("\xEF\xBB\xBF[NICKNAME]\r\n");
    // Five characters longer than any stored value may be.
    const QString longText(BanStore::MaxTextLength + 5, QLatin1Char('x'));
    QTest::newRow("Windows-1251 holds Cyrillic") << cp1251 << QStringLiteral("Вася") << QStringLiteral("Вася");
    // Each character the encoding lacks becomes one '?', keeping the text's length.
    QTest::newRow("one '?' for each character it cannot hold")
        << cp1251 << QStringLiteral("Niño★x") << QStringLiteral("Ni?o?x");
    // A character outside the 16-bit range, two UTF-16 units, still becomes a single '?'.
    QTest::newRow("one '?' for a character beyond 16 bits")
        << cp1251 << QStringLiteral("a\U0001F600b") << QStringLiteral("a?b");
    QTest::newRow("cut at the longest text") << cp1251 << longText << longText.left(BanStore::MaxTextLength);
    // MaxTextLength - 1 letters followed by a two-unit character: the pair would cross the cut, so
    // it is dropped whole together with everything after it, leaving MaxTextLength - 1 letters.
    QTest::newRow("never half a character at the cut")
        << utf8 << QString(BanStore::MaxTextLength - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600yz")
        << QString(BanStore::MaxTextLength - 1, QLatin1Char('x'));
    QTest::newRow("UTF-8 holds every character") << utf8 << QStringLiteral("Niño★") << QStringLiteral("Niño★");
}

void TestBanStore::holdableTextIsWhatTheFileCanHold() {
    QFETCH(QByteArray, banList);
    QFETCH(QString, text);
    QFETCH(QString, held);
    QTemporaryDir dir;
    WriteAll(dir.filePath(BanStore::BanListName), banList);
    BanStore store(dir.path());
    bool changed = false;
    // changed is true exactly when the text had to be altered.
    QCOMPARE(store.HoldableText(text, &changed), held);
    QCOMPARE(changed, held != text);
    // CheckText throws when a text cannot be stored, so returning normally shows that the adjusted
    // text is storable.
    store.CheckText(held); // what it gives, the file holds
}

// The named column is a piece the error message must contain: the first character that cannot be
// stored, or 2047 for a value that is too long.
void TestBanStore::textTheFileCannotHoldWritesNothing_data() {
    QTest::addColumn<bool>("inComment"); // else the nickname
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("outside Windows-1251") << false << QStringLiteral("玩家") << QStringLiteral("玩");
    // 2048 characters exceed the limit that the message states as 2047.
    QTest::newRow("longer than a value can be") << false << QString(2048, QLatin1Char('x')) << QStringLiteral("2047");
    // The comment comes late among the fields, after the counter's write has begun in other cases.
    QTest::newRow("comment outside Windows-1251") << true << QStringLiteral("玩家") << QStringLiteral("玩");
    QTest::newRow("comment too long") << true << QString(2048, QLatin1Char('x')) << QStringLiteral("2047");
}

// Length and encoding are checked before anything is written, so the counter does not move either.
void TestBanStore::textTheFileCannotHoldWritesNothing() {
    QFETCH(bool, inComment);
    QFETCH(QString, text);
    QFETCH(QString, named);
    QTemporaryDir dir;
    BanStore store(dir.path());
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("ok"))), 1);
    const QByteArray before = ReadAll(dir.filePath(BanStore::BanListName));
    const QByteArray settingsBefore = ReadAll(dir.filePath(BanStore::SettingsName));
    BanRecord ban = PlayerBan(inComment ? QStringLiteral("late") : text);
    if (inComment) {
        ban.comment = text;
    }
    try {
        // The valid record comes first, so a store that wrote record by record would already have
        // stored it.
        store.AppendRecords({PlayerBan(QStringLiteral("fine")), ban});
        QFAIL("a text that the ban file cannot hold was stored");
    } catch (const NabrixError& error) {
        QVERIFY2(error.message().contains(named), qPrintable(error.message()));
    }
    QCOMPARE(ReadAll(dir.filePath(BanStore::BanListName)), before);
    QCOMPARE(ReadAll(dir.filePath(BanStore::SettingsName)), settingsBefore);
    QCOMPARE(store.settings().Counter(), 1);
}

// firstSubnet picks which of the four records becomes a subnet ban; record 3 also becomes one
// whenever firstSubnet is 0 or more.
void TestBanStore::appendedRecordsReadAsIfWrittenOneByOne_data() {
    QTest::addColumn<QByteArray>("banList"); // "legacy" for the legacy fixture
    QTest::addColumn<int>("firstSubnet");    // the place of the first subnet ban among the records, -1 for none
    QTest::newRow("new folder, no subnet ban") << QByteArray() << -1;
    QTest::newRow("new folder, subnet ban first") << QByteArray() << 0;
    QTest::newRow("new folder, subnet ban later") << QByteArray() << 2;
    QTest::newRow("legacy files") << QByteArray("legacy") << 1;
    // Hand-edited: a section already holds a number the records take, and the file ends without a line break.
    QTest::newRow("number already in a section")
        << QByteArray("[NICKNAME]\r\n1=a\r\n[BAN_AIM]\r\n3=1\r\n2=0\r\n[BAN_COMMENT]\r\n9=x") << 1;
}

// Records are appended section by section at once; the file must read as if they were written record by record.
void TestBanStore::appendedRecordsReadAsIfWrittenOneByOne() {
    QFETCH(QByteArray, banList);
    QFETCH(int, firstSubnet);
    QTemporaryDir appended;
    QTemporaryDir reference;
    // Both folders start from the same files: one receives the batched append and the other the
    // record-by-record reference.
    for (const QTemporaryDir* dir : {&appended, &reference}) {
        if (banList == "legacy") {
            CopyLegacyFixture(dir->path());
        } else if (!banList.isEmpty()) {
            WriteAll(dir->filePath(BanStore::BanListName), banList);
        }
    }
    std::vector<BanRecord> records;
    for (int i = 0; i < 4; ++i) {
        // Even records get Cyrillic nicknames and odd ones blanks at both ends, which must survive
        // the round trip.
        BanRecord ban = PlayerBan(i % 2 == 0 ? QStringLiteral("игрок %1").arg(i) : QStringLiteral(" p%1 ").arg(i),
                                  QStringLiteral("10.0.0.%1").arg(i + 1));
        // The second argument sets or clears the flag, so only record 3 has Cheat.
        ban.reasons.Set(Reason::Cheat, i == 3);
        if (i == 1) {
            // Numbers wider than 16 bits, and a negative one.
            ban.minutes = 43200;
            ban.end.year = 70000;
            ban.start.hour = -1;
        }
        // With firstSubnet 2, records 2 and 3 become subnet bans; with 0, records 0 and 3.
        if (firstSubnet >= 0 && (i == firstSubnet || i == 3)) {
            ban = PlayerBan(SubnetMarker, QStringLiteral("10.%1.0.0").arg(i + 1));
            ban.subnet = true;
        }
        records.push_back(ban);
    }
    BanStore store(appended.path());
    // New records take the numbers after the highest one already stored.
    const int first = store.HighestNumber() + 1;
    QCOMPARE(store.AppendRecords(records), (std::vector<int>{first, first + 1, first + 2, first + 3}));
    // The reference folder's ban list, to which the same records are applied one by one.
    IniFile expected(QDir(reference.path()).filePath(BanStore::BanListName));
    IniFile::Batch batch;
    WriteRecordByRecord(batch, records, first);
    expected.Apply(std::move(batch));
    // Byte equality: the batch writes lines and new sections exactly where record-by-record writes
    // would.
    QCOMPARE(ReadAll(store.banList().path()), ReadAll(expected.path()));
    // The store's parsed copy must describe the file as a fresh parse of it does, so later reads
    // need no refresh.
    QCOMPARE(store.banList().DescribeParse(), IniFile(store.banList().path()).DescribeParse());
    // The counter ends at the last number handed out.
    QCOMPARE(store.settings().Counter(), first + 3);

    // Records alike (as an import adds them) are written as the same whole records are.
    AlikeRecords alike;
    // The shared part comes from record 1, with its numbers wider than 16 bits.
    alike.shared = records[1]; // its numbers are wider than 16 bits
    std::vector<BanRecord> same;
    for (const BanRecord& record : records) {
        // Each whole record is the shared record with that record's own nickname, address, reasons
        // and subnet flag, which is what AppendChosenAlike puts together.
        BanRecord whole = alike.shared;
        whole.nickname = record.nickname;
        whole.ip = record.ip;
        whole.reasons = record.reasons;
        whole.subnet = record.subnet;
        same.push_back(whole);
        alike.nicknames.push_back(record.nickname);
        alike.ips.push_back(record.ip);
        alike.reasons.push_back(record.reasons);
        alike.subnets.push_back(record.subnet ? 1 : 0);
    }
    QTemporaryDir wholeDir;
    QTemporaryDir alikeDir;
    QTemporaryDir doneDir;
    // Three folders start alike: one for whole records, one for alike records, and one for alike
    // records with AfterWrite::Done.
    for (const QTemporaryDir* dir : {&wholeDir, &alikeDir, &doneDir}) {
        if (banList == "legacy") {
            CopyLegacyFixture(dir->path());
        } else if (!banList.isEmpty()) {
            WriteAll(dir->filePath(BanStore::BanListName), banList);
        }
    }
    BanStore wholeStore(wholeDir.path());
    BanStore alikeStore(alikeDir.path());
    const std::vector<int> numbers = wholeStore.AppendRecords(same);
    // Alike records take the same numbers as the whole records.
    QCOMPARE(alikeStore.AppendChosenAlike([&](const BanStore&) { return alike; }), numbers);
    QCOMPARE(ReadAll(alikeStore.banList().path()), ReadAll(wholeStore.banList().path()));
    // The counter file must match as well.
    QCOMPARE(ReadAll(alikeStore.settingsFile().path()), ReadAll(wholeStore.settingsFile().path()));
    QCOMPARE(alikeStore.banList().DescribeParse(), IniFile(alikeStore.banList().path()).DescribeParse());

    // A caller done with the store writes the same; its parsed copy is let go of and read again by a refresh.
    BanStore doneStore(doneDir.path());
    // AfterWrite::Done writes the same bytes but drops the store's parsed copy, so ChangedOnDisk
    // reports the file as newer until Refresh.
    QCOMPARE(doneStore.AppendChosenAlike([&](const BanStore&) { return alike; }, AfterWrite::Done), numbers);
    QCOMPARE(ReadAll(doneStore.banList().path()), ReadAll(wholeStore.banList().path()));
    QVERIFY(doneStore.banList().ChangedOnDisk());
    doneStore.Refresh();
    QCOMPARE(doneStore.banList().DescribeParse(), alikeStore.banList().DescribeParse());
    // After the refresh, numbering goes on from the last imported number.
    QCOMPARE(doneStore.AppendRecord(PlayerBan(QStringLiteral("after"))), numbers.back() + 1);

    // The same, told once beforehand; the append after it keeps its copy up to date again.
    QTemporaryDir endDir;
    if (banList == "legacy") {
        CopyLegacyFixture(endDir.path());
    } else if (!banList.isEmpty()) {
        WriteAll(endDir.filePath(BanStore::BanListName), banList);
    }
    BanStore endStore(endDir.path());
    // Has the same effect as Done, but set beforehand and applied to the next write only.
    endStore.EndRunAfterNextWrite();
    QCOMPARE(endStore.AppendChosenAlike([&](const BanStore&) { return alike; }), numbers);
    QCOMPARE(ReadAll(endStore.banListPath()), ReadAll(wholeStore.banListPath()));
    QVERIFY(endStore.banList().ChangedOnDisk());
    endStore.Refresh();
    QCOMPARE(endStore.banList().DescribeParse(), alikeStore.banList().DescribeParse());
    QCOMPARE(endStore.AppendRecord(PlayerBan(QStringLiteral("after"))), numbers.back() + 1);
    // This append came after the one-time request, so the store's copy is kept current again.
    QVERIFY(!endStore.banList().ChangedOnDisk());
}

void TestBanStore::readOnlyFileStaysReadOnly_data() {
    QTest::addColumn<QString>("readOnly");
    QTest::newRow("ban list") << BanStore::BanListName;
    QTest::newRow("settings") << BanStore::SettingsName;
}

// A rename would replace a file without write permission; the write is refused as an in-place one would be.
void TestBanStore::readOnlyFileStaysReadOnly() {
    QFETCH(QString, readOnly);
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        store.AppendRecord(PlayerBan(QStringLiteral("first")));
    }
    const QString banList = dir.filePath(BanStore::BanListName);
    const QString settings = dir.filePath(BanStore::SettingsName);
    const QString locked = dir.filePath(readOnly);
    const auto everyone = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(dir.path(), everyone | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther |
                                                  QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    for (const QString& path : {banList, settings}) {
        // The file under test gets read permission only; the other file is writable by all, so the
        // child can write it after dropping privileges.
        QVERIFY(QFile::setPermissions(path, path == locked ? everyone : everyone | QFile::WriteOther));
    }
    const QByteArray listBefore = ReadAll(banList);
    const QByteArray settingsBefore = ReadAll(settings);
    // Exit codes: 0 for the expected refusal naming the locked file, 2 for any other error, 1 when
    // the append succeeded.
    const ChildResult result = RunInChild([&] {
        // root ignores permission bits, so the child gives up root before it tries to write.
        DropRootPrivileges();
        BanStore store(dir.path());
        try {
            store.AppendRecord(PlayerBan(QStringLiteral("second")));
        } catch (const NabrixError& error) {
            return error.message() == QStringLiteral("Unable to write to %1").arg(locked) ? 0 : 2;
        }
        return 1;
    });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(ReadAll(banList), listBefore);
    QCOMPARE(ReadAll(settings), settingsBefore);
    // No write permission may come back on the refused file.
    QCOMPARE(QFileInfo(locked).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

// Only hidden temporary files named after a data file with exactly six trailing characters, and
// left for some time, are removed by the next write.
void TestBanStore::leftoversOfKilledWritesAreRemoved() {
    QTemporaryDir dir;
    // Two minutes old, long enough for a leftover to be treated as abandoned.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-120);
    // Both names follow the pattern of a leading dot, a data file name, a dot and six characters.
    const QStringList leftovers = {QStringLiteral(".banlist.dat.a1B2c3"), QStringLiteral(".settings.ini.Zz9Yy8")};
    // Kept: a fresh file of that pattern, one with a longer suffix, and one without the leading
    // dot.
    const QStringList kept = {QStringLiteral(".banlist.dat.fresh1"), QStringLiteral(".banlist.dat.longer12"),
                              QStringLiteral("banlist.dat.a1B2c3")};
    for (const QString& name : leftovers + kept) {
        WriteAll(dir.filePath(name), "half");
        // The fresh file keeps its current time; every other file is back-dated.
        if (name != QLatin1String(".banlist.dat.fresh1")) {
            QFile file(dir.filePath(name));
            // setFileTime needs the file open.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    BanStore store(dir.path());
    store.AppendRecord(PlayerBan(QStringLiteral("after a crash")));
    for (const QString& name : leftovers) {
        QVERIFY2(!QFile::exists(dir.filePath(name)), qPrintable(name));
    }
    for (const QString& name : kept) {
        QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
    }
}

void TestBanStore::lockPathThatIsNoFileIsNamed_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("folder") << QStringLiteral("folder")
                            << QStringLiteral("Cannot use the lock file %1: it is a folder");
    QTest::newRow("fifo") << QStringLiteral("fifo")
                          << QStringLiteral("Cannot use the lock file %1: it is not a regular file");
}

// A lock path that is a folder or a FIFO cannot serve as the lock: the append throws the matching
// message and no ban file is created.
void TestBanStore::lockPathThatIsNoFileIsNamed() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString lock = dir.filePath(BanStore::LockName);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lock));
    } else {
        // mkfifo places a named pipe at the lock path, with owner read and write.
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    }
    BanStore store(dir.path());
    try {
        store.AppendRecord(PlayerBan(QStringLiteral("x")));
        QFAIL("a ban was written without the folder lock");
    } catch (const NabrixError& error) {
        QCOMPARE(error.message(), message.arg(lock));
    }
    QVERIFY(!QFile::exists(dir.filePath(BanStore::BanListName)));
}

// Four bans with 2000-character comments make banlist.dat far larger than settings.ini.
void TestBanStore::failedRecordWriteLeavesNoHalfRecord() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    BanRecord big = PlayerBan(QStringLiteral("big"));
    big.comment = QString(2000, QLatin1Char('c'));
    for (int i = 0; i < 4; ++i) {
        store.AppendRecord(big);
    }
    const QString banList = dir.filePath(BanStore::BanListName);
    const QByteArray before = ReadAll(banList);

    // settings.ini stays small enough to write; the larger ban file cannot grow.
    const ChildResult result = RunInChild([&] {
        // Caps file size at the ban list's current size, so the new settings.ini fits but a new
        // ban list with one more record cannot be written.
        LimitFileSize(rlim_t(before.size()));
        BanStore child(dir.path());
        try {
            child.AppendRecord(PlayerBan(QStringLiteral("late")));
        } catch (const NabrixError& error) {
            // 0 for the expected refusal naming the ban list, 2 for another error, 1 when nothing
            // failed.
            return error.message() == QStringLiteral("Unable to write to %1").arg(banList) ? 0 : 2;
        }
        return 1;
    });
    QCOMPARE(result.exitCode, 0);
    // The ban list keeps its old bytes, with no half record.
    QCOMPARE(ReadAll(banList), before);
    store.Refresh();
    // The counter was saved before the ban list, so number 5 is used up even though record 5 was
    // never written.
    QCOMPARE(store.settings().Counter(), 5); // the number is used up, as with the old program
    QVERIFY(!store.IsLive(5));
    QCOMPARE(SectionsHolding(store, 5), QStringList());
    // The next ban takes 6, past the used-up number.
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("next"))), 6);
}

void TestBanStore::everySaveFlushesItsFileBeforeTheRename_data() {
    QTest::addColumn<BanStore::Use>("keep");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");
    // An append or import saves settings.ini and then banlist.dat; an erase or edit saves only the
    // ban list; a skin change saves only settings.
    const QStringList counterThenBans = SaveCalls(QStringLiteral("settings.ini")) + SaveCalls(BanStore::BanListName);
    // Each change is checked with both kinds of store.
    for (const auto& [keep, name] : {std::pair{BanStore::Use::OneCommand, "whole file held"},
                                     std::pair{BanStore::Use::HeldOpen, "values held, write streamed"}}) {
        QTest::addRow("%s, append", name) << keep << QStringLiteral("append") << counterThenBans;
        QTest::addRow("%s, import", name) << keep << QStringLiteral("import") << counterThenBans;
        QTest::addRow("%s, delete", name) << keep << QStringLiteral("delete") << SaveCalls(BanStore::BanListName);
        QTest::addRow("%s, edit", name) << keep << QStringLiteral("edit") << SaveCalls(BanStore::BanListName);
        QTest::addRow("%s, skin", name) << keep << QStringLiteral("skin") << SaveCalls(BanStore::SettingsName);
    }
}

// A file renamed before its bytes reach the disk can be empty after a power cut: each save flushes the new file, then
// renames it, then flushes the folder, and an added ban's counter is on disk before the ban is.
void TestBanStore::everySaveFlushesItsFileBeforeTheRename() {
    QFETCH(BanStore::Use, keep);
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    MakeTwoBans(dir.path());
    // The store is refreshed before the recorder is installed.
    BanStore store(dir.path(), keep);
    store.Refresh();
    RecordedCalls calls;
    SaveFile::SetSystemCalls(&calls);
    // Resets the global hook even when a check returns early, so later cases use the real system
    // calls.
    const auto restore = qScopeGuard([] { SaveFile::SetSystemCalls(nullptr); });
    Change(store, change);
    // The recorded calls must equal the expected sequence exactly, order included.
    QCOMPARE(calls.calls, expected);
}

// Fails in turn each of the first four settings.ini calls: write, fsync and close of the new file,
// and the rename.
void TestBanStore::counterThatCannotBeWrittenWritesNoBan_data() {
    QTest::addColumn<BanStore::Use>("keep");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("failAt");
    const QStringList calls = SaveCalls(BanStore::SettingsName);
    for (const auto& [keep, name] :
         {std::pair{BanStore::Use::OneCommand, "whole file held"}, std::pair{BanStore::Use::HeldOpen, "values held"}}) {
        for (const QString& change : {QStringLiteral("append"), QStringLiteral("import")}) {
            for (int failAt = 0; failAt <= 3; ++failAt) {
                // Each row is named after the call that fails.
                QTest::addRow("%s, %s, %s fails", name, qPrintable(change), qPrintable(calls[failAt]))
                    << keep << change << failAt;
            }
        }
    }
}

// The counter is written first so that no ban is stored under a number it has not passed: when its write fails, the
// ban list is not written at all, and the next ban takes the number this one would have had.
void TestBanStore::counterThatCannotBeWrittenWritesNoBan() {
    QFETCH(BanStore::Use, keep);
    QFETCH(QString, change);
    QFETCH(int, failAt);
    QTemporaryDir dir;
    MakeTwoBans(dir.path());
    const QString banList = dir.filePath(BanStore::BanListName);
    const QString settings = dir.filePath(BanStore::SettingsName);
    const QByteArray bans = ReadAll(banList);
    const QByteArray counter = ReadAll(settings);
    BanStore store(dir.path(), keep);
    store.Refresh();
    RecordedCalls calls;
    calls.failAt = failAt;
    SaveFile::SetSystemCalls(&calls);
    auto restore = qScopeGuard([] { SaveFile::SetSystemCalls(nullptr); });
    QString message;
    try {
        Change(store, change);
    } catch (const NabrixError& error) {
        message = error.message();
    }
    // The guard is dismissed and the hook cleared by hand, so the refresh and append that follow
    // use the real calls.
    restore.dismiss();
    SaveFile::SetSystemCalls(nullptr);
    // UnableToWrite gives the message for the settings path.
    QCOMPARE(message, UnableToWrite(settings));
    // Nothing was tried after the failed call, so there is one entry per step up to it.
    QCOMPARE(calls.calls.size(), failAt + 1); // nothing was tried after the failed call
    QCOMPARE(ReadAll(banList), bans);
    QCOMPARE(ReadAll(settings), counter);
    // No temporary settings file is left behind.
    QCOMPARE(FolderEntries(dir.path()).filter(QStringLiteral(".settings.ini.")), QStringList());
    store.Refresh();
    // The counter never reached disk, so the next ban takes 3, the number this change would have
    // used.
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("after"))), 3);
}

void TestBanStore::killedAtAnyStepOfASaveLeavesOldOrNewFiles_data() {
    QTest::addColumn<BanStore::Use>("keep");
    QTest::addColumn<QString>("change");
    for (const auto& [keep, name] : {std::pair{BanStore::Use::OneCommand, "whole file held"},
                                     std::pair{BanStore::Use::HeldOpen, "values held, write streamed"}}) {
        // Skin is left out; only ban-list changes are killed here.
        for (const char* change : {"append", "import", "delete", "edit"}) {
            QTest::addRow("%s, %s", name, change) << keep << QString::fromLatin1(change);
        }
    }
}

// The program killed before each system call of a change, in turn: every file is left as it was or as the change
// made it, and the ban list is never newer than the counter.
void TestBanStore::killedAtAnyStepOfASaveLeavesOldOrNewFiles() {
    QFETCH(BanStore::Use, keep);
    QFETCH(QString, change);
    QTemporaryDir reference;
    MakeTwoBans(reference.path());
    // The old bytes are recorded, and then the same change is made in the reference folder to get
    // the new bytes.
    const QByteArray oldBans = ReadAll(reference.filePath(BanStore::BanListName));
    const QByteArray oldCounter = ReadAll(reference.filePath(BanStore::SettingsName));
    {
        BanStore store(reference.path(), keep);
        Change(store, change);
    }
    const QByteArray newBans = ReadAll(reference.filePath(BanStore::BanListName));
    const QByteArray newCounter = ReadAll(reference.filePath(BanStore::SettingsName));
    QVERIFY(newBans != oldBans);

    // Each pass kills the child one call later than the pass before; a pass the child survives
    // ends the loop.
    int step = 0;
    for (;; ++step) {
        // A bound, so a change that keeps making calls ends the case instead of looping forever.
        QVERIFY2(step < 100, "the change never finished");
        QTemporaryDir dir;
        // Every pass starts from fresh copies of the old files.
        WriteAll(dir.filePath(BanStore::BanListName), oldBans);
        WriteAll(dir.filePath(BanStore::SettingsName), oldCounter);
        // The kill hits the child only; exitCode -1 means it died before finishing.
        const ChildResult result = RunInChild([&] {
            RecordedCalls calls;
            calls.killAt = step;
            SaveFile::SetSystemCalls(&calls);
            BanStore store(dir.path(), keep);
            Change(store, change);
            return 0;
        });
        const QByteArray bans = ReadAll(dir.filePath(BanStore::BanListName));
        const QByteArray counter = ReadAll(dir.filePath(BanStore::SettingsName));
        const QByteArray where = "killed before call " + QByteArray::number(step);
        QVERIFY2(bans == oldBans || bans == newBans, where.constData());
        QVERIFY2(counter == oldCounter || counter == newCounter, where.constData());
        // A new ban list with an old counter is not allowed: the counter is always saved first.
        QVERIFY2(bans == oldBans || counter == newCounter, where.constData());
        // A child that was not killed finished: its files must be fully new and the loop ends.
        if (result.exitCode != -1) {
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(bans, newBans);
            QCOMPARE(counter, newCounter);
            break;
        }
    }
    // Each save has at least six calls, so at least six passes must have ended in a kill.
    QVERIFY(step >= SaveCalls(BanStore::BanListName).size());
}

// Four pairings of two changes made by two stores.
void TestBanStore::changesRacingEachOtherAreBothKept_data() {
    QTest::addColumn<BanStore::Use>("keep");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    for (const auto& [keep, name] :
         {std::pair{BanStore::Use::OneCommand, "whole file held"}, std::pair{BanStore::Use::HeldOpen, "values held"}}) {
        for (const auto& [first, second] : {std::pair{"append", "delete"}, std::pair{"append", "edit"},
                                            std::pair{"delete", "append"}, std::pair{"edit", "append"}}) {
            QTest::addRow("%s: %s, then %s meanwhile", name, first, second)
                << keep << QString::fromLatin1(first) << QString::fromLatin1(second);
        }
    }
}

// One copy's change is paused with its new ban file written and not yet renamed, while another copy makes a change:
// the second waits its turn for the folder lock, then reads the first one's file, so neither change is lost.
void TestBanStore::changesRacingEachOtherAreBothKept() {
    QFETCH(BanStore::Use, keep);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QTemporaryDir dir;
    MakeTwoBans(dir.path());
    const QString path = dir.filePath(BanStore::BanListName);
    BanStore store(dir.path(), keep);
    store.Refresh();
    SteppedWait secondWait;
    std::thread other;
    std::atomic<bool> paused{false};
    std::atomic<bool> done{false};
    QString secondError;
    // The hook sees every rename target; exchange makes only the first ban-list rename start the
    // second store.
    SaveFile::SetPauseBeforeRename([&](const QString& target) {
        if (target != path || paused.exchange(true)) {
            return;
        }
        other = std::thread([&] {
            try {
                // The second store uses SteppedWait, so it tries the lock only when the case calls
                // Step.
                BanStore copy(dir.path(), BanStore::Use::OneCommand, secondWait);
                Change(copy, second);
            } catch (const NabrixError& error) {
                secondError = error.message();
            }
            done = true;
        });
        // The hook returns only once the second store is queued for the lock, or finished if it
        // never had to wait.
        QTRY_VERIFY_WITH_TIMEOUT(secondWait.InLine() || done, 5000);
    });
    // Clears the hook and, if the thread is still running, stops its wait so join cannot block.
    const auto cleanup = qScopeGuard([&] {
        SaveFile::SetPauseBeforeRename({});
        if (other.joinable()) {
            secondWait.Stop();
            other.join();
        }
    });
    QString firstError;
    try {
        Change(store, first);
    } catch (const NabrixError& error) {
        firstError = error.message();
    }
    // The pause must have fired and started the second store.
    QVERIFY(other.joinable());
    if (!done) {
        // The first change has released the lock, so a single try by the second store must get it.
        QVERIFY(secondWait.Step());
    }
    other.join();
    QCOMPARE(firstError, QString());
    QCOMPARE(secondError, QString());

    BanStore reopened(dir.path());
    // Number 3 holds the appended ban whichever store made it.
    QCOMPARE(reopened.ReadText(BanField::Nickname, 3), QStringLiteral("new"));
    QCOMPARE(reopened.IsLive(1), first != QLatin1String("delete") && second != QLatin1String("delete"));
    const bool edited = first == QLatin1String("edit") || second == QLatin1String("edit");
    QCOMPARE(reopened.ReadText(BanField::Nickname, 2), edited ? QStringLiteral("renamed") : QStringLiteral("second"));
    QCOMPARE(reopened.LoadEnd(2).year, edited ? 2011 : 2009);
    // One append, so the counter reaches 3.
    QCOMPARE(reopened.settings().Counter(), 3);
}

// WriteFields rewrites only the listed fields of the listed record; the other fields and the other
// record keep their bytes.
void TestBanStore::editRewritesOnlyTheGivenFields() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(PlayerBan(QStringLiteral("a")));
    store.AppendRecord(PlayerBan(QStringLiteral("b")));
    // An empty comment is stored as an empty value, not removed, and it reads back as "".
    store.WriteFields(1, {{BanField::Nickname, QStringLiteral("a2")}, {BanField::BanComment, QString()}},
                      {{BanField::BanEndYear, 2010}});
    BanStore reopened(dir.path());
    QCOMPARE(reopened.ReadText(BanField::Nickname, 1), QStringLiteral("a2"));
    QCOMPARE(reopened.ReadText(BanField::BanComment, 1), QString(QLatin1String("")));
    QCOMPARE(reopened.ReadNumber(BanField::BanEndYear, 1), 2010);
    QCOMPARE(reopened.ReadNumber(BanField::BanYear, 1), 2009);
    QCOMPARE(reopened.ReadText(BanField::Nickname, 2), QStringLiteral("b"));
    QCOMPARE(reopened.ReadNumber(BanField::BanEndYear, 2), 2009);
}

// A record owns an id only when its stamp equals the record's start text after trimming blanks,
// the id is not one of the rejected forms, and the id line exists; otherwise the match falls back
// to Ip.
void TestBanStore::idBelongsToTheRecordWhileItsStartIsStamped_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("match");
    QTest::addColumn<QString>("ownedId"); // "" for none
    QTest::addColumn<IdMatch>("ownedMatch");
    // Marks a line that is not written.
    const QString absent = QStringLiteral("<absent>");
    // The record starts 28/12/2008@10:00 in every row.
    QTest::newRow("stamp of its start") << "STEAM_0:1:4242"
                                        << "28/12/2008@10:00"
                                        << "id"
                                        << "STEAM_0:1:4242" << IdMatch::Id;
    // A different prefix and case are read as the canonical form, and the match text is not
    // case-sensitive.
    QTest::newRow("typed with another prefix") << "steam_1:1:4242"
                                               << "28/12/2008@10:00"
                                               << "both"
                                               << "STEAM_0:1:4242" << IdMatch::Both;
    QTest::newRow("stamp with blanks around") << "STEAM_0:0:9"
                                              << " 28/12/2008@10:00 "
                                              << "Both"
                                              << "STEAM_0:0:9" << IdMatch::Both;
    // An owned id without a match line reads as Ip.
    QTest::newRow("owned, no match line") << "STEAM_0:0:9"
                                          << "28/12/2008@10:00" << absent << "STEAM_0:0:9" << IdMatch::Ip;
    QTest::newRow("owned, unknown match") << "STEAM_0:0:9"
                                          << "28/12/2008@10:00"
                                          << "account"
                                          << "STEAM_0:0:9" << IdMatch::Ip;
    QTest::newRow("stamp of another start") << "STEAM_0:1:4242"
                                            << "3/6/2009@12:00"
                                            << "id"
                                            << "" << IdMatch::Ip;
    // A stamp one minute off belongs to another start and does not count.
    QTest::newRow("stamp a minute off") << "STEAM_0:1:4242"
                                        << "28/12/2008@10:01"
                                        << "id"
                                        << "" << IdMatch::Ip;
    // Unpadded minutes do not equal the start text, so the stamp does not match.
    QTest::newRow("stamp without padding") << "STEAM_0:1:4242"
                                           << "28/12/2008@10:0"
                                           << "id"
                                           << "" << IdMatch::Ip;
    QTest::newRow("no stamp") << "STEAM_0:1:4242" << absent << "id"
                              << "" << IdMatch::Ip;
    QTest::newRow("no id") << absent << "28/12/2008@10:00"
                           << "id"
                           << "" << IdMatch::Ip;
    // This id is never taken as owned, even with a matching stamp.
    QTest::newRow("shared id") << "STEAM_ID_LAN"
                               << "28/12/2008@10:00"
                               << "id"
                               << "" << IdMatch::Ip;
    // An id of this form is not taken as owned either.
    QTest::newRow("id made from an address") << "STEAM_0:4:1234"
                                             << "28/12/2008@10:00"
                                             << "id"
                                             << "" << IdMatch::Ip;
}

void TestBanStore::idBelongsToTheRecordWhileItsStartIsStamped() {
    QFETCH(QString, id);
    QFETCH(QString, stamp);
    QFETCH(QString, match);
    QFETCH(QString, ownedId);
    QFETCH(IdMatch, ownedMatch);
    const QString absent = QStringLiteral("<absent>");
    QTemporaryDir dir;
    BanStore store(dir.path());
    BanRecord record = PlayerBan(QStringLiteral("player"));
    record.start = {10, 0, 28, 12, 2008};
    store.AppendRecord(record);
    // The id lines are written with WriteText after the append, one field at a time.
    for (const auto& [field, value] : {std::pair{BanField::BanSteamId, id}, std::pair{BanField::BanSteamIdAt, stamp},
                                       std::pair{BanField::BanMatch, match}}) {
        if (value != absent) {
            store.WriteText(field, 1, value);
        }
    }

    // A new store reads the lines from disk rather than from the writing store's copy.
    BanStore reopened(dir.path());
    const std::optional<SteamId> owned = reopened.LoadSteamId(1);
    QCOMPARE(owned ? owned->EngineText() : QString(), ownedId);
    QCOMPARE(reopened.LoadMatch(1), ownedMatch);
    const BanRecord loaded = reopened.LoadRecord(1);
    QCOMPARE(loaded.steamId, ownedId);
    QCOMPARE(loaded.match, ownedMatch);
    RecordBlock block;
    const std::vector<int> numbers{1};
    // The block read must agree with LoadSteamId, LoadMatch and LoadRecord.
    reopened.ReadBlock(numbers, block);
    const std::optional<SteamId> fromBlock = block.OwnedSteamId(0);
    QCOMPARE(fromBlock ? fromBlock->EngineText() : QString(), ownedId);
    QCOMPARE(block.Match(0), ownedMatch);
}

// Rows cover the three records of the ids fixture.
void TestBanStore::oldProgramsDeleteAndReusedNumberLeaveNoStrangersId_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("ownedId");
    QTest::addColumn<IdMatch>("match");
    // Record 1 was an id ban until a lost settings.ini let the old program write a new ban over its number; record 2
    // was deleted by the old program; record 3 is untouched and was typed as STEAM_1.
    QTest::newRow("reused number") << 1 << true << "newcomer"
                                   << "" << IdMatch::Ip;
    QTest::newRow("deleted record") << 2 << false << "0"
                                    << "" << IdMatch::Ip;
    QTest::newRow("untouched record") << 3 << true << "Петя"
                                      << "STEAM_0:1:55" << IdMatch::Id;
}

// The id lines stay in the file, but only a record whose start still matches the stamp owns them.
void TestBanStore::oldProgramsDeleteAndReusedNumberLeaveNoStrangersId() {
    QFETCH(int, number);
    QFETCH(bool, live);
    QFETCH(QString, nickname);
    QFETCH(QString, ownedId);
    QFETCH(IdMatch, match);
    QTemporaryDir dir;
    CopyFixture(dir.path(), "ids");
    BanStore store(dir.path());
    store.Refresh();
    QCOMPARE(store.IsLive(number), live);
    QCOMPARE(store.ReadText(BanField::Nickname, number), nickname);
    // The line exists even when the id does not belong to the record.
    QVERIFY(store.banList().HasKey("BAN_STEAMID", QByteArray::number(number))); // the lines are there all the same
    const BanRecord record = store.LoadRecord(number);
    QCOMPARE(record.steamId, ownedId);
    QCOMPARE(record.match, match);
    RecordBlock block;
    const std::vector<int> numbers{number};
    store.ReadBlock(numbers, block);
    const std::optional<SteamId> fromBlock = block.OwnedSteamId(0);
    QCOMPARE(fromBlock ? fromBlock->EngineText() : QString(), ownedId);
    QCOMPARE(block.Match(0), match);

    // This program's own delete leaves the id lines as the old program's does, and the id goes with the start.
    if (live) {
        store.EraseRecord(number);
        BanStore reopened(dir.path());
        QVERIFY(!reopened.IsLive(number));
        QVERIFY(reopened.banList().HasKey("BAN_STEAMID", QByteArray::number(number)));
        QVERIFY(!reopened.LoadSteamId(number));
    }
}

// Id lines are written only for records that have an id, for whole and alike records alike, and
// every line already in the file is kept.
void TestBanStore::appendWritesIdLinesForRecordsWithAnIdOnly() {
    QTemporaryDir dir;
    CopyFixture(dir.path(), "ids");
    const QByteArray before = ReadAll(QDir(dir.path()).filePath(BanStore::BanListName));
    BanStore store(dir.path());
    // The nickname holds the id text and the address is empty.
    BanRecord withId = PlayerBan(QStringLiteral("STEAM_0:0:777"), QString());
    withId.steamId = QStringLiteral("STEAM_0:0:777");
    withId.match = IdMatch::Both;
    const std::vector<int> numbers = store.AppendRecords({withId, PlayerBan(QStringLiteral("plain"))});
    // The highest nickname key is 3 although the counter was lost and reads 1.
    QCOMPARE(numbers, (std::vector<int>{4, 5}));
    AlikeRecords alike;
    alike.shared = PlayerBan(QString(), QString());
    alike.shared.match = IdMatch::Id;
    alike.nicknames = {QStringLiteral("a"), QStringLiteral("b")};
    alike.ips = {QString(), QStringLiteral("10.9.9.9")};
    alike.reasons = {ReasonSet{}, ReasonSet{}};
    alike.subnets = {0, 0};
    // Only the first alike record has an id.
    alike.steamIds = {QStringLiteral("STEAM_0:1:8"), QString()};
    QCOMPARE(store.AppendChosenAlike([&](const BanStore&) { return alike; }), (std::vector<int>{6, 7}));

    BanStore reopened(dir.path());
    reopened.Refresh();
    const QStringList idSections = {QStringLiteral("BAN_STEAMID"), QStringLiteral("BAN_STEAMID_AT"),
                                    QStringLiteral("BAN_MATCH")};
    for (const int number : {4, 6}) {
        const QStringList sections = SectionsHolding(reopened, number);
        // In field order the three id sections come last for a record that has an id.
        QCOMPARE(sections.mid(sections.size() - 3), idSections);
        // The stamp written equals the text of the record's start, so the new id counts as owned.
        QCOMPARE(reopened.ReadText(BanField::BanSteamIdAt, number), StartText(reopened.LoadStart(number)));
    }
    for (const int number : {5, 7}) {
        QVERIFY(!SectionsHolding(reopened, number).contains(QStringLiteral("BAN_STEAMID")));
        QVERIFY(!reopened.LoadSteamId(number));
    }
    QCOMPARE(reopened.LoadRecord(4).steamId, QStringLiteral("STEAM_0:0:777"));
    QCOMPARE(reopened.LoadRecord(4).match, IdMatch::Both);
    QCOMPARE(reopened.LoadRecord(6).steamId, QStringLiteral("STEAM_0:1:8"));
    QCOMPARE(reopened.LoadRecord(6).match, IdMatch::Id);
    // Every line the file held is still there: the stale id lines of records 1 and 2 as well.
    const QByteArray after = ReadAll(QDir(dir.path()).filePath(BanStore::BanListName));
    // Splitting on '\n' keeps each '\r', so every CRLF-ended line must still be found as it was.
    for (const QByteArray& line : before.split('\n')) {
        QVERIFY2(after.contains(line), line.constData());
    }
}

// The store binds to a folder that does not exist yet and creates it, with its parents, only on
// the first write.
void TestBanStore::firstWriteCreatesTheDataFolder() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("share/nabrix"));
    BanStore store(folder);
    QVERIFY(!QFileInfo::exists(folder)); // binding alone creates nothing
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("first"))), 1);
    QVERIFY(QFile::exists(QDir(folder).filePath(BanStore::BanListName)));
    QVERIFY(!QFile::exists(QDir(folder).filePath(BanStore::LockName)));
}

// Another copy holding the folder lock: after the whole wait, the refusal names the folder and nothing is written.
void TestBanStore::heldFolderLockIsReportedAndWritesNothing() {
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        store.AppendRecord(PlayerBan(QStringLiteral("first")));
    }
    const QByteArray before = ReadAll(dir.filePath(BanStore::BanListName));
    // The counting wait runs the full schedule without sleeping.
    CountingWait wait;
    BanStore store(dir.path(), BanStore::Use::OneCommand, wait);
    QString message;
    {
        // Held until the end of this block, so the append runs entirely while it is held.
        const FolderLock other(dir.path(), dir.filePath(BanStore::BanListName));
        try {
            store.AppendRecord(PlayerBan(QStringLiteral("second")));
        } catch (const NabrixError& error) {
            message = error.message();
        }
    }
    QCOMPARE(message, QStringLiteral("Another copy of the program is writing to %1; try again.").arg(dir.path()));
    // The whole limit was waited before the refusal.
    QCOMPARE(wait.waited, LockWait::Limit);
    QCOMPARE(ReadAll(dir.filePath(BanStore::BanListName)), before);
    store.Refresh();
    // The refused append did not move the counter.
    QCOMPARE(store.settings().Counter(), 1);
    QVERIFY(!QFile::exists(dir.filePath(BanStore::LockName)));
}

// A copy that keeps taking the lock again does not overtake one that waits: each waits behind every copy that asked
// before it, however often it tries.
void TestBanStore::lockWaitersTakeTurnsInTheOrderTheyAsked() {
    QTemporaryDir dir;
    const QString target = dir.filePath(BanStore::BanListName);
    NoWait noWait;
    // The holder takes the free lock at once; both waiters queue behind it.
    auto holder = std::make_unique<FolderLock>(dir.path(), target, noWait);
    SteppedWait firstWait;
    SteppedWait secondWait;
    std::atomic<int> order{0};
    std::atomic<int> firstTurn{0};
    std::atomic<int> secondTurn{0};
    QSemaphore leave;
    // Each waiter thread takes the lock, records the order of its turn, then holds the lock until
    // leave is released; -1 marks a refusal.
    const auto waiter = [&](SteppedWait& wait, std::atomic<int>& turn) {
        return std::thread([&] {
            try {
                const FolderLock lock(dir.path(), target, wait);
                turn = ++order;
                leave.acquire();
            } catch (const NabrixError&) {
                turn = -1;
            }
        });
    };
    std::thread first = waiter(firstWait, firstTurn);
    // The first waiter is confirmed in line before the second starts, which fixes the order of
    // asking.
    QVERIFY(firstWait.Waiting());
    std::thread second = waiter(secondWait, secondTurn);
    QVERIFY(secondWait.Waiting());
    // Stops both waits and releases two leave permits, so no thread stays blocked on the way out.
    const auto cleanUp = qScopeGuard([&] {
        firstWait.Stop();
        secondWait.Stop();
        leave.release(2);
        for (std::thread* thread : {&first, &second}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    });

    // Frees the lock while both waiters are still queued.
    holder.reset();
    // The lock is free, but both waiters asked before this copy did.
    QVERIFY_THROWS_EXCEPTION(NabrixError, FolderLock(dir.path(), target, noWait));
    // The second waiter's try fails because the first is ahead of it.
    QVERIFY(!secondWait.Step()); // the first is still ahead of it
    QVERIFY(firstWait.Step());
    QTRY_COMPARE_WITH_TIMEOUT(firstTurn.load(), 1, 5000);
    // Now the first waiter holds the lock.
    QVERIFY(!secondWait.Step()); // the first holds it
    QVERIFY_THROWS_EXCEPTION(NabrixError, FolderLock(dir.path(), target, noWait));
    // The first waiter leaves, so the second's next try succeeds.
    leave.release();
    first.join();
    QVERIFY(secondWait.Step());
    QTRY_COMPARE_WITH_TIMEOUT(secondTurn.load(), 2, 5000);
    leave.release();
    second.join();
    // Once the last holder leaves, the lock file is removed.
    QVERIFY(!QFile::exists(dir.filePath(BanStore::LockName)));
    { const FolderLock last(dir.path(), target, noWait); }
    QVERIFY(!QFile::exists(dir.filePath(BanStore::LockName)));
}

// The system lets go of a dead copy's lock: the next write does not wait for it.
void TestBanStore::lockOfAKilledCopyIsFreeAtOnce() {
    QTemporaryDir dir;
    int ready[2];
    // The pipe lets the parent wait until the child actually holds the lock.
    QCOMPARE(::pipe(ready), 0);
    // The child takes the lock, signals through the pipe, and blocks until killed; _exit stops it
    // from running the parent's exit handlers.
    const pid_t holder = ::fork();
    if (holder == 0) {
        const FolderLock lock(dir.path(), dir.filePath(BanStore::BanListName));
        [[maybe_unused]] const auto sent = ::write(ready[1], "1", 1);
        ::pause(); // killed by the test
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child's byte arrives, so the lock is held from here on.
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);
    ::close(ready[1]);
    NoWait noWait;
    BanStore store(dir.path(), BanStore::Use::OneCommand, noWait);
    // With NoWait the append is refused at once while the child holds the lock.
    QVERIFY_THROWS_EXCEPTION(NabrixError, store.AppendRecord(PlayerBan(QStringLiteral("held"))));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // After the kill and waitpid the lock is free, and the refused append used no number, so this
    // one takes 1.
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("after"))), 1);
}

// A counter raised by hand (or by a program that ignores the lock) while an append is made is not written lower.
void TestBanStore::counterRaisedMeanwhileIsNotLowered() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(PlayerBan(QStringLiteral("first")));
    // AppendChosen calls the chooser with the store and appends the records it returns.
    QCOMPARE(store.AppendChosen([&](const BanStore&) {
        WriteAll(dir.filePath(BanStore::SettingsName), "[MainData]\r\nCounter=500\r\n");
        return std::vector<BanRecord>{PlayerBan(QStringLiteral("second"))};
    }),
             std::vector<int>{2});
    store.Refresh();
    QCOMPARE(store.settings().Counter(), 500);
    // The next number continues from the raised counter.
    QCOMPARE(store.AppendRecord(PlayerBan(QStringLiteral("third"))), 501);
}

// Four kinds of settings.ini change, each saved while an import runs.
void TestBanStore::settingsChangeWaitsForAnImportAndKeepsItsCounter_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("skin") << QStringLiteral("skin");
    QTest::newRow("engine") << QStringLiteral("engine");
    QTest::newRow("also on the server") << QStringLiteral("also");
    QTest::newRow("servers") << QStringLiteral("servers");
}

// A window's change of settings.ini, paused once its new copy is written, while an import of ten bans runs: the
// import waits for it, and neither the change nor the counter is lost; a number freed by a delete is not handed out
// again.
void TestBanStore::settingsChangeWaitsForAnImportAndKeepsItsCounter() {
    QFETCH(QString, change);
    QTemporaryDir dir;
    // Starts from counter 100000 with a Skin line.
    WriteAll(dir.filePath(BanStore::SettingsName), "[MainData]\r\nCounter=100000\r\nSkin=Cold\r\n");
    // HeldOpen keeps the values open, as a window would.
    BanStore window(dir.path(), BanStore::Use::HeldOpen);
    const QString settings = window.settingsFile().path();
    SteppedWait importWait;
    std::thread import;
    std::atomic<bool> started{false};
    std::atomic<bool> imported{false};
    QString importError;
    // Only the first settings.ini rename starts the import thread.
    SaveFile::SetPauseBeforeRename([&](const QString& target) {
        if (target != settings || started.exchange(true)) {
            return; // the import's own writes, or the change written again
        }
        import = std::thread([&] {
            try {
                // The importing store steps its lock tries with importWait.
                BanStore other(dir.path(), BanStore::Use::OneCommand, importWait);
        std::vector<BanRecord> bans;
        for (int i = 0; i < 10; ++i) {
            bans.push_back(PlayerBan(QStringLiteral("imported %1").arg(i), QStringLiteral("10.0.1.%1").arg(i)));
        }
        other.AppendRecords(bans);
            } catch (const NabrixError& error) {
        importError = error.message();
            }
            imported = true;
});
// The import waits in line for the folder lock the change holds (or, without the lock, is done already).
QVERIFY(importWait.Waiting(2000) || imported);
});
// Clears the hook and unblocks the import thread before joining it.
const auto noPause = qScopeGuard([&] {
    SaveFile::SetPauseBeforeRename({});
    if (import.joinable()) {
        importWait.Stop();
        import.join();
    }
});
QString changeError;
try {
    if (change == QLatin1String("skin")) {
        window.settings().SetSkin(QStringLiteral("Steam"));
    } else if (change == QLatin1String("engine")) {
        window.settings().SetListIpEngine(QStringLiteral("rehlds"));
    } else if (change == QLatin1String("also")) {
        window.settings().SetAlsoOnServer(true);
    } else {
        window.settings().SetServers({{QStringLiteral("one"), QStringLiteral("127.0.0.1:27015")}});
    }
} catch (const NabrixError& error) {
    changeError = error.message();
}
// The pause must have fired and started the import.
QVERIFY(import.joinable());
if (!imported) {
    // The change is done and has released the lock, so one try lets the import in.
    QVERIFY(importWait.Step());
}
import.join();
QCOMPARE(changeError, QString());
QCOMPARE(importError, QString());

BanStore reopened(dir.path());
// Ten bans after 100000 bring the counter to 100010, the last number.
QCOMPARE(reopened.settings().Counter(), 100010);
QCOMPARE(reopened.ReadText(BanField::Nickname, 100010), QStringLiteral("imported 9"));
const QByteArray file = ReadAll(settings);
// The change's own line survives the import's rewrite of settings.ini.
QVERIFY2(file.contains(change == QLatin1String("skin")     ? "Skin=Steam"
                       : change == QLatin1String("engine") ? "ListIpEngine=rehlds"
                       : change == QLatin1String("also")   ? "AlsoOnServer=1"
                                                           : "Address1=127.0.0.1:27015"),
         file.constData());
// Erasing the last record does not free its number: the next append takes 100011.
reopened.EraseRecord(100010);
QCOMPARE(reopened.AppendRecord(PlayerBan(QStringLiteral("next"))), 100011);
}

void TestBanStore::changeByAProgramIgnoringTheLockIsNotOverwritten_data() {
    QTest::addColumn<BanStore::Use>("keep");
    QTest::newRow("whole file held") << BanStore::Use::OneCommand;
    QTest::newRow("values held") << BanStore::Use::HeldOpen;
}

// A program that ignores the folder lock rewrites banlist.dat after the store has read it; the
// store notices, refuses, and leaves that program's bytes.
void TestBanStore::changeByAProgramIgnoringTheLockIsNotOverwritten() {
    QFETCH(BanStore::Use, keep);
    QTemporaryDir dir;
    BanStore store(dir.path(), keep);
    store.AppendRecord(PlayerBan(QStringLiteral("first")));
    const QString path = dir.filePath(BanStore::BanListName);
    // Another program, one that knows nothing of the folder lock, rewrites the file after the import has read it.
    const QByteArray theirs = ReadAll(path) + "[NICKNAME]\r\n2=theirs\r\n";
    QString message;
    try {
        // The chooser runs after the store has read the file, so the rewrite falls between the
        // read and the save.
        store.AppendChosen([&](const BanStore&) {
            WriteAll(path, theirs);
            return std::vector<BanRecord>{PlayerBan(QStringLiteral("ours"))};
        });
    } catch (const NabrixError& error) {
        message = error.message();
    }
    // The error names the file in native separators and says that nothing was written.
    QCOMPARE(message, QStringLiteral("Cannot write %1: another program changed it meanwhile. Nothing was written; "
                                     "try again.")
                          .arg(QDir::toNativeSeparators(path)));
    // The other program's bytes stay.
    QCOMPARE(ReadAll(path), theirs);
    // The refused append did not move the counter either.
    QCOMPARE(store.settings().Counter(), 1);
}

// Each of the three ban-list changes with both kinds of store.
void TestBanStore::changeMadeWhileTheNewFileIsWrittenIsNotOverwritten_data() {
    QTest::addColumn<BanStore::Use>("keep");
    QTest::addColumn<QString>("write");
    for (const auto& [keep, name] : {std::pair{BanStore::Use::OneCommand, "whole file held"},
                                     std::pair{BanStore::Use::HeldOpen, "values held, write streamed"}}) {
        QTest::addRow("%s, append", name) << keep << QStringLiteral("append");
        QTest::addRow("%s, delete", name) << keep << QStringLiteral("delete");
        QTest::addRow("%s, edit", name) << keep << QStringLiteral("edit");
    }
}

// Another program, one that knows nothing of the folder lock, appends to the ban file while our new copy of it is
// being written: its change stays and ours is refused.
void TestBanStore::changeMadeWhileTheNewFileIsWrittenIsNotOverwritten() {
    QFETCH(BanStore::Use, keep);
    QFETCH(QString, write);
    QTemporaryDir dir;
    BanStore store(dir.path(), keep);
    store.AppendRecord(PlayerBan(QStringLiteral("first")));
    const QString path = dir.filePath(BanStore::BanListName);
    const QByteArray foreign = "[FOREIGN]\r\nkept=1\r\n";
    QByteArray theirs;
    int pauses = 0;
    // Runs once the new copy is fully written and before its rename.
    SaveFile::SetPauseBeforeRename([&](const QString& target) {
        if (target == path) {
            ++pauses;
            // Exactly one temporary ban-list file exists at that moment.
            QVERIFY(FolderEntries(dir.path()).filter(QStringLiteral(".banlist.dat.")).size() == 1);
            theirs = ReadAll(path) + foreign;
            // Writes the longer content in place over the live file.
            WriteAll(path, theirs);
        }
    });
    const auto noPause = qScopeGuard([] { SaveFile::SetPauseBeforeRename({}); });
    QString message;
    try {
        if (write == QLatin1String("append")) {
            store.AppendRecord(PlayerBan(QStringLiteral("ours")));
        } else if (write == QLatin1String("delete")) {
            store.EraseRecord(1);
        } else {
            store.WriteFields(1, {{BanField::Nickname, QStringLiteral("renamed")}}, {});
        }
    } catch (const NabrixError& error) {
        message = error.message();
    }
    // The hook ran once, so the refused save was not retried.
    QCOMPARE(pauses, 1);
    QCOMPARE(message, QStringLiteral("Cannot write %1: another program changed it meanwhile. Nothing was written; "
                                     "try again.")
                          .arg(QDir::toNativeSeparators(path)));
    QCOMPARE(ReadAll(path), theirs);
    // The refused save leaves no temporary file.
    QCOMPARE(FolderEntries(dir.path()).filter(QStringLiteral(".banlist.dat.")), QStringList());
    store.Refresh();
    // Neither the erase nor the rename of record 1 took effect.
    QCOMPARE(store.ReadText(BanField::Nickname, 1), QStringLiteral("first"));
}

// A HeldOpen store must write the same bytes as a OneCommand store for each starting file encoding
// and shape.
void TestBanStore::storeKeepingOnlyValuesWritesAsTheWholeFileStore_data() {
    QTest::addColumn<QByteArray>("banList"); // empty: no files yet
    QTest::addColumn<QByteArray>("settings");
    const QByteArray legacy = ReadAll(QStringLiteral(NABRIX_TEST_DATA "/legacy/") + BanStore::BanListName);
    const QByteArray settings = ReadAll(QStringLiteral(NABRIX_TEST_DATA "/legacy/") + BanStore::SettingsName);
    QVERIFY(!legacy.isEmpty() && legacy.contains("[BAN_REASON]"));
    QTest::newRow("windows-1251") << legacy << settings;
    // The UTF-8 row is the legacy file decoded from Windows-1251, encoded again as UTF-8 and given
    // a byte-order mark.
    QTest::newRow("utf-8") << "\xEF\xBB\xBF" + QStringDecoder("windows-1251").decode(legacy).operator QString().toUtf8()
                           << settings;
    QTest::newRow("utf-16") << ReadAll(QStringLiteral(NABRIX_TEST_DATA "/utf16/") + BanStore::BanListName)
                            << ReadAll(QStringLiteral(NABRIX_TEST_DATA "/utf16/") + BanStore::SettingsName);
    // A subnet ban then adds the missing section after a last line that has no line break.
    QTest::newRow("a section missing, no final line break")
        << legacy.left(legacy.indexOf("[BAN_REASON]")).trimmed() << settings;
    // An empty banList leaves both folders empty.
    QTest::newRow("no files yet") << QByteArray() << QByteArray();
}

void TestBanStore::storeKeepingOnlyValuesWritesAsTheWholeFileStore() {
    QFETCH(QByteArray, banList);
    QFETCH(QByteArray, settings);
    QTemporaryDir wholeDir;
    QTemporaryDir valuesDir;
    // Both folders start from the same two files.
    for (const QTemporaryDir* dir : {&wholeDir, &valuesDir}) {
        if (!banList.isEmpty()) {
            WriteAll(dir->filePath(BanStore::BanListName), banList);
            WriteAll(dir->filePath(BanStore::SettingsName), settings);
        }
    }
    BanStore whole(wholeDir.path());
    BanStore values(valuesDir.path(), BanStore::Use::HeldOpen);
    // Compares both files byte for byte and then everything each store reports, after each named
    // step.
    const auto same = [&](const char* step) {
        QVERIFY2(ReadAll(values.banList().path()) == ReadAll(whole.banList().path()), step);
        QVERIFY2(ReadAll(values.settingsFile().path()) == ReadAll(whole.settingsFile().path()), step);
        QCOMPARE(StoredFields(values), StoredFields(whole));
    };
    same("read");
    // The subnet ban takes an address prefix.
    BanRecord subnet = PlayerBan(QStringLiteral("net"), QStringLiteral("10.1."));
    subnet.subnet = true;
    const auto steps = std::vector<std::pair<const char*, std::function<void(BanStore&)>>>{
        {"append",
         [&](BanStore& store) {
             store.AppendRecords({PlayerBan(QStringLiteral("new")), subnet});
         }},
        {"edit",
         [](BanStore& store) {
             store.WriteFields(1, {{BanField::Nickname, QStringLiteral("Петя")}}, {{BanField::BanEndYear, 2011}});
         }},
        {"erase", [](BanStore& store) { store.EraseRecord(2); }},
        {"write one field", [](BanStore& store) { store.WriteText(BanField::BanComment, 3, QStringLiteral("x y")); }},
        {"choose nothing",
         [](BanStore& store) { store.AppendChosen([](const BanStore&) { return std::vector<BanRecord>{}; }); }},
    };
    for (const auto& [name, step] : steps) {
        step(whole);
        step(values);
        same(name);
    }
    // A refused write leaves both reading what the file holds, before and after the next look at the files.
    for (BanStore* store : {&whole, &values}) {
        // 3000 characters exceed the length limit, so WriteText throws in both stores.
        QVERIFY_THROWS_EXCEPTION(NabrixError, store->WriteText(BanField::Nickname, 1, QString(3000, QLatin1Char('x'))));
    }
    // After the refusal both stores still report what the files hold.
    same("refused");
    whole.Refresh();
    values.Refresh();
    same("refreshed");
}

// StillStoredAs holds only while the record on disk still has the given nickname.
void TestBanStore::stillStoredAsTellsTheListedBanApart_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("still");
    QTest::newRow("unchanged") << QString() << true;
    QTest::newRow("renamed by another copy") << QStringLiteral("rename") << false;
    QTest::newRow("deleted by another copy") << QStringLiteral("delete") << false;
}

// Another store changes record 1 after this store has read it.
void TestBanStore::stillStoredAsTellsTheListedBanApart() {
    QFETCH(QString, change);
    QFETCH(bool, still);
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(PlayerBan(QStringLiteral("Вася")));
    {
        BanStore other(dir.path());
        if (change == QLatin1String("rename")) {
            other.WriteText(BanField::Nickname, 1, QStringLiteral("Петя"));
        } else if (change == QLatin1String("delete")) {
            other.EraseRecord(1);
        }
    }
    // The result follows the files, not this store's earlier copy: the rename and the erase both
    // give false without a refresh.
    QCOMPARE(store.StillStoredAs(1, QStringLiteral("Вася")), still);
}

// The data folder is the program's own only when a regular banlist.dat is there.
void TestBanStore::dataFolderIsBesideTheProgramOnlyWithABanFileThere_data() {
    QTest::addColumn<QString>("beside"); // what lies beside the program
    QTest::addColumn<bool>("besideProgram");
    QTest::newRow("nothing") << QString() << false;
    QTest::newRow("only the settings") << QStringLiteral("settings.ini") << false;
    QTest::newRow("a ban file") << QStringLiteral("banlist.dat") << true;
    // A folder with the ban file's name does not count.
    QTest::newRow("a folder named as the ban file") << QStringLiteral("banlist.dat/") << false;
}

void TestBanStore::dataFolderIsBesideTheProgramOnlyWithABanFileThere() {
    QFETCH(QString, beside);
    QFETCH(bool, besideProgram);
    QTemporaryDir programDir;
    if (beside.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir(programDir.path()).mkdir(beside));
    } else if (!beside.isEmpty()) {
        QFile file(programDir.filePath(beside));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString user = QStringLiteral("/home/admin/.local/share/nabrix");
    // Otherwise the user's folder is chosen.
    QCOMPARE(ChooseDataDir(programDir.path(), user), besideProgram ? programDir.path() : user);
}

// Builds main without a GUI application; the moc output is included because the Q_OBJECT class is
// declared in this file.
QTEST_GUILESS_MAIN(TestBanStore)
#include "tst_banstore.moc"

namespace {

// A ban list of `count` records in rising number order, each field section with a line per record; `edit` may
// change the lines of a section (by its name) before they are joined.
QByteArray GeneratedBanList(int count, const std::function<void(const QByteArray&, QList<QByteArray>&)>& edit = {}) {
    QByteArray text;
    for (int f = 0; f < BanFieldCount; ++f) {
        const QByteArray name = FieldKey(static_cast<BanField>(f));
        QList<QByteArray> lines;
        for (int n = 1; n <= count; ++n) {
            // Nickname is player<n>, the address is 10.0.<n mod 256>.1, and every other field is
            // (n * 7 + field index) mod 60; for record 3 in field 2 that is 23.
            const QByteArray value = static_cast<BanField>(f) == BanField::Nickname ? "player" + QByteArray::number(n)
                                     : static_cast<BanField>(f) == BanField::Ip
                                         ? "10.0." + QByteArray::number(n % 256) + ".1"
                                         : QByteArray::number((n * 7 + f) % 60);
            lines.append(QByteArray::number(n) + "=" + value);
        }
        // edit gets the section name and the lines before they are joined.
        if (edit) {
            edit(name, lines);
        }
        // CRLF separates the lines and also ends the section.
        text += "[" + name + "]\r\n" + lines.join("\r\n") + "\r\n";
    }
    return text;
}

// Every record a walk hands over, each field as its raw bytes, "-" when absent, and the text fields decoded.
QStringList Walked(BanStore& store, BanStore::Order order) {
    std::array<BanField, BanFieldCount> every{};
    for (int f = 0; f < BanFieldCount; ++f) {
        every[std::size_t(f)] = static_cast<BanField>(f);
    }
    QStringList records;
    // ForEachBlock hands over records in blocks, in the given order.
    store.ForEachBlock(every, order, [&](const RecordBlock& block) {
        for (int i = 0; i < block.size(); ++i) {
            QByteArray record = QByteArray::number(block.number(i));
            for (const BanField field : every) {
                const std::optional<QByteArrayView> raw = block.Raw(field, i);
                record += '|' + (raw ? raw->toByteArray() : QByteArray("-"));
            }
            // AppendText appends decoded text to the std::string, which is then read as UTF-8.
            std::string text;
            block.AppendText(BanField::Nickname, i, text);
            block.AppendText(BanField::BanComment, i, text);
            records.append(QString::fromUtf8(record) + QLatin1Char('|') + QString::fromStdString(text));
        }
    });
    return records;
}

} // namespace

// Each row is a ban list that a OneWalk store reads in pieces and that must read exactly as the
// whole file does.
void TestBanStore::walkInPiecesReadsAsTheWholeFile_data() {
    QTest::addColumn<QByteArray>("banList");
    // Windows of thousands of records: a file of tens of thousands walks through many of them.
    QTest::newRow("in order") << GeneratedBanList(20000);
    QTest::newRow("numbers reused after a delete, at the ends of their sections")
        << GeneratedBanList(20000, [](const QByteArray& name, QList<QByteArray>& lines) {
               if (name == "NICKNAME" || name == "IP" || name == "BAN_COMMENT") {
                   // Removed from the highest index down, so each removal leaves the lower indices
                   // in place.
                   for (const int gone : {19999, 17000, 5, 1}) {
                       lines.removeAt(gone - 1);
                   }
               }
               // Every section gets the reused numbers again at its end, out of rising order.
               for (const int reused : {5, 17000, 1}) {
                   lines.append(QByteArray::number(reused) + "=again" + QByteArray::number(reused));
               }
           });
    QTest::newRow("a number twice: the first line counts")
        << GeneratedBanList(20000, [](const QByteArray&, QList<QByteArray>& lines) {
               // Each duplicate follows the original line for its number, so the original must
               // win; 12345=last goes at the very end.
               lines.insert(15000, "15000=second");
               lines.insert(10, "3=later");
               lines.append("12345=last");
           });
    QTest::newRow("a second section of a name is not read")
        << GeneratedBanList(9000) + "[nickname]\r\n1=other\r\n9001=other\r\n";
    QTest::newRow("fields with numbers the nicknames lack")
        << GeneratedBanList(20000, [](const QByteArray& name, QList<QByteArray>& lines) {
               if (name == "NICKNAME") {
                   // The nickname section keeps records 15001 to 15050, 1 to 3 and 19991 to 20000,
                   // while the other sections hold all 20000.
                   lines = lines.mid(15000, 50) + lines.mid(0, 3) + lines.mid(19990);
               }
           });
    QTest::newRow("every line out of order after the first")
        << GeneratedBanList(12000, [](const QByteArray&, QList<QByteArray>& lines) { lines.prepend("999999=first"); });
    QTest::newRow("named keys, blanks, quotes, no last line break")
        << QByteArray("\xEF\xBB\xBF; comment\n[ Nickname ]\nkey=x\n 2 = \"\xD0\x9F\xD0\xB5\" \n1='a'\n007=z\n"
                      "[BAN_COMMENT]\r1=c1\r2=  \r[IP]\n1=1.2.3.4");
    QTest::newRow("Windows-1251 texts") << QByteArray(
        "[NICKNAME]\r\n1=\xCF\xE5\xF2\xFF\r\n[BAN_COMMENT]\r\n1=\xEE\xEA\r\n");
    QTest::newRow("UTF-16 is read whole")
        << QByteArray("\xFF\xFE[\0N\0I\0C\0K\0N\0A\0M\0E\0]\0\r\0\n\0001\0=\0x\0\r\0\n\0");
    QTest::newRow("no nickname section") << QByteArray("[IP]\r\n1=1.2.3.4\r\n");
    // A null array writes no file at all, so there is no ban list to walk.
    QTest::newRow("no ban list") << QByteArray();
}

void TestBanStore::walkInPiecesReadsAsTheWholeFile() {
    QFETCH(QByteArray, banList);
    QTemporaryDir dir;
    // Only a null array skips the file.
    if (!banList.isNull()) {
        WriteAll(dir.filePath(BanStore::BanListName), banList);
    }
    BanStore whole(dir.path());
    // OneWalk reads the file in pieces; the other store parses it whole.
    BanStore walk(dir.path(), BanStore::Use::OneWalk);
    for (const BanStore::Order order : {BanStore::Order::Rising, BanStore::Order::Falling}) {
        const QStringList expected = Walked(whole, order);
        const QStringList walked = Walked(walk, order);
        QCOMPARE(walked.size(), expected.size());
        // Records are compared one by one, so a failure reports the first record that differs.
        for (qsizetype i = 0; i < walked.size(); ++i) {
            QCOMPARE(walked[i], expected[i]);
        }
    }
}

// A file rewritten in place during a walk makes the walk throw after the first block.
void TestBanStore::fileWrittenInPlaceDuringAWalkIsAnError() {
    QTemporaryDir dir;
    WriteAll(dir.filePath(BanStore::BanListName), GeneratedBanList(20000));
    BanStore walk(dir.path(), BanStore::Use::OneWalk);
    int blocks = 0;
    // After the first block, overwrites the start of the file without truncating it, so the lines
    // that follow shift.
    const auto overwrite = [&](const RecordBlock&) {
        if (++blocks == 1) {
            // Another program rewrites the file where it lies, as a Windows program does, lines shifted.
            QFile file(dir.filePath(BanStore::BanListName));
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write("[NICKNAME]\r\n100000=x\r\n");
        }
    };
    QVERIFY_THROWS_EXCEPTION(NabrixError, walk.ForEachBlock(std::array{BanField::Nickname, BanField::Ip},
                                                            BanStore::Order::Falling, overwrite));
    // No further block was handed over once the change was found.
    QCOMPARE(blocks, 1);
}
