/*
 * Tests how ban lists are exported to and imported from a game server's .cfg files (addip/removeip
 * address files and banid/removeid account files) for both engine kinds. The Server namespace runs
 * a file's bytes the way each engine tokenizes and executes them, so exported text is judged by
 * the filters a server would end up holding, not by the program's own parser. A typical test fills
 * a BanStore in a QTemporaryDir with Ban or IdBan records and calls Refresh before reading it
 * back. It then exports with ServerBanFileText or BannedCfgText, or imports with ImportServerBans
 * or ParseServerBanFile, and compares counts, skipped lines and stored text. JunkDevice and
 * StatusKb serve the tests that bound memory and reading on very large or endless inputs.
 */
#include "banrecords.h"
#include "data/address.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/filtertable.h"
#include "data/nabrixerror.h"
#include "failure.h"
#include "files.h"
#include "server/listip.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A small model of how the game server runs a .cfg file, written from the engine's own rules and kept apart from the
// program's reader so the two cannot share a mistake.
namespace Server {

using Command = QList<QByteArray>;

// Bytes that always form a token of their own, even when no blank separates them from their
// neighbours.
bool Single(char c) {
    return QByteArrayView("{}()',:").contains(c);
}

// One command line into its tokens: blanks (bytes up to 0x20; on the original engine also bytes of 0x80 and more,
// read as negative chars) separate, "..." is one token, "//" at a token's start ends the line.
Command Tokens(QByteArrayView line, ListIpEngine engine) {
    // The uchar casts compare bytes by value. On the original engine a UTF-8 nickname's bytes all
    // count as blanks, so they vanish between tokens.
    const auto blank = [&](char c) { return uchar(c) <= 32 || (engine == ListIpEngine::Original && uchar(c) >= 128); };
    Command tokens;
    qsizetype i = 0;
    // Returns only when the line is used up or a token would start with "//".
    for (;;) {
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
        // "//" ends the line only at a token's start, so "a//b" stays one token.
        if (i >= line.size() || line.sliced(i).startsWith("//")) {
            return tokens;
        }
        QByteArray token;
        // Quotes are dropped and the token runs to the closing quote or the line's end; the ++i
        // after the loop steps over the closing quote, or one past the end, which the checks at
        // the top of the next round allow.
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                token += line[i];
            }
            ++i;
        } else if (Single(line[i])) {
            token = QByteArray(1, line[i++]);
        } else {
            // do-while takes at least the current byte, so a token is never empty.
            do {
                token += line[i++];
            } while (i < line.size() && !blank(line[i]) && !Single(line[i]));
        }
        tokens.append(token);
    }
}

// The command buffer: commands end at '\n' and at ';' outside quotes; ReHLDS reads a command that starts with "//"
// to its line end. A command of 1,024 bytes or more is cut at 1,023; the original engine runs the rest as the next
// command, ReHLDS drops it.
QList<Command> RunBuffer(QByteArray text, ListIpEngine engine) {
    // The text is taken by value because each command is removed from its front.
    QList<Command> commands;
    while (!text.isEmpty()) {
        const bool commented = engine == ListIpEngine::Rehlds && text.startsWith("//");
        // Quotes are counted across the whole command; ';' splits only after an even number of
        // them, while '\n' ends the command even inside quotes.
        int quotes = 0;
        qsizetype i = 0;
        for (; i < text.size(); ++i) {
            quotes += text[i] == '"';
            if ((text[i] == ';' && quotes % 2 == 0 && !commented) || text[i] == '\n') {
                break;
            }
        }
        qsizetype end = i;
        // Example: 1,500 bytes before '\n'. Both engines tokenize only the first 1,023. The
        // original sets i to 1023, so byte 1,023 is dropped and the run from byte 1,024 on becomes
        // the next command. ReHLDS keeps i at 1500 and drops everything through the '\n'.
        if (i > 1023) {
            end = 1023;
            if (engine == ListIpEngine::Original) {
                i = 1023;
            }
        }
        const Command tokens = Tokens(QByteArrayView(text).first(end), engine);
        if (!tokens.isEmpty()) {
            commands.append(tokens);
        }
        // min covers a last command with no terminator, removing exactly what is left.
        text.remove(0, std::min(i + 1, text.size()));
    }
    return commands;
}

// The original engine's path for a file larger than its command buffer: it cuts the file into lines, a line ending
// at any byte below 0x20 but 0 (a tab too) or of 0x80 and more, skips such bytes but a tab, and runs each line.
QList<Command> RunLineByLine(const QByteArray& text) {
    // Files larger than the buffer are only run this way on the original engine, so callers
    // compare it with RunBuffer for that engine alone.
    QList<Command> commands;
    qsizetype i = 0;
    // A tab counts as a line end here, but the skipping loop below stops at it, so the tab starts
    // the next line and then reads as a blank.
    const auto ends = [](char c) { return uchar(c) < 32 || uchar(c) >= 128; };
    while (i < text.size()) {
        // The first byte is taken without a test, so each line holds at least one byte and the
        // outer loop always moves on.
        QByteArray line(1, text[i++]);
        // A line holds at most 1,023 bytes; the rest of a longer run becomes the next line.
        while (i < text.size() && !ends(text[i]) && line.size() < 1023) {
            line += text[i++];
        }
        while (i < text.size() && ends(text[i]) && text[i] != '\t') {
            ++i;
        }
        // Each line runs as its own buffer with a '\n' added, so ';' still splits commands inside
        // it.
        commands += RunBuffer(line + '\n', ListIpEngine::Original);
    }
    return commands;
}

// The filter an addip address sets: (address bits, mask bits), or nullopt when the engine refuses it.
std::optional<std::pair<quint32, quint32>> Filter(const QByteArray& text, ListIpEngine engine) {
    quint32 compare = 0;
    quint32 mask = 0;
    // Without a '/' there is one half; more than two halves, or more than four dotted parts, is
    // refused just below.
    const QList<QByteArray> halves = text.split('/');
    const QList<QByteArray> parts = halves[0].split('.');
    if (halves.size() > 2 || parts.size() > 4) {
        return std::nullopt;
    }
    for (int i = 0; i < 4; ++i) {
        bool ok = true;
        // Missing parts read as 0; an empty part such as in "1..2.3" fails toInt and refuses the
        // address.
        const int value = i < parts.size() ? parts[i].toInt(&ok) : 0;
        if (!ok || value < 0 || value > 255) {
            return std::nullopt;
        }
        compare = compare << 8 | quint32(value);
        mask = mask << 8 | (value != 0 ? 0xFF : 0);
    }
    if (engine == ListIpEngine::Original) {
        return std::pair{compare, mask}; // a "/N" tail is never read
    }
    int width = 32;
    while (width > 0 && ((compare >> (32 - width)) & 0xFF) == 0) {
        width -= 8; // trailing 0 parts say the width
    }
    // An explicit "/N" replaces the derived width; anything outside 0 to 32, or not a number, is
    // refused.
    if (halves.size() == 2) {
        bool ok = false;
        width = halves[1].toInt(&ok);
        if (!ok || width < 0 || width > 32) {
            return std::nullopt;
        }
    }
    // Width 0 gives an empty mask; otherwise, for example, /24 gives 0xFFFFFF00.
    mask = width == 0 ? 0 : quint32(0xFFFFFFFFull << (32 - width));
    return std::pair{compare & mask, mask};
}

// The id filters the engine holds after running `text`: banid glues its id back from the tokens 2, 4 and 6 the ':'
// split it into, keeps a time under 0.01 minutes as permanent and lets a later banid of an id replace the time;
// removeid drops an id. "ID permanent" or "ID M min", in the order first added.
QStringList IdFilters(const QByteArray& text) {
    // A list rather than a map keeps the order in which ids were first added.
    QList<QPair<QByteArray, QByteArray>> held;
    const auto glued = [](const Command& c, qsizetype at) {
        // Because ':' is a one-byte token, "banid 0 STEAM_0:1:123" reads as banid, 0, STEAM_0, :,
        // 1, :, 123; from index 2 that glues to "STEAM_0:1:123". Fewer than five tokens from `at`
        // give an empty id.
        return c.size() > at + 4 ? (c[at] + ':' + c[at + 2] + ':' + c[at + 4]).toUpper() : QByteArray();
    };
    for (const Command& command : RunBuffer(text, ListIpEngine::Original)) {
        if (command.size() >= 3 && command[0].toLower() == "banid") {
            const QByteArray id = glued(command, 2);
            // atof reads text that is not a number as 0, so such a banid counts as permanent.
            const double minutes = std::atof(command[1].constData());
            // QByteArray::number prints 120 as "120", giving "120 min".
            const QByteArray time = minutes < 0.01 ? QByteArray("permanent") : QByteArray::number(minutes) + " min";
            const auto at = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == id; });
            if (at == held.end()) {
                held.append({id, time});
            } else {
                // A repeated banid changes only the time; the id keeps its first position.
                at->second = time;
            }
        } else if (command.size() >= 2 && command[0].toLower() == "removeid") {
            // removeid has no minutes, so its id starts at token 1.
            const QByteArray id = glued(command, 1);
            held.removeIf([&](const auto& h) { return h.first == id; });
        }
    }
    QStringList filters;
    for (const auto& [id, time] : held) {
        filters.append(QString::fromLatin1(id + ' ' + time));
    }
    return filters;
}

} // namespace Server

// Missing fixtures give empty bytes, so a test on one fails on its counts rather than on opening.
QByteArray Fixture(const char* name) {
    QFile file(QStringLiteral(NABRIX_TEST_DATA "/server/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every test takes this one fixed moment as the present, so starts, ends and remaining minutes are
// reproducible.
const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0, 30));

// "address nickname | reasons" of every live record, in number order; "id match nickname | reasons" for a ban with an
// account.
QStringList Stored(BanStore& store) {
    // Refresh first so records appended since the last read are seen; an account ban shows its id
    // and match in place of the address.
    store.Refresh();
    QStringList bans;
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (store.IsLive(number)) {
            const std::optional<SteamId> id = store.LoadSteamId(number);
            bans.append((id ? id->EngineText() + QLatin1Char(' ') + MatchText(store.LoadMatch(number))
                            : store.ReadText(BanField::Ip, number)) +
                        QLatin1Char(' ') + store.ReadText(BanField::Nickname, number) + QLatin1String(" | ") +
                        ReasonText(store.LoadReasons(number)));
        }
    }
    return bans;
}

// A pipe-like device that makes its bytes as they are read: `head` once, then `line` over and over, `total` bytes in
// all. Nothing of the input is held, so a child measures the reader's memory alone; it counts what was read.
class JunkDevice final : public QIODevice {
public:
    // Opens itself at once, so a reader can start without calling open.
    JunkDevice(QByteArray head, QByteArray line, qint64 total)
        : m_head(std::move(head)), m_line(std::move(line)), m_total(total) {
        open(QIODevice::ReadOnly);
    }
    // Sequential like a pipe: readers cannot seek or learn the size in advance.
    bool isSequential() const override { return true; }
    qint64 Served() const { return m_served; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Clamped to what remains of `total`; at the end this returns 0, which readers take as end
        // of data.
        const qint64 size = std::min(maxSize, m_total - m_served);
        for (qint64 done = 0; done < size;) {
            const qint64 at = m_served + done;
            // Offsets inside `head` read from it; later ones cycle through `line` by modulo. With
            // a 17-byte head and a 100-byte line, offset 217 is offset 0 of the line. `line` must
            // be non-empty whenever `total` exceeds the head.
            const QByteArrayView from = at < m_head.size()
                                            ? QByteArrayView(m_head).sliced(at)
                                            : QByteArrayView(m_line).sliced((at - m_head.size()) % m_line.size());
            // A piece never crosses the end of the current slice, so one read may cover several
            // repeats of `line`.
            const qint64 piece = std::min(size - done, qint64(from.size()));
            std::memcpy(data + done, from.data(), std::size_t(piece));
            done += piece;
        }
        m_served += size;
        return size;
    }
    // Writing is refused with -1.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_head;
    QByteArray m_line;
    qint64 m_total;
    // Bytes handed out so far; tests compare it with the total to see whether a reader went on to
    // the end.
    qint64 m_served = 0;
};

// A number of /proc/self/status, in kB.
qint64 StatusKb(const char* name) {
    // Returns -1 when the file cannot be read or the field is absent; callers treat a negative
    // value as a failure.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Matching "name:" keeps a field from matching another field that merely starts with the
        // same letters. "VmHWM:   12345 kB" gives 12345.
        if (line.startsWith(QByteArray(name).append(':'))) {
            return line.mid(qsizetype(std::strlen(name)) + 1).trimmed().split(' ').front().toLongLong();
        }
    }
    return -1;
}

// Refreshes, then exports only permanent bans (temporary = false), at the fixed moment Now.
QByteArray Exported(BanStore& store, ListIpEngine engine, ExportSummary& summary) {
    store.Refresh();
    return ServerBanFileText(store, Now, false, engine, summary);
}

} // namespace

// Lets ListIpEngine be a QTest data column and be read by QFETCH.
Q_DECLARE_METATYPE(ListIpEngine)

class TestListIp final : public QObject {
    Q_OBJECT

private slots:
    void junkOfAnySizeTakesBoundedMemory_data();
    void junkOfAnySizeTakesBoundedMemory();
    void inputWithoutACommandIsNoServerBanFile_data();
    void inputWithoutACommandIsNoServerBanFile();
    void summaryListsTheFirstSkippedLinesAndCountsTheRest();
    void ipv4ReaderTakesOnlyOneAddress_data();
    void ipv4ReaderTakesOnlyOneAddress();
    void hostileNicknamesStayInComments_data();
    void hostileNicknamesStayInComments();
    void exportWritesTheWidthTheEngineReads_data();
    void exportWritesTheWidthTheEngineReads();
    void importRunsTheFileAsTheEngine_data();
    void importRunsTheFileAsTheEngine();
    void alreadyPresentMeansARunningPermanentBanOfTheSameWidth_data();
    void alreadyPresentMeansARunningPermanentBanOfTheSameWidth();
    void roundTripGivesTheSameBytes();
    void nicknamesTheFileCannotHoldSkipOnlyTheirLine();
    void importedBanIsPermanentFromNow();
    void overlongLineIsSkippedWithAShortQuote();
    void lineLengthIsCountedAsTheEngineReadsIt_data();
    void lineLengthIsCountedAsTheEngineReadsIt();
    void commandAfterTheLimitRunsOnTheOriginalEngine();
    void filterTableKeepsEveryKeyOnce_data();
    void filterTableKeepsEveryKeyOnce();
    void longFileReadsEveryLine();
    void serverFileThatIsNoPlainFileNeverWaits_data();
    void serverFileThatIsNoPlainFileNeverWaits();
    void replacedFileGivesRemoveipForDroppedBans();
    void exportWithTemporaryBans();
    void longestBanOfAFilterIsWrittenOnce();
    void exportOntoTheBanListIsRefused();
    void bannedCfgRoundTripGivesTheSameBanLines();
    void bannedCfgHoldsTheRunningBansOfAccounts_data();
    void bannedCfgHoldsTheRunningBansOfAccounts();
    void replacedBannedCfgGivesRemoveidForDroppedBans();
};

void TestListIp::ipv4ReaderTakesOnlyOneAddress_data() {
    QTest::addColumn<QString>("text");
    // A null QString marks a row that must be refused; the check below compares presence with
    // isNull, not with isEmpty.
    QTest::addColumn<QString>("address"); // null: not one address
    QTest::newRow("plain") << "1.2.3.4"
                           << "1.2.3.4";
    QTest::newRow("leading zeros") << "010.001.000.255"
                                   << "10.1.0.255";
    QTest::newRow("blanks around") << "  1.2.3.4\t"
                                   << "1.2.3.4";
    QTest::newRow("port") << "83.149.12.5:27005"
                          << "83.149.12.5";
    QTest::newRow("three numbers") << "1.2.3" << QString();
    QTest::newRow("five numbers") << "1.2.3.4.5" << QString();
    QTest::newRow("prefix length") << "1.2.3.0/24" << QString();
    QTest::newRow("number over 255") << "1.2.3.256" << QString();
    QTest::newRow("four digits") << "0001.2.3.4" << QString();
    QTest::newRow("sign") << "+1.2.3.4" << QString();
    QTest::newRow("empty port") << "1.2.3.4:" << QString();
    QTest::newRow("port over 65535") << "1.2.3.4:65536" << QString();
    QTest::newRow("blank inside") << "1.2 .3.4" << QString();
    QTest::newRow("free text") << "somewhere" << QString();
}

void TestListIp::ipv4ReaderTakesOnlyOneAddress() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    const std::optional<Ipv4> got = ReadIpv4(text);
    // Acceptance must match the row, and an accepted address must print in its plain form: leading
    // zeros dropped, blanks and port gone.
    QCOMPARE(got.has_value(), !address.isNull());
    if (got) {
        QCOMPARE(got->Text(), address);
    }
}

void TestListIp::hostileNicknamesStayInComments_data() {
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<bool>("shortened");
    // Each nickname holds bytes that would end a comment early or start a command if they reached
    // the file unescaped; only the two longest rows are expected to be cut.
    QTest::newRow("semicolon") << QStringLiteral("x;quit") << false;
    QTest::newRow("quote and semicolon") << QStringLiteral("x\";rcon_password 1;\"") << false;
    QTest::newRow("comment start") << QStringLiteral("// ;quit") << false;
    QTest::newRow("tab") << QStringLiteral("x\tquit") << false;
    QTest::newRow("control characters") << QStringLiteral("a\x01\x1b[2Jquit\x7f") << false;
    QTest::newRow("bytes of 0x80 and more") << QStringLiteral("Вася quit") << false;
    QTest::newRow("percent") << QStringLiteral("100%41") << false;
    QTest::newRow("blanks at both ends") << QStringLiteral("  x  ") << false;
    QTest::newRow("looks like reasons") << QStringLiteral("a | CHEAT") << false;
    QTest::newRow("bar at the end") << QStringLiteral("a |") << false;
    QTest::newRow("engine tokens") << QStringLiteral("{}()',:") << false;
    // Both rows use the longest value the store takes, made of characters the export writes
    // escaped (%XX), so the line would exceed the engine's limit and the nickname is shortened.
    QTest::newRow("longest Cyrillic") << QString(IniFile::MaxValueLength, QChar(0x0416)) << true;
    QTest::newRow("longest with semicolons") << QString(IniFile::MaxValueLength, QLatin1Char(';')) << true;
}

void TestListIp::hostileNicknamesStayInComments() {
    QFETCH(QString, nickname);
    QFETCH(bool, shortened);
    QTemporaryDir dir;
    BanStore store(dir.path());
    // The first record has a reason and the second has none, so each line's reasons are checked
    // separately after parsing.
    BanRecord record = Ban(nickname, QStringLiteral("1.2.3.4"), DurationChoice::Permanent, Now);
    record.reasons.Set(Reason::Cheat);
    store.AppendRecord(record);
    store.AppendRecord(Ban(nickname, QStringLiteral("5.6.7.8"), DurationChoice::Permanent, Now));
    store.Refresh();
    nickname = store.ReadText(BanField::Nickname, 1); // as the ban file gives it back

    for (ListIpEngine engine : {ListIpEngine::Original, ListIpEngine::Rehlds}) {
        ExportSummary summary;
        const QByteArray file = Exported(store, engine, summary);
        // Both records are written on both engines, and both or neither are shortened.
        QCOMPARE(summary.written, 2);
        QCOMPARE(summary.shortened, shortened ? 2 : 0);
        for (const QByteArray& line : file.split('\n')) {
            QVERIFY2(line.size() < 1023, line.left(60).constData()); // with its '\n' under 1,024 bytes
        }
        const QList<Server::Command> expected = {{"addip", "0", "1.2.3.4"}, {"addip", "0", "5.6.7.8"}};
        // The modelled engine must see exactly the two addip commands: nothing in a nickname may
        // leak into a command.
        QCOMPARE(Server::RunBuffer(file, engine), expected);
        if (engine == ListIpEngine::Original) {
            // The original engine runs files larger than its buffer line by line, so that path
            // must give the same commands.
            QCOMPARE(Server::RunLineByLine(file), expected);
        }

        // Parsing the export must recover each nickname and its reasons from the comment.
        const ServerFile back = ParseServerBanFile(file, engine);
        QCOMPARE(back.bans.size(), std::size_t(2));
        QCOMPARE(ReasonText(back.bans[0].reasons), QStringLiteral("CHEAT"));
        QCOMPARE(ReasonText(back.bans[1].reasons), QString());
        for (const ServerBan& ban : back.bans) {
            if (shortened) {
                // A shortened nickname must be a prefix of the stored one and still keep more than
                // 50 characters.
                QVERIFY(nickname.startsWith(ban.nickname));
                QVERIFY(ban.nickname.size() > 50);
            } else {
                QCOMPARE(ban.nickname, nickname);
            }
        }
    }
}

void TestListIp::exportWritesTheWidthTheEngineReads_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("subnet");
    // Each engine column holds either the address text written to the file, or "!" and the start
    // of the reason the ban is left out.
    QTest::addColumn<QString>("original"); // the address written, or the start of why it is left out after "!"
    QTest::addColumn<QString>("rehlds");
    // The mask width the engine must end up holding for the ban.
    QTest::addColumn<int>("width");

    QTest::newRow("player") << "1.2.3.4" << false << "1.2.3.4"
                            << "1.2.3.4" << 32;
    QTest::newRow("player ending in 0") << "1.2.3.0" << false << "!the original engine reads each 0 part"
                                        << "1.2.3.0/32" << 32;
    QTest::newRow("player with an inner 0") << "10.0.0.5" << false
                                            << "!the original engine reads each 0 part as any "
                                               "number (10.*.*.5)"
                                            << "10.0.0.5" << 32;
    QTest::newRow("player as typed") << " 010.1.2.3:27005" << false << "10.1.2.3"
                                     << "10.1.2.3" << 32;
    QTest::newRow("player of everybody") << "0.0.0.0" << false << "!0.0.0.0 would ban every address"
                                         << "!0.0.0.0 would ban every address" << 32;
    QTest::newRow("player three numbers") << "1.2.3" << false << "!\"1.2.3\" is not one IPv4 address"
                                          << "!\"1.2.3\" is not one IPv4 address" << 32;
    QTest::newRow("player with a width") << "1.2.3.0/24" << false << "!\"1.2.3.0/24\" is not"
                                         << "!\"1.2.3.0/24\" is not" << 32;
    QTest::newRow("player free text") << "somewhere" << false << "!\"somewhere\" is not"
                                      << "!\"somewhere\" is not" << 32;
    QTest::newRow("subnet /24") << "192.168.1.0" << true << "192.168.1.0"
                                << "192.168.1.0" << 24;
    QTest::newRow("subnet /16") << "10.20.0.0" << true << "10.20.0.0"
                                << "10.20.0.0" << 16;
    QTest::newRow("subnet /8") << "10.0.0.0" << true << "10.0.0.0"
                               << "10.0.0.0" << 8;
    QTest::newRow("subnet with an inner 0") << "10.0.5.0" << true
                                            << "!the original engine reads each 0 part as any "
                                               "number (10.*.5.*)"
                                            << "10.0.5.0" << 24;
    QTest::newRow("subnet of one address") << "1.2.3.4" << true << "1.2.3.4"
                                           << "1.2.3.4" << 32;
    QTest::newRow("subnet of everybody") << "0.0.0.0" << true << "!0.0.0.0 would ban every address"
                                         << "!0.0.0.0 would ban every address" << 0;
}

void TestListIp::exportWritesTheWidthTheEngineReads() {
    QFETCH(QString, ip);
    QFETCH(bool, subnet);
    QFETCH(QString, original);
    QFETCH(QString, rehlds);
    QFETCH(int, width);
    QTemporaryDir dir;
    BanStore store(dir.path());
    // SubnetMarker as the nickname makes the record a subnet ban; any other nickname makes it a
    // player ban.
    store.AppendRecord(Ban(subnet ? SubnetMarker : QStringLiteral("p"), ip, DurationChoice::Permanent, Now));
    // The expected bits come from the same text the record was made from; rows that are left out
    // never use it.
    const std::optional<Ipv4> address = ReadIpv4(ip);
    for (ListIpEngine engine : {ListIpEngine::Original, ListIpEngine::Rehlds}) {
        const QString& expected = engine == ListIpEngine::Original ? original : rehlds;
        ExportSummary summary;
        const QByteArray file = Exported(store, engine, summary);
        // A left-out ban leaves the file empty, gives one leftOut entry and is named in the
        // summary.
        if (expected.startsWith(QLatin1Char('!'))) {
            QCOMPARE(file, QByteArray());
            QCOMPARE(summary.leftOut.size(), std::size_t(1));
            QVERIFY2(summary.leftOut[0].reason.startsWith(expected.mid(1)), qPrintable(summary.leftOut[0].reason));
            QVERIFY2(summary.Text().contains(QStringLiteral("left out: ban 1 (")), qPrintable(summary.Text()));
            continue;
        }
        const QList<Server::Command> commands = Server::RunBuffer(file, engine);
        QCOMPARE(commands.size(), 1);
        // Token 2 follows "addip" and the minutes, so it is the address text.
        QCOMPARE(commands[0][2], expected.toLatin1());
        // The engine, reading that text by its own rules, holds exactly the address and width of the ban.
        const auto filter = Server::Filter(commands[0][2], engine);
        QVERIFY(filter && address);
        const quint32 mask = width == 0 ? 0 : quint32(0xFFFFFFFFull << (32 - width));
        const quint32 bits = quint32(address->octets[0]) << 24 | quint32(address->octets[1]) << 16 |
                             quint32(address->octets[2]) << 8 | quint32(address->octets[3]);
        QCOMPARE(filter->second, mask);
        QCOMPARE(filter->first, bits & mask);
    }
}

void TestListIp::importRunsTheFileAsTheEngine_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<ListIpEngine>("engine");
    QTest::addColumn<QStringList>("stored");
    // Each entry is matched as a prefix of "line: reason", so rows only give the start of a
    // reason.
    QTest::addColumn<QStringList>("skipped"); // "line: start of the reason"
    QTest::addColumn<int>("accounts");
    const ListIpEngine original = ListIpEngine::Original;
    const ListIpEngine rehlds = ListIpEngine::Rehlds;
    // " unknown | " is how Stored shows a ban whose line gave no nickname and no reasons.
    const QString unknown = QStringLiteral(" unknown | ");

    QTest::newRow("written by the original engine")
        << Fixture("listip_original.cfg") << original
        << QStringList{"89.25.0.0 " + SubnetMarker + " | ", "89.25.20.7" + unknown,
                       "192.168.1.0 " + SubnetMarker + " | "}
        << QStringList{} << 0;
    QTest::newRow("banned_ip with CR LF and a repeated address")
        << Fixture("banned_ip.cfg") << original
        << QStringList{"1.2.3.4" + unknown, "4.3.2.1 [PRO]Sniper | CHEAT/SWEARING"} << QStringList{} << 0;
    QTest::newRow("quoted address") << QByteArray("addip 0 \"1.2.3.4\"\n") << original
                                    << QStringList{"1.2.3.4" + unknown} << QStringList{} << 0;
    QTest::newRow("two commands on a line, a trailing writeip")
        << QByteArray("addip 0 1.1.1.1;addip 0 2.2.2.2;writeip\r\n") << rehlds
        << QStringList{"1.1.1.1" + unknown, "2.2.2.2" + unknown} << QStringList{} << 0;
    // Minutes go through atof. "abc" reads 0 and "0x10" reads 16. -1, "abc", 0.001 and 0.0 are
    // stored as permanent here, and 5 and 16 minutes are skipped as temporary.
    QTest::newRow("minutes through atof")
        << QByteArray("addip -1 1.1.1.1\naddip abc 2.2.2.2\naddip 0.001 3.3.3.3\naddip 5 4.4.4.4\naddip 0x10 "
                      "5.5.5.5\naddip 0.0 6.6.6.6\n")
        << original << QStringList{"1.1.1.1" + unknown, "2.2.2.2" + unknown, "3.3.3.3" + unknown, "6.6.6.6" + unknown}
        << QStringList{"4: a temporary ban of 5 minutes", "5: a temporary ban of 16 minutes"} << 0;
    // "1e3" reads as 1000, "0x1p3" as 8 and "inf" as infinite, all temporary. The nan line is
    // neither stored nor skipped, while -0.5 and +0 are stored.
    QTest::newRow("minutes as the C library reads them")
        << QByteArray("addip 1e3 1.1.1.1\naddip 0x1p3 2.2.2.2\naddip inf 3.3.3.3\naddip nan 4.4.4.4\naddip -5e-1 "
                      "5.5.5.5\naddip +0 6.6.6.6\n")
        << original << QStringList{"5.5.5.5" + unknown, "6.6.6.6" + unknown}
        << QStringList{"1: a temporary ban of 1000 minutes", "2: a temporary ban of 8 minutes",
                       "3: a temporary ban of inf minutes"}
        << 0;
    // A later negative or nan time for an address ends its earlier permanent filter, so nothing is
    // stored and nothing is skipped.
    QTest::newRow("a later negative time ends the filter")
        << QByteArray("addip 0 1.1.1.1\naddip -1 1.1.1.1\naddip 0 2.2.2.2\naddip nan 2.2.2.2\n") << rehlds
        << QStringList{} << QStringList{} << 0;
    QTest::newRow("a later time under 0.01 stays temporary")
        << QByteArray("addip 0 1.1.1.1\naddip 0.001 1.1.1.1\n") << original << QStringList{}
        << QStringList{"2: a temporary ban of 0.001 minutes"} << 0;
    QTest::newRow("removeip cancels an earlier addip")
        << QByteArray("addip 0 1.1.1.1\naddip 0 2.2.2.2\nremoveip 1.1.1.1\n") << original
        << QStringList{"2.2.2.2" + unknown} << QStringList{} << 0;
    QTest::newRow("removeip of a subnet with removeAll")
        << QByteArray("addip 0 10.1.1.1\naddip 0 10.2.0.0\naddip 0 11.1.1.1\nremoveip 10.0.0.0 removeAll\n") << rehlds
        << QStringList{"11.1.1.1" + unknown} << QStringList{} << 0;
    // The later addip replaces the time, so the filter ends up temporary; only the later line is
    // skipped.
    QTest::newRow("a later addip of the same address makes it temporary")
        << QByteArray("addip 0 1.1.1.1\naddip 30 1.1.1.1\n") << original << QStringList{}
        << QStringList{"2: a temporary ban of 30 minutes"} << 0;
    QTest::newRow("SteamID bans are stored")
        << QByteArray("banid 0 STEAM_0:1:123\nbanid 0.0 VALVE_0:1:2 kick\naddip 0 1.1.1.1\n") << original
        << QStringList{"1.1.1.1" + unknown, "STEAM_0:1:123 id STEAM_0:1:123 | ", "VALVE_0:1:2 id VALVE_0:1:2 | "}
        << QStringList{} << 2;
    // Ids are compared upper-case with their first number read as 0, so STEAM_1:0:777 is stored as
    // STEAM_0:0:777, and steam_0:1:9 and STEAM_3:1:9 become one ban with the later comment.
    // writeid and listid after ';' are neither stored nor skipped.
    QTest::newRow("banid and removeid as the engine runs them")
        << QByteArray("banid 0 STEAM_1:0:777 // Vasya | AIM\n"
                      "banid 0 STEAM_ID_LAN\n"
                      "banid 0 #12\n"
                      "banid 5 STEAM_0:0:5\n"
                      "banid 0 STEAM_0:0:6\n"
                      "removeid STEAM_1:0:6\n"
                      "banid 0 STEAM_0:0:8\n"
                      "removeid #3\n"
                      "banid 0 steam_0:1:9 // first\n"
                      "banid 0 STEAM_3:1:9 // second | WH\n"
                      "banid 0 STEAM_0:4:1\n"
                      "banid -1 STEAM_0:0:10;writeid;listid\n")
        << rehlds
        << QStringList{"STEAM_0:0:777 id Vasya | AIM", "STEAM_0:1:9 id second | WH", "STEAM_0:0:10 id STEAM_0:0:10 | "}
        << QStringList{"2: many players share it", "3: it bans whoever holds a player slot",
                       "4: a temporary ban of 5 minutes", "11: its middle number is neither 0 nor 1"}
        << 3;
    QTest::newRow("not an addip command") << QByteArray("kick player\n") << original << QStringList{}
                                          << QStringList{"1: not an addip command: \"kick player\""} << 0;
    // ':' is a token of its own, so the port gives addip five tokens instead of three.
    QTest::newRow("port: the engine sees five tokens")
        << QByteArray("addip 0 1.2.3.4:27005\n") << rehlds << QStringList{}
        << QStringList{"1: the server refuses it, addip takes minutes and one address"} << 0;
    QTest::newRow("CIDR the record holds")
        << QByteArray("addip 0 172.16.5.0/24\naddip 0 172.17.5.9/24\n") << rehlds
        << QStringList{"172.16.5.0 " + SubnetMarker + " | ", "172.17.5.0 " + SubnetMarker + " | "} << QStringList{}
        << 0;
    QTest::newRow("CIDR no record holds")
        << QByteArray("addip 0 10.20.0.0/15\naddip 0 1.0.0.0/16\naddip 0 0.0.0.0\naddip 0 1.2.3.4/0\n") << rehlds
        << QStringList{} << QStringList{"1: a /15 width", "2: a /16 width of 1.0.0.0", "4: it bans every address"} << 0;
    QTest::newRow("an address ending in 0 with a /32")
        << QByteArray("addip 0 1.2.3.0/32\n") << rehlds << QStringList{"1.2.3.0" + unknown} << QStringList{} << 0;
    QTest::newRow("inner 0 on the original engine")
        << QByteArray("addip 0 10.0.0.5\naddip 0.0 89.25.0.0\n") << original
        << QStringList{"89.25.0.0 " + SubnetMarker + " | "}
        << QStringList{"1: the server reads it as 10.*.*.5, which no ban here can hold"} << 0;
    QTest::newRow("inner 0 on ReHLDS") << QByteArray("addip 0 10.0.0.5\n") << rehlds
                                       << QStringList{"10.0.0.5" + unknown} << QStringList{} << 0;
    QTest::newRow("the original engine never reads a width")
        << QByteArray("addip 0 1.2.3.4/24\naddip 0 10.1.2\n") << original
        << QStringList{"1.2.3.4" + unknown, "10.1.2.0 " + SubnetMarker + " | "} << QStringList{} << 0;
    QTest::newRow("number over 255") << QByteArray("addip 0 300.1.1.1\n") << rehlds << QStringList{}
                                     << QStringList{"1: the server refuses the address"} << 0;
    QTest::newRow("ReHLDS refuses minutes with two dots")
        << QByteArray("addip 1.2.3.4 0\n") << rehlds << QStringList{}
        << QStringList{"1: the server refuses minutes that look like an address"} << 0;
    QTest::newRow("comment line with a semicolon on the original engine")
        << QByteArray("// old; addip 0 1.1.1.1\n") << original << QStringList{"1.1.1.1" + unknown} << QStringList{}
        << 0;
    QTest::newRow("comment line with a semicolon on ReHLDS")
        << QByteArray("// old; addip 0 1.1.1.1\n") << rehlds << QStringList{} << QStringList{} << 0;
    QTest::newRow("nickname without reasons, nickname 0, empty nickname")
        << QByteArray("addip 0 1.1.1.1 // Вася\naddip 0 2.2.2.2 // 0 |\naddip 0 3.3.3.3 //  | AIM\n") << original
        << QStringList{"1.1.1.1 Вася | ", "2.2.2.2" + unknown, "3.3.3.3 unknown | AIM"} << QStringList{} << 0;
    QTest::newRow("UTF-8 and Windows-1251 lines in one file")
        << QByteArray("addip 0 1.1.1.1 // \xd0\x92\xd0\xb0\xd1\x81\xd1\x8f | AIM\naddip 0 2.2.2.2 // \xcf\xe5\xf2\xff "
                      "| WH\n")
        << rehlds << QStringList{"1.1.1.1 Вася | AIM", "2.2.2.2 Петя | WH"} << QStringList{} << 0;
    // The explicit size 64 keeps the NUL and what follows: 16 + 15 bytes, the NUL, then two
    // 16-byte lines.
    QTest::newRow("the server reads nothing after a NUL byte")
        << QByteArray("addip 0 1.1.1.1\naddip 0 2.2.2.2\0addip 0 3.3.3.3\naddip 0 4.4.4.4\n", 64) << original
        << QStringList{"1.1.1.1" + unknown, "2.2.2.2" + unknown}
        << QStringList{"2: the server reads nothing after a NUL byte"} << 0;
}

void TestListIp::importRunsTheFileAsTheEngine() {
    QFETCH(QByteArray, file);
    QFETCH(ListIpEngine, engine);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, skipped);
    QFETCH(int, accounts);
    QTemporaryDir dir;
    BanStore store(dir.path());
    // Imports from bytes under the given file name, which ends up in the records' comment.
    const ImportSummary summary = ImportServerBans(store, file, QStringLiteral("listip.cfg"), Now, engine);
    QCOMPARE(Stored(store), stored);
    // Every stored record must come from this import, so `added` equals the number of live
    // records.
    QCOMPARE(summary.added, int(stored.size()));
    QCOMPARE(summary.skipped.size(), std::size_t(skipped.size()));
    for (std::size_t i = 0; i < summary.skipped.size(); ++i) {
        const QString got = QStringLiteral("%1: %2").arg(summary.skipped[i].line).arg(summary.skipped[i].reason);
        QVERIFY2(got.startsWith(skipped[qsizetype(i)]), qPrintable(got));
    }
    QCOMPARE(summary.accounts, accounts);
    // The summary mentions SteamID bans only when the import added some.
    QCOMPARE(summary.Text().contains(QStringLiteral("of the new ones ban a SteamID")), accounts > 0);
}

void TestListIp::alreadyPresentMeansARunningPermanentBanOfTheSameWidth_data() {
    QTest::addColumn<QString>("storedIp");
    QTest::addColumn<bool>("storedSubnet");
    QTest::addColumn<int>("storedLength");
    // A permanent ban started this many years before Now; 120 years back it has already ended.
    QTest::addColumn<int>("storedYearsAgo");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("present");
    const int permanent = int(DurationChoice::Permanent);
    const int week = int(DurationChoice::OneWeek);
    QTest::newRow("running permanent") << "1.2.3.4" << false << permanent << 0 << QByteArray("addip 0 1.2.3.4") << true;
    QTest::newRow("as typed with a port")
        << "001.2.3.4:27005" << false << permanent << 0 << QByteArray("addip 0 1.2.3.4") << true;
    QTest::newRow("temporary") << "1.2.3.4" << false << week << 0 << QByteArray("addip 0 1.2.3.4") << false;
    QTest::newRow("run out") << "1.2.3.4" << false << permanent << 120 << QByteArray("addip 0 1.2.3.4") << false;
    QTest::newRow("subnet against a player ban of x.x.x.0")
        << "1.2.3.0" << true << permanent << 0 << QByteArray("addip 0 1.2.3.0/32") << false;
    QTest::newRow("same subnet") << "1.2.3.0" << true << permanent << 0 << QByteArray("addip 0 1.2.3.0/24") << true;
}

void TestListIp::alreadyPresentMeansARunningPermanentBanOfTheSameWidth() {
    QFETCH(QString, storedIp);
    QFETCH(bool, storedSubnet);
    QFETCH(int, storedLength);
    QFETCH(int, storedYearsAgo);
    QFETCH(QByteArray, line);
    QFETCH(bool, present);
    QTemporaryDir dir;
    BanStore store(dir.path());
    // The duration column is an int, so it is cast back to DurationChoice.
    store.AppendRecord(Ban(storedSubnet ? SubnetMarker : QStringLiteral("old"), storedIp,
                           static_cast<DurationChoice>(storedLength), Now.addYears(-storedYearsAgo)));
    const ImportSummary summary =
        ImportServerBans(store, line + '\n', QStringLiteral("listip.cfg"), Now, ListIpEngine::Rehlds);
    // A line matching a running permanent ban of the same width counts as present and adds
    // nothing; any other line adds one record.
    QCOMPARE(summary.present, present ? 1 : 0);
    QCOMPARE(summary.added, present ? 0 : 1);
}

void TestListIp::roundTripGivesTheSameBytes() {
    for (ListIpEngine engine : {ListIpEngine::Original, ListIpEngine::Rehlds}) {
        QTemporaryDir first;
        BanStore store(first.path());
        // The fixture is always imported as ReHLDS; only the export and the re-import use the
        // engine of the loop.
        const ImportSummary imported = ImportServerBans(store, Fixture("listip_maintained.cfg"),
                                                        QStringLiteral("listip.cfg"), Now, ListIpEngine::Rehlds);
        QVERIFY(imported.added > 0);
        // Blanks at both ends, ';', a tab, quotes, a literal "%20" and non-ASCII text, plus a
        // trailing " | " that could pass for reasons.
        BanRecord hostile =
            Ban(QStringLiteral(" a;b\t\"c\" %20 Вася | "), QStringLiteral("8.8.8.8"), DurationChoice::Permanent, Now);
        hostile.reasons.Set(Reason::Aim);
        hostile.reasons.Set(Reason::Swearing);
        store.AppendRecord(hostile);

        ExportSummary summary;
        const QByteArray once = Exported(store, engine, summary);
        QTemporaryDir second;
        BanStore again(second.path());
        ImportServerBans(again, once, QStringLiteral("listip.cfg"), Now, engine);
        ExportSummary summaryAgain;
        const QByteArray twice = Exported(again, engine, summaryAgain);
        // Importing the first export into an empty store and exporting again must give the same
        // bytes.
        QCOMPARE(twice, once);
        // Blanks at the ends, ';', tab, '"', '%' and non-ASCII bytes are written as %XX, while the
        // inner blank stays; "%20" in the nickname becomes "%2520" because its '%' is escaped.
        QVERIFY2(once.contains("// %20a%3Bb%09%22c%22 %2520 %D0%92%D0%B0%D1%81%D1%8F |%20 | AIM/SWEARING\r\n"),
                 once.constData());
        QCOMPARE(summaryAgain.written, summary.written);
    }
}

void TestListIp::nicknamesTheFileCannotHoldSkipOnlyTheirLine() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    // 19 bytes of "addip 0 N.N.N.N // " in front, then a nickname of the longest value the store
    // takes, and one byte more on the next line.
    const QByteArray longest = "addip 0 3.3.3.3 // " + QByteArray(IniFile::MaxValueLength, 'x') + '\n';
    const QByteArray tooLong = "addip 0 4.4.4.4 // " + QByteArray(IniFile::MaxValueLength + 1, 'x') + '\n';
    const QByteArray file = "addip 0 1.1.1.1 // 中文 | AIM\naddip 0 2.2.2.2 // ok\n";
    // A file name outside Windows-1251 only loses those characters in the generated comment.
    const ImportSummary summary =
        ImportServerBans(store, file, QStringLiteral("список-中.cfg"), Now, ListIpEngine::Original);
    QCOMPARE(summary.added, 1);
    QCOMPARE(summary.skipped.size(), std::size_t(1));
    QCOMPARE(summary.skipped[0].line, 1);
    QVERIFY2(summary.skipped[0].reason.contains(QStringLiteral("中")), qPrintable(summary.skipped[0].reason));
    store.Refresh();
    QCOMPARE(store.ReadText(BanField::BanComment, 1), QStringLiteral("imported from список-?.cfg"));

    // A nickname too long for the store cannot reach it: the engine runs only the first 1,023 bytes of its line, so
    // the ban is stored with the nickname those bytes hold.
    QTemporaryDir other;
    BanStore fresh(other.path());
    const ImportSummary lengths =
        ImportServerBans(fresh, longest + tooLong, QStringLiteral("listip.cfg"), Now, ListIpEngine::Original);
    QCOMPARE(lengths.added, 2);
    // The original engine runs the bytes past the 1,024th as a command of its own, which no ban is.
    for (const SkippedLine& line : lengths.skipped) {
        QVERIFY2(line.reason.startsWith(QStringLiteral("not an addip command")), qPrintable(line.reason));
    }
    fresh.Refresh();
    QCOMPARE(fresh.ReadText(BanField::Nickname, 2), QString(EngineLineLimit - 19, QLatin1Char('x')));
}

void TestListIp::importedBanIsPermanentFromNow() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    ImportServerBans(store, "addip 0 192.168.0.0 // x | CHEAT\r\n", QStringLiteral("listip.cfg"), Now,
                     ListIpEngine::Original);
    store.Refresh();
    const BanRecord record = store.LoadRecord(1);
    QCOMPARE(record.nickname, SubnetMarker);
    QVERIFY(record.subnet);
    QCOMPARE(record.type, QStringLiteral("Permanent"));
    // Stored as the Permanent duration, with the minutes that type carries.
    QCOMPARE(record.minutes, 52034400);
    // The start is Now without its seconds.
    QCOMPARE(record.start, (BanTime{10, 0, 12, 12, 2026}));
    QCOMPARE(record.end, DeriveEnd(record.start, 52034400));
    QCOMPARE(record.comment, QStringLiteral("imported from listip.cfg"));
    QCOMPARE(ReasonText(record.reasons), QStringLiteral("CHEAT"));
}

void TestListIp::overlongLineIsSkippedWithAShortQuote() {
    const QByteArray file = "addip 0 1.1.1.1\naddip 0 2.2.2.2 // " + QByteArray(4 << 20, 'z') + "\naddip 0 3.3.3.3\n" +
                            "addip 0 4.4.4.4 // " + QByteArray(EngineLineLimit - 19, 'w') + "\r\n";
    const ServerFile parsed = ParseServerBanFile(file, ListIpEngine::Original);
    QCOMPARE(parsed.bans.size(), std::size_t(3));
    QCOMPARE(parsed.bans[2].line, 4); // exactly 1,023 bytes is still a command
    QCOMPARE(parsed.skipped.size(), std::size_t(1));
    QCOMPARE(parsed.skipped[0].line, 2);
    const QString& reason = parsed.skipped[0].reason;
    // Only the start of an overlong line is quoted in the reason.
    QVERIFY2(reason.startsWith(QStringLiteral("longer than 64 KB, which no ban file's line is; not read: \"addip 0 "
                                              "2.2.2.2 // zzz")),
             qPrintable(reason));
    // Keeps the reason short however long the line is.
    QVERIFY2(reason.size() < 160, qPrintable(reason));
}

void TestListIp::lineLengthIsCountedAsTheEngineReadsIt_data() {
    QTest::addColumn<ListIpEngine>("engine");
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<int>("length");   // of the line without its line end
    QTest::addColumn<int>("nickname"); // what the comment keeps once the command is cut to 1,023 bytes
    QTest::addColumn<int>("skipped");  // lines the original engine runs a further command of
    // "addip 0 1.2.3.4 // " is 19 bytes; the nickname pads the line to `length`. A command runs as its first 1,023
    // bytes, a CR before the line feed counted; the original engine drops one byte more and runs the rest.
    const ListIpEngine original = ListIpEngine::Original;
    const ListIpEngine rehlds = ListIpEngine::Rehlds;
    QTest::newRow("1,023 bytes and CR LF") << original << QByteArray("\r\n") << 1023 << 1004 << 0;
    QTest::newRow("1,023 bytes and LF") << original << QByteArray("\n") << 1023 << 1004 << 0;
    QTest::newRow("1,023 bytes at the end of the file") << original << QByteArray() << 1023 << 1004 << 0;
    // 1,022 bytes and a CR make 1,023, so the cut keeps the first CR and the nickname keeps 1,022
    // − 19 = 1,003 bytes.
    QTest::newRow("1,022 bytes and CR CR LF") << original << QByteArray("\r\r\n") << 1022 << 1003 << 0;
    QTest::newRow("1,024 bytes and LF") << original << QByteArray("\n") << 1024 << 1004 << 0;
    QTest::newRow("1,024 bytes and CR LF") << original << QByteArray("\r\n") << 1024 << 1004 << 0;
    // The original engine cuts at 1,023, drops byte 1,023, and runs bytes 1,024 and 1,025 ("nn")
    // as a command, which is skipped; ReHLDS drops them.
    QTest::newRow("1,026 bytes, original") << original << QByteArray() << 1026 << 1004 << 1;
    QTest::newRow("1,026 bytes, ReHLDS") << rehlds << QByteArray() << 1026 << 1004 << 0;
    // Past the 1,024th byte 1,976 bytes without a blank: one token longer than the engine takes, so nothing runs.
    QTest::newRow("3,000 bytes, original") << original << QByteArray("\n") << 3000 << 1004 << 0;
}

void TestListIp::lineLengthIsCountedAsTheEngineReadsIt() {
    QFETCH(ListIpEngine, engine);
    QFETCH(QByteArray, ending);
    QFETCH(int, length);
    QFETCH(int, nickname);
    QFETCH(int, skipped);
    const QByteArray line = "addip 0 1.2.3.4 // " + QByteArray(length - 19, 'n');
    const QByteArray file = "addip 0 9.9.9.9\n" + line + ending;
    const ServerFile parsed = ParseServerBanFile(file, engine);
    QCOMPARE(parsed.bans.size(), std::size_t(2));
    QCOMPARE(parsed.bans[1].line, 2);
    QCOMPARE(parsed.bans[1].nickname.size(), nickname);
    // What follows the 1,024th byte is a command of its own to the original engine: here "nn…", which no ban is.
    QCOMPARE(int(parsed.skipped.size()), skipped);
    if (skipped > 0) {
        QCOMPARE(parsed.skipped[0].line, 2);
        QVERIFY(parsed.skipped[0].reason.startsWith(QStringLiteral("not an addip command")));
    }
}

void TestListIp::commandAfterTheLimitRunsOnTheOriginalEngine() {
    // A long comment, then a command at byte 1,024 of the line: the original engine runs it as a command of its own;
    // ReHLDS reads the rest of the command away, up to the ';'.
    const QByteArray head = "addip 0 1.1.1.1 // " + QByteArray(1023 - 19, 'c') + 'x';
    const QByteArray file = head + "addip 0 2.2.2.2;addip 0 3.3.3.3\n";
    const ServerFile original = ParseServerBanFile(file, ListIpEngine::Original);
    QCOMPARE(original.bans.size(), std::size_t(3));
    QCOMPARE(original.bans[1].filter.address.Text(), QStringLiteral("2.2.2.2"));
    const ServerFile rehlds = ParseServerBanFile(file, ListIpEngine::Rehlds);
    QCOMPARE(rehlds.bans.size(), std::size_t(2));
    QCOMPARE(rehlds.bans[1].filter.address.Text(), QStringLiteral("3.3.3.3"));
}

void TestListIp::filterTableKeepsEveryKeyOnce_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("keys"); // how many different keys the operations draw from
    QTest::addColumn<int>("operations");
    // Few keys and many removals: every probe runs over removed slots, where an insert must still find a key
    // further on instead of adding it twice.
    QTest::newRow("crowded, removals") << 7u << 40 << 20000;
    QTest::newRow("sparse") << 11u << 5000 << 20000;
    QTest::newRow("growing") << 13u << 100000 << 60000;
}

void TestListIp::filterTableKeepsEveryKeyOnce() {
    QFETCH(quint32, seed);
    QFETCH(int, keys);
    QFETCH(int, operations);
    QRandomGenerator random(seed);
    FilterTable table;
    // An ordered map models the table: Insert must report whether the key was new, and Find must
    // give the stored value or -1.
    std::map<quint64, qint64> model;
    for (int i = 0; i < operations; ++i) {
        // Keys of filters: an address's bits and a mask, many sharing their low bits.
        const quint64 key = (quint64(random.bounded(keys)) << 32) | 0xFFFFFF00u;
        switch (random.bounded(3)) {
        case 0: {
            const bool added = table.Insert(key, i);
            // emplace does not overwrite, so a repeated Insert must return false and keep the
            // first value, which the later Find checks confirm.
            QCOMPARE(added, model.emplace(key, i).second);
            break;
        }
        case 1:
            table.Erase(key);
            model.erase(key);
            break;
        default:
            QCOMPARE(table.Find(key), model.count(key) ? model[key] : -1);
        }
        // The size is compared after every operation, so a key stored twice shows up at once.
        QCOMPARE(table.size(), qsizetype(model.size()));
    }
    // A final pass checks that every key of the model is still found with its value.
    for (const auto& [key, value] : model) {
        QCOMPARE(table.Find(key), value);
    }
}

void TestListIp::longFileReadsEveryLine() {
    // Lines of every length up to the limit, one overlong line among them, in a file far larger than any one read.
    QByteArray file;
    QList<int> lengths;
    for (int i = 0; i < 3000; ++i) {
        // Comments from 0 to 1,000 bytes long, stepped by 37, with addresses 10.(1 + i/250).(1 +
        // i%250).1 and CR LF on even lines.
        const int pad = (i * 37) % 1001;
        file += "addip 0 10." + QByteArray::number(1 + i / 250) + '.' + QByteArray::number(1 + i % 250) + ".1 // " +
                QByteArray(pad, 'a') + (i % 2 == 0 ? "\r\n" : "\n");
        lengths.append(pad);
        if (i == 1500) {
            file += "addip 0 9.9.9.9 // " + QByteArray(70000, 'z') + '\n';
        }
    }
    // More than 1 MiB, so the parser must read the device in several pieces.
    QVERIFY(file.size() > 1 << 20);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // The QIODevice overload, fed from a buffer, so the text is read in pieces rather than as one
    // array.
    const ServerFile parsed = ParseServerBanFile(buffer, ListIpEngine::Original);
    QCOMPARE(parsed.bans.size(), std::size_t(3000));
    QCOMPARE(parsed.skipped.size(), std::size_t(1));
    QCOMPARE(parsed.skipped[0].line, 1502);
    for (int i = 0; i < 3000; ++i) {
        const ServerBan& ban = parsed.bans[std::size_t(i)];
        // Up to i = 1500 the line is i + 1; after the overlong line it is i + 2.
        QCOMPARE(ban.line, i + 1 + (i > 1500 ? 1 : 0));
        QCOMPARE(ban.nickname.size(), qsizetype(lengths[i]));
        QCOMPARE(ban.filter.address.octets[2], 1 + i % 250);
    }
}

void TestListIp::serverFileThatIsNoPlainFileNeverWaits_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("summary"); // or the error's message, with %1 for the path
    QTest::newRow("FIFO nobody writes to") << "fifo"
                                           << "0 new, 0 already present, 0 skipped";
    QTest::newRow("pipe, as the shell hands one over") << "pipe"
                                                       << "1 new, 0 already present, 0 skipped";
    QTest::newRow("folder") << "folder"
                            << "Cannot open %1: it is a folder";
    QTest::newRow("device") << "device"
                            << "Cannot open %1: it is not a file";
}

void TestListIp::serverFileThatIsNoPlainFileNeverWaits() {
    QFETCH(QString, kind);
    QFETCH(QString, summary);
    QTemporaryDir dir;
    // The store lives in a subfolder, apart from the server file created next to it.
    BanStore store(dir.filePath(QStringLiteral("data")));
    QString path = dir.filePath(QStringLiteral("listip.cfg"));
    int pipeEnds[2] = {-1, -1};
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::pipe(pipeEnds), 0);
        // The write end is closed after one line, so the read end sees the end of data after it.
        const QByteArray line("addip 0.0 1.2.3.4\n");
        QCOMPARE(::write(pipeEnds[1], line.constData(), size_t(line.size())), ssize_t(line.size()));
        ::close(pipeEnds[1]);
        // The import opens the pipe by its /proc path, as with a pipe passed by the shell.
        path = QStringLiteral("/proc/self/fd/%1").arg(pipeEnds[0]);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else {
        path = QStringLiteral("/dev/null");
    }
    // Runs on its own thread, so a blocking open shows up as a timeout instead of a stuck test.
    std::future<QString> done = std::async(std::launch::async, [&] {
        try {
            return ImportServerBanFile(store, path, Now, ListIpEngine::Original).Text();
        } catch (const NabrixError& error) {
            return error.message();
        }
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Opening the FIFO's other end lets the stuck import go, so the test ends.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        QFAIL("the import waited for the server file");
    }
    // The expected text is either the summary or the error message with the path in place of %1.
    QCOMPARE(done.get(), summary.contains(QLatin1String("%1")) ? summary.arg(path) : summary);
    if (pipeEnds[0] >= 0) {
        ::close(pipeEnds[0]);
    }
}

void TestListIp::replacedFileGivesRemoveipForDroppedBans() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("a"), QStringLiteral("1.1.1.1"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("b"), QStringLiteral("1.2.3.0"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("c"), QStringLiteral("3.3.3.3"), DurationChoice::Permanent, Now));
    const QString path = dir.filePath(QStringLiteral("listip.cfg"));
    // The first export writes all three bans into an empty file, so it has nothing to lift.
    QVERIFY(ExportServerBanFile(store, path, Now, false, ListIpEngine::Rehlds).removals.isEmpty());
    store.EraseRecord(1);
    store.EraseRecord(2);
    // The file now lacks bans 1 and 2, which the earlier export put there, so the summary tells
    // how to lift them on the running server.
    const ExportSummary summary = ExportServerBanFile(store, path, Now, false, ListIpEngine::Rehlds);
    QCOMPARE(summary.removals, (QStringList{"removeip 1.1.1.1", "removeip 1.2.3.0/32"}));
    QVERIFY(summary.Text().endsWith(QStringLiteral("run:\nremoveip 1.1.1.1\nremoveip 1.2.3.0/32")));

    // A running temporary ban left out of a file without them stays on the server; a ban the server wrote itself
    // (no comment of ours) was never in the ban list: named, not lifted.
    store.AppendRecord(Ban(QStringLiteral("d"), QStringLiteral("4.4.4.4"), DurationChoice::TwoHours, Now));
    // A one-week ban started a year ago has ended, so it must be lifted; the two-hour ban is still
    // running.
    store.AppendRecord(Ban(QStringLiteral("e"), QStringLiteral("5.5.5.5"), DurationChoice::OneWeek, Now.addYears(-1)));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("addip 0 4.4.4.4 // d |\r\naddip 0 5.5.5.5 // e |\r\naddip 0 6.6.6.6\r\n");
    }
    const ExportSummary again = ExportServerBanFile(store, path, Now, false, ListIpEngine::Rehlds);
    // The running temporary ban is left out of a permanent-only export but not lifted; the ended
    // one is.
    QCOMPARE(again.removals, QStringList{"removeip 5.5.5.5"});
    // A line without a comment of ours is counted as foreign and named, never lifted.
    QCOMPARE(again.foreign, QStringList{"6.6.6.6"});
    QVERIFY2(
        again.Text().endsWith(QStringLiteral("never in the ban list (written by the server or another "
                                             "administrator): 6.6.6.6. Import them first or they leave the file.")),
        qPrintable(again.Text()));
}

void TestListIp::longestBanOfAFilterIsWrittenOnce() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("perm"), QStringLiteral("1.1.1.1"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("later"), QStringLiteral("1.1.1.1"), DurationChoice::TwoHours, Now));
    store.AppendRecord(Ban(QStringLiteral("short"), QStringLiteral("2.2.2.2"), DurationChoice::TwoHours, Now));
    store.AppendRecord(Ban(QStringLiteral("long"), QStringLiteral("2.2.2.2"), DurationChoice::OneWeek, Now));
    store.Refresh();
    // Exports both without and with temporary bans, on the same records.
    for (const bool temporary : {false, true}) {
        ExportSummary summary;
        const QByteArray text = ServerBanFileText(store, Now, temporary, ListIpEngine::Original, summary);
        // The server keeps the time of a filter's last addip: a later temporary line would end the permanent ban.
        QList<Server::Command> expected{{"addip", "0", "1.1.1.1"}};
        if (temporary) {
            // The longer of the two temporary bans wins: one week is 7 × 24 × 60 = 10,080 minutes.
            expected.append({"addip", "10080", "2.2.2.2"});
        }
        QCOMPARE(Server::RunBuffer(text, ListIpEngine::Original), expected);
        QCOMPARE(summary.written, int(expected.size()));
        // The summary warns that temporary bans start their minutes anew only when some were
        // written.
        QCOMPARE(summary.temporary, temporary ? 1 : 0);
        QCOMPARE(summary.Text().contains(QStringLiteral("starts their minutes anew")), temporary);
    }
}

void TestListIp::exportWithTemporaryBans() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("hours"), QStringLiteral("3.3.3.3"), DurationChoice::TwoHours, Now));
    ExportSummary summary;
    store.Refresh();
    // Exported half an hour after the ban started, with temporary bans included.
    const QByteArray text = ServerBanFileText(store, Now.addSecs(30 * 60), true, ListIpEngine::Original, summary);
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 3); // comment, ban, and the empty rest after the last CR LF
    QVERIFY(lines[0].startsWith("// written 2026-12-12 10:30:30"));
    // Started 10:00, ends 12:00; at 10:30:30 that is 89.5 minutes, rounded up so it never reads 0.
    QCOMPARE(lines[1], QByteArray("addip 90 3.3.3.3 // hours |\r"));
    QCOMPARE(Server::RunBuffer(text, ListIpEngine::Original), (QList<Server::Command>{{"addip", "90", "3.3.3.3"}}));
    QCOMPARE(Server::RunLineByLine(text), (QList<Server::Command>{{"addip", "90", "3.3.3.3"}}));
    const ImportSummary imported = ImportServerBans(store, text, QStringLiteral("x.cfg"), Now, ListIpEngine::Original);
    QCOMPARE(imported.added, 0); // a temporary ban is not imported back
}

// The export target is the store's own ban list file, which AppendRecord has created.
void TestListIp::exportOntoTheBanListIsRefused() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("a"), QStringLiteral("1.1.1.1"), DurationChoice::Permanent, Now));
    const QString banList = dir.filePath(BanStore::BanListName);
    QFile file(banList);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // The export must throw before writing, so the ban list keeps its bytes.
    QVERIFY_THROWS_EXCEPTION(NabrixError, ExportServerBanFile(store, banList, Now, false, ListIpEngine::Rehlds));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestListIp::junkOfAnySizeTakesBoundedMemory_data() {
    QTest::addColumn<bool>("pipe");
    QTest::newRow("through a pipe") << true;
    QTest::newRow("from a file of known size") << false;
}

// 64 MB of lines that are no command, after one ban: the reading keeps the ban and the first skipped lines, and counts
// the rest; a file's size gives its tables no room for bans it does not hold. Measured in a child whose peak memory is
// set back to what it holds when the reading starts.
void TestListIp::junkOfAnySizeTakesBoundedMemory() {
    QFETCH(bool, pipe);
    // 64 MiB of input in all.
    constexpr qint64 Total = qint64(64) << 20;
    const QByteArray head = "addip 0 10.0.0.1\n";
    const QByteArray junk = QByteArray(99, 'j') + '\n';
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junk.cfg"));
    // The file case writes the same bytes to disk in 1 MiB pieces in the parent, so writing is not
    // part of the child's measurement.
    if (!pipe) {
        JunkDevice source(head, junk, Total);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (QByteArray piece = source.read(1 << 20); !piece.isEmpty(); piece = source.read(1 << 20)) {
            QCOMPARE(file.write(piece), piece.size());
        }
    }
    // The child's exit code tells which check failed: 5 the peak reset, 6 opening the file, 1
    // memory, 2 counts.
    const ChildResult result = RunInChild([&] {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // Writing "5" to clear_refs resets the peak resident size that VmHWM reports, so the peak
        // measures the reading alone.
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
            return 5;
        }
        clear.close();
        const qint64 before = StatusKb("VmHWM");
        JunkDevice device(head, junk, Total);
        QFile file(path);
        if (!pipe && !file.open(QIODevice::ReadOnly)) {
            return 6;
        }
        const ServerFile parsed =
            ParseServerBanFile(pipe ? static_cast<QIODevice&>(device) : file, ListIpEngine::Original);
        const qint64 grown = StatusKb("VmHWM") - before;
        std::fprintf(stderr, "peak grew by %lld kB while %lld MB of junk were read\n", grown, Total >> 20);
        // The peak may grow by less than 24 MiB; a negative reading means the status could not be
        // read.
        if (before < 0 || grown >= 24 * 1024) {
            return 1;
        }
        // The 17-byte head leaves 67,108,847 bytes: 671,088 full lines of 100 bytes and one of 47,
        // so the rounded-up count is 671,089.
        const qint64 lines = (Total - head.size() + junk.size() - 1) / junk.size(); // the last one cut short
        // One ban, MaxListedSkips listed, the rest only counted; a pipe must also be read to its
        // end.
        return parsed.bans.size() == 1 && parsed.skipped.size() == std::size_t(MaxListedSkips) &&
                       parsed.unlisted == lines - MaxListedSkips && (!pipe || device.Served() == Total)
                   ? 0
                   : 2;
    });
    QCOMPARE(result.exitCode, 0);
}

void TestListIp::inputWithoutACommandIsNoServerBanFile_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("refused");
    const QByteArray junk = QByteArray(99, 'j') + '\n';
    constexpr qint64 Large = qint64(32) << 20;
    QTest::newRow("lines of junk") << QByteArray() << junk << Large << true;
    QTest::newRow("one line without end") << QByteArray() << QByteArray(4096, 'x') << Large << true;
    // 50,000 junk lines are 5,000,000 bytes, past the first 4 MB, before the first addip appears.
    QTest::newRow("a command past the first bytes")
        << junk.repeated(50000) << QByteArray("addip 0 1.2.3.4\n") << (qint64(6) << 20) << true;
    // 100 lines of junk, 10,000 bytes in all, are small enough to be read to the end without a
    // refusal.
    QTest::newRow("a little junk") << QByteArray() << junk << qint64(100) * junk.size() << false;
    QTest::newRow("a command, then junk") << QByteArray("addip 0 1.2.3.4\n") << junk << (qint64(8) << 20) << false;
    QTest::newRow("a removeip, then junk") << QByteArray("removeip 1.2.3.4\n") << junk << (qint64(8) << 20) << false;
}

// An input whose first bytes hold no command of a ban file is refused once they are read, however long it goes on;
// a small one, or one that starts as a ban file, is read to its end.
void TestListIp::inputWithoutACommandIsNoServerBanFile() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, line);
    QFETCH(qint64, total);
    QFETCH(bool, refused);
    JunkDevice device(head, line, total);
    QString message;
    try {
        const ServerFile file = ParseServerBanFile(device, ListIpEngine::Original);
        // However much is skipped, only the first MaxListedSkips lines are listed.
        QVERIFY(file.skipped.size() <= std::size_t(MaxListedSkips));
    } catch (const NabrixError& error) {
        message = error.message();
    }
    if (!refused) {
        QCOMPARE(message, QString());
        // An input that is not refused must be read to its very end.
        QCOMPARE(device.Served(), total);
        return;
    }
    QCOMPARE(message, QStringLiteral("it is not a server ban file: its first 4 MB hold no addip, removeip or banid "
                                     "command"));
    // A refused input is given up soon after NoCommandLimit bytes, within 1 MiB more.
    QVERIFY2(device.Served() <= NoCommandLimit + (qint64(1) << 20), QByteArray::number(device.Served()).constData());
}

// Junk lines and temporary bans, one after the other: the summary names the first skipped lines of either kind and
// counts the others; a refused file writes nothing and is named.
void TestListIp::summaryListsTheFirstSkippedLinesAndCountsTheRest() {
    QByteArray file;
    for (int line = 1; line <= 1000; ++line) {
        // Odd lines are 5-minute temporary bans of 10.0.(line/256).(line%256), and even lines are
        // junk, so all 1,000 lines are skipped.
        file += line % 2 == 1 ? "addip 5 10.0." + QByteArray::number(line / 256) + '.' + QByteArray::number(line % 256)
                              : QByteArray("junk");
        file += '\n';
    }
    QTemporaryDir dir;
    BanStore store(dir.path());
    const ImportSummary summary =
        ImportServerBans(store, file, QStringLiteral("listip.cfg"), Now, ListIpEngine::Original);
    QCOMPARE(summary.skipped.size(), std::size_t(MaxListedSkips));
    QCOMPARE(summary.unlisted, qint64(1000 - MaxListedSkips));
    for (int i = 0; i < MaxListedSkips; ++i) {
        QCOMPARE(summary.skipped[std::size_t(i)].line, i + 1);
    }
    const QStringList text = summary.Text().split(QLatin1Char('\n'));
    QCOMPARE(text.front(), QStringLiteral("0 new, 0 already present, 1000 skipped"));
    // The header, one line for each listed skip, and a final count line.
    QCOMPARE(text.size(), MaxListedSkips + 2);
    // The 700 equals 1,000 − MaxListedSkips.
    QCOMPARE(text.back(), QStringLiteral("and 700 more lines skipped"));
    QCOMPARE(text[2], QStringLiteral("line 2: not an addip command: \"junk\""));

    const QByteArray junk = QByteArray(99, 'j') + '\n';
    QString message;
    try {
        // 50,000 junk lines (5,000,000 bytes) hold no command in their first 4 MB, so the import
        // is refused.
        ImportServerBans(store, junk.repeated(50000), QStringLiteral("junk.cfg"), Now, ListIpEngine::Original);
    } catch (const NabrixError& error) {
        message = error.message();
    }
    QCOMPARE(message,
             QStringLiteral("Cannot import junk.cfg: it is not a server ban file: its first 4 MB hold no addip, "
                            "removeip or banid command"));
    // The refusal comes before anything is written: the store's ban list was never created.
    QVERIFY(!QFile::exists(dir.filePath(BanStore::BanListName)));
}

void TestListIp::bannedCfgRoundTripGivesTheSameBanLines() {
    const QByteArray written = Fixture("banned.cfg"); // as the server's writeid writes it
    QTemporaryDir first;
    BanStore store(first.path());
    const ImportSummary imported =
        ImportServerBans(store, written, QStringLiteral("banned.cfg"), Now, ListIpEngine::Original);
    QCOMPARE(imported.added, 4);
    QCOMPARE(imported.accounts, 4);
    // A second import of the same file finds all four bans present and adds none.
    QCOMPARE(ImportServerBans(store, written, QStringLiteral("banned.cfg"), Now, ListIpEngine::Original).present, 4);

    store.Refresh();
    ExportSummary summary;
    const QByteArray once = BannedCfgText(store, Now, false, summary);
    QCOMPARE(summary.written, 4);
    // The written file and the server's own file must leave the engine with the same id filters,
    // though their bytes differ.
    QCOMPARE(Server::IdFilters(once), Server::IdFilters(written));
    QCOMPARE(Server::IdFilters(once).size(), 4);
    // An account ban without a nickname uses its id in the comment.
    QVERIFY2(once.startsWith("banid 0 STEAM_0:1:123 // STEAM_0:1:123 |\r\n"), once.constData());

    // Read back by a second ban folder, the file is written again byte for byte.
    QTemporaryDir second;
    BanStore again(second.path());
    // Re-read as ReHLDS, the file's bans still import.
    QCOMPARE(ImportServerBans(again, once, QStringLiteral("banned.cfg"), Now, ListIpEngine::Rehlds).added, 4);
    again.Refresh();
    ExportSummary summaryAgain;
    // The second export must match the first byte for byte.
    QCOMPARE(BannedCfgText(again, Now, false, summaryAgain), once);
}

void TestListIp::bannedCfgHoldsTheRunningBansOfAccounts_data() {
    QTest::addColumn<bool>("withTemporary");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("addressFilters"); // what the listip export of the same bans holds
    QTest::newRow("permanent only") << false
                                    << QStringList{"STEAM_0:1:1 permanent", "STEAM_0:0:2 permanent",
                                                   "VALVE_0:0:9 permanent"}
                                    << QStringList{"addip 0 2.2.2.2", "addip 0 3.3.3.3"};
    // The two-hour ban of STEAM_0:0:5 is written only when temporary bans are included; the ended,
    // erased and shorter duplicate bans never are.
    QTest::newRow("with temporary") << true
                                    << QStringList{"STEAM_0:1:1 permanent", "STEAM_0:0:2 permanent",
                                                   "STEAM_0:0:5 120 min", "VALVE_0:0:9 permanent"}
                                    << QStringList{"addip 0 2.2.2.2", "addip 0 3.3.3.3"};
}

void TestListIp::bannedCfgHoldsTheRunningBansOfAccounts() {
    QFETCH(bool, withTemporary);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, addressFilters);
    QTemporaryDir dir;
    BanStore store(dir.path());
    const DurationChoice permanent = DurationChoice::Permanent;
    store.AppendRecords({
        IdBan(QStringLiteral("one"), QStringLiteral("STEAM_0:1:1"), IdMatch::Id, permanent, Now,
              QStringLiteral("1.1.1.1")), // its address for information only
        IdBan(QStringLiteral("two"), QStringLiteral("STEAM_0:0:2"), IdMatch::Both, permanent, Now,
              QStringLiteral("2.2.2.2")),
        IdBan(QStringLiteral("address"), QStringLiteral("STEAM_0:0:3"), IdMatch::Ip, permanent, Now,
              QStringLiteral("3.3.3.3")),
        IdBan(QStringLiteral("run out"), QStringLiteral("STEAM_0:0:4"), IdMatch::Id, DurationChoice::OneWeek,
              Now.addYears(-1)),
        IdBan(QStringLiteral("temporary"), QStringLiteral("STEAM_0:0:5"), IdMatch::Id, DurationChoice::TwoHours, Now),
        IdBan(QStringLiteral("deleted"), QStringLiteral("STEAM_0:0:6"), IdMatch::Id, permanent, Now),
        IdBan(QStringLiteral("again one"), QStringLiteral("STEAM_0:1:1"), IdMatch::Id, DurationChoice::TwoHours, Now),
        IdBan(QStringLiteral("valve"), QStringLiteral("VALVE_0:0:9"), IdMatch::Id, permanent, Now),
    });
    // Record 6 is the sixth appended, "deleted"; records are numbered from 1.
    store.EraseRecord(6);
    store.Refresh();
    ExportSummary summary;
    // STEAM_0:1:1 has a permanent ban and a two-hour ban, and only the permanent one is written.
    const QByteArray text = BannedCfgText(store, Now, withTemporary, summary);
    QCOMPARE(Server::IdFilters(text), filters);
    QCOMPARE(summary.written, int(filters.size()));
    QCOMPARE(summary.temporary, withTemporary ? 1 : 0);

    ExportSummary addressSummary;
    QStringList addresses;
    for (const Server::Command& command : Server::RunBuffer(
             ServerBanFileText(store, Now, false, ListIpEngine::Original, addressSummary), ListIpEngine::Original)) {
        addresses.append(QString::fromLatin1(command.join(' ')));
    }
    QCOMPARE(addresses, addressFilters);
}

void TestListIp::replacedBannedCfgGivesRemoveidForDroppedBans() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecords(
        {IdBan(QStringLiteral("a"), QStringLiteral("STEAM_0:0:1"), IdMatch::Id, DurationChoice::Permanent, Now),
         IdBan(QStringLiteral("b"), QStringLiteral("STEAM_0:0:2"), IdMatch::Both, DurationChoice::Permanent, Now,
               QStringLiteral("2.2.2.2")),
         IdBan(QStringLiteral("c"), QStringLiteral("STEAM_0:0:3"), IdMatch::Id, DurationChoice::Permanent, Now)});
    const QString path = dir.filePath(QStringLiteral("banned.cfg"));
    // The first export writes into an empty file, so it has nothing to lift.
    QVERIFY(ExportBannedCfg(store, path, Now, false).removals.isEmpty());
    store.EraseRecord(1);
    store.EraseRecord(2);
    const ExportSummary summary = ExportBannedCfg(store, path, Now, false);
    // Both erased bans are named for removeid, including b, which matches by id and address.
    QCOMPARE(summary.removals, (QStringList{"removeid STEAM_0:0:1", "removeid STEAM_0:0:2"}));
    QCOMPARE(Server::IdFilters(ReadAll(path)), QStringList{"STEAM_0:0:3 permanent"});

    // A running temporary ban left out stays on the server; one the server wrote itself is named, not lifted.
    store.AppendRecord(
        IdBan(QStringLiteral("d"), QStringLiteral("STEAM_0:0:4"), IdMatch::Id, DurationChoice::TwoHours, Now));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // d carries a comment in the form this program writes; STEAM_0:1:7 carries none and counts
        // as written by the server.
        file.write("banid 0 STEAM_0:0:4 // d |\r\nbanid 0.0 STEAM_0:1:7\r\n");
    }
    const ExportSummary again = ExportBannedCfg(store, path, Now, false);
    // The running temporary ban is left out of a permanent-only file but not lifted.
    QCOMPARE(again.removals, QStringList{});
    QCOMPARE(again.foreign, QStringList{"STEAM_0:1:7"});
}

QTEST_GUILESS_MAIN(TestListIp)
#include "tst_listip.moc"
