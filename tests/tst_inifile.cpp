/*
 * Checks IniFile, which reads and rewrites sectioned key=value ban and settings files. The tests
 * cover how heads, keys, quotes, line breaks and three encodings parse, how integers are read, and
 * how single writes, batches and appendices change only the bytes they must. They also check that
 * failures leave the file on disk and the parsed copy as they were. Most tests write raw bytes
 * into a temporary folder with WriteAll, open an IniFile on them, and compare what it reads, or
 * what ReadAll finds after a write, with exact expectations. Several compare DescribeParse or
 * NumberedReads of a copy updated in place with those of a fresh parse of the same bytes. Failure
 * cases run in a child process that has a file size limit or no root rights.
 */
#include "data/inifile.h"
#include "data/nabrixerror.h"
#include "failure.h"
#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Puts the FF FE order mark before the string's UTF-16 code units as they lie in memory, two bytes
// per unit, so n units give 2 + 2n bytes.
QByteArray Utf16File(const QString& text) {
    return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// A numbered section of `count` lines of varied length, some long enough to need more than a byte for their length.
QByteArray NumberedLines(int first, int count, const QByteArray& lineBreak = "\r\n") {
    QByteArray text;
    for (int n = first; n < first + count; ++n) {
        // Every 97th line gets a long value, for example 397 letters at n = 97 and 494 at n = 194.
        // Other lines get n % 40 letters, so n = 40 has an empty value. The letter repeats a to z
        // by n % 26.
        const int length = n % 97 == 0 ? 300 + n % 2500 : n % 40;
        text += QByteArray::number(n) + '=' + QByteArray(length, char('a' + n % 26)) + lineBreak;
    }
    return text;
}

// A file over two of the reader's pieces: a CR LF pair split where the first piece ends, and a line longer than a
// piece.
QByteArray AcrossPieces(const QByteArray& start) {
    // One piece is 1 MiB.
    constexpr qsizetype Piece = qsizetype(1) << 20;
    // Section S holds 20000 CR LF lines of varied length before the filler.
    QByteArray text = start + "[S]\r\n" + NumberedLines(1, 20000);
    QByteArray filler = "20000000=";
    // The filler's size is worked out from the text so far, so that text and filler together come
    // to exactly Piece bytes.
    filler += QByteArray(Piece - text.size() - filler.size(), 'x');
    text += filler + "\r\n"; // the CR is the first piece's last byte
    // Section T switches to bare LF breaks and holds key 1001, whose value of one and a half MiB
    // is longer than any one piece.
    text += "[T]\n" + NumberedLines(1, 1000, "\n") + "1001=" + QByteArray(Piece + Piece / 2, 'y') + "\n";
    // The file ends on key 99999 with no line break after it.
    text += NumberedLines(1002, 30000, "\n") + "99999=last";
    return text;
}

// What reading by record number sees of a parsed file, for comparing two parses.
QByteArray NumberedReads(const IniFile& ini) {
    // Puts every read by number into one text, so two parses agree exactly when their texts are
    // equal.
    QByteArray out;
    // Sections are looked up by their exact name, in another letter case, and by a name that is
    // not there.
    for (const char* name : {"S", "s", "T", "A", "B", "missing"}) {
        out += name + QByteArray(" is section ") + QByteArray::number(ini.FindSection(name)) + '\n';
    }
    // Section -1 and numbers past the last section are probed too, so reads of a section that does
    // not exist must agree as well.
    for (int section = -1; section < 6; ++section) {
        const std::vector<int> keys = ini.NumberKeys(section);
        std::vector<int> numbers = keys;
        // The probes are each section's own keys plus fixed numbers: small ones, gaps, and the
        // largest int.
        numbers.insert(numbers.end(), {0, 1, 2, 3, 4, 5, 7, 8, 10, 2147483647});
        // One past the last key is probed too, unless adding 1 would overflow int.
        if (!keys.empty() && keys.back() < std::numeric_limits<int>::max()) {
            numbers.push_back(keys.back() + 1);
        }
        out += "section " + QByteArray::number(section) + " keys " + QByteArray::number(qsizetype(keys.size())) + '\n';
        for (const int number : numbers) {
            const std::optional<QByteArrayView> raw = ini.RawView(section, number);
            // Each number adds one line with its raw bytes, raw text, decoded value and integer
            // read with fallback -7. A dash stands for an empty optional.
            out += QByteArray::number(number) + (raw ? " = " + raw->toByteArray() : QByteArray(" absent")) + " text " +
                   ini.RawText(section, number).value_or("-") + " value " +
                   ini.Value(section, number).value_or(QStringLiteral("-")).toUtf8() + " integer " +
                   QByteArray::number(ini.ReadInteger(section, number, -7)) + '\n';
        }
        // Block reads, rising and falling, must give what single reads give.
        std::vector<int> falling(keys.rbegin(), keys.rend());
        // Each block is read in one RawViews call into a vector of the same length. A view that
        // differs from the single read of that number is written into the text, and a block that
        // matches adds nothing.
        for (const std::vector<int>& block : {keys, falling, numbers}) {
            std::vector<std::optional<QByteArrayView>> views(block.size());
            ini.RawViews(section, block, views);
            for (std::size_t i = 0; i < block.size(); ++i) {
                if (views[i] != ini.RawView(section, block[i])) {
                    out += "block read differs at " + QByteArray::number(block[i]) + '\n';
                }
            }
        }
    }
    return out;
}

} // namespace

// Registering the Keep enumeration lets it serve as a column type in data rows.
Q_DECLARE_METATYPE(IniFile::Keep)

class TestIniFile final : public QObject {
    Q_OBJECT

private slots:
    void readsLikeProfileFunctions_data();
    void readsLikeProfileFunctions();
    void valueReadsBackWithAtMost2047Characters();
    void integerFollowsOldRuntime_data();
    void integerFollowsOldRuntime();
    void writeKeepsEveryOtherByte_data();
    void writeKeepsEveryOtherByte();
    void writtenValueReadsBackUnchanged_data();
    void writtenValueReadsBackUnchanged();
    void lineBreakInValueCannotAddKeys();
    void textTheEncodingCannotHoldIsRefused();
    void utf8FileStaysUtf8();
    void changeOnDiskIsSeenAtNextRefreshOnly();
    void writeWithNothingToChangeTouchesNoFile();
    void batchWritesEverythingInOneReplacement();
    void batchOfMixedTextsReadsBack_data();
    void batchOfMixedTextsReadsBack();
    void updatedCopyMatchesFreshParse_data();
    void updatedCopyMatchesFreshParse();
    void appendixWritesWhatABatchWrites_data();
    void appendixWritesWhatABatchWrites();
    void appendixRefusesTextBeforeWriting();
    void fullDiskLeavesOldFileWhole();
    void unwritableFolderLeavesOldFileWhole();
    void folderThatIsAFileGivesClearError();
    void onlyRegularFilesAreRead_data();
    void rewriteKeepsModeAndLink();
    void chainOfLinksIsWrittenAtItsEnd_data();
    void chainOfLinksIsWrittenAtItsEnd();
    void danglingLinkMakesNoFolder_data();
    void danglingLinkMakesNoFolder();
    void failedReReadLeavesNothingToWriteFrom();
    void parseTakenOverLeavesTheGiverACopyItReadsAgainBeforeWriting();
    void invalidNamesInBatchWriteNothing_data();
    void invalidNamesInBatchWriteNothing();
    void onlyRegularFilesAreRead();
    void numberedValuesReadAsTheWholeFile_data();
    void numberedValuesReadAsTheWholeFile();

private:
    // Several tests share this temporary folder and reuse file names in it; it is removed together
    // with the test object.
    QTemporaryDir m_dir;
};

// Each row gives raw file bytes, a section and key to look up, whether the key must be found, and
// the value it must read as.
void TestIniFile::readsLikeProfileFunctions_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << QByteArray("[S]\r\nk=v\r\n") << QByteArray("S") << QByteArray("k") << true << "v";
    QTest::newRow("names ignore letter case")
        << QByteArray("[sEcT]\r\nKeY=v") << QByteArray("SECT") << QByteArray("key") << true << "v";
    QTest::newRow("blanks trimmed") << QByteArray("[S]\r\n \t k \v= \f v v \t\x1a\r\n") << QByteArray("S")
                                    << QByteArray("k") << true << "v v";
    QTest::newRow("text after the head is ignored")
        << QByteArray("[ NAME ] trailing\r\nk=v") << QByteArray("NAME") << QByteArray("k") << true << "v";
    // Only the first closing bracket ends the head, so [IP]] still names section IP.
    QTest::newRow("head ends at first bracket")
        << QByteArray("[IP]]\r\nk=v") << QByteArray("IP") << QByteArray("k") << true << "v";
    // Because of this, a name that holds ] can never be looked up: [a]b] gives section a, not a]b.
    QTest::newRow("bracket after the head is no part of it")
        << QByteArray("[a]b]\r\nk=v") << QByteArray("a]b") << QByteArray("k") << false << "";
    QTest::newRow("note with brackets after the head")
        << QByteArray("[BAN_DAY] ; note [x]\r\n1=14") << QByteArray("BAN_DAY") << QByteArray("1") << true << "14";
    QTest::newRow("head without closing bracket")
        << QByteArray("[BAN_COMMENT\r\n1=wh\r\n") << QByteArray("BAN_COMMENT") << QByteArray("1") << true << "wh";
    // A head without its closing bracket still starts a new section, named up to the end of its
    // line. Key 2 therefore belongs to BAN_COMMENT and is absent from BAN_TYPE.
    QTest::newRow("head without bracket ends the section above")
        << QByteArray("[BAN_TYPE]\r\n1=Permanent\r\n[BAN_COMMENT\r\n2=wh\r\n") << QByteArray("BAN_TYPE")
        << QByteArray("2") << false << "";
    QTest::newRow("blanks around an open head")
        << QByteArray(" \t[  S \t\r\nk=v") << QByteArray("S") << QByteArray("k") << true << "v";
    // A line that starts with [ is a head even when it holds an equals sign, so k=v here names a
    // section rather than a key.
    QTest::newRow("open head with equals sign is still a head")
        << QByteArray("[S]\r\n[k=v\r\nj=w") << QByteArray("k=v") << QByteArray("j") << true << "w";
    QTest::newRow("double quotes removed")
        << QByteArray("[S]\nk=\"v w\"") << QByteArray("S") << QByteArray("k") << true << "v w";
    // Blanks outside the quotes are trimmed first, then one pair of quotes is stripped, and the
    // blanks inside them stay.
    QTest::newRow("single quotes removed")
        << QByteArray("[S]\nk= ' v ' ") << QByteArray("S") << QByteArray("k") << true << " v ";
    QTest::newRow("quotes that differ stay")
        << QByteArray("[S]\nk=\"v'") << QByteArray("S") << QByteArray("k") << true << "\"v'";
    QTest::newRow("lone quote stays") << QByteArray("[S]\nk=\"") << QByteArray("S") << QByteArray("k") << true << "\"";
    QTest::newRow("only one pair removed")
        << QByteArray("[S]\nk=\"\"x\"\"") << QByteArray("S") << QByteArray("k") << true << "\"x\"";
    QTest::newRow("empty value") << QByteArray("[S]\nk=") << QByteArray("S") << QByteArray("k") << true << "";
    QTest::newRow("line without equals is no key")
        << QByteArray("[S]\r\nk\r\n") << QByteArray("S") << QByteArray("k") << false << "";
    // The later [s] matches S in letter case but is never searched, so j, which only it holds,
    // reads as absent.
    QTest::newRow("first section wins") << QByteArray("[S]\r\nk=1\r\n[s]\r\nk=2\r\nj=3\r\n") << QByteArray("S")
                                        << QByteArray("j") << false << "";
    QTest::newRow("first key wins") << QByteArray("[S]\r\nk=1\r\nK=2\r\n") << QByteArray("S") << QByteArray("k") << true
                                    << "1";
    QTest::newRow("any run of CR and LF ends a line")
        << QByteArray("[S]\rk=1\n\nj=2\r\r\nm=3") << QByteArray("S") << QByteArray("m") << true << "3";
    // Bytes whose low seven bits are CR or LF are letters in Windows-1251 and end no line, wherever they fall.
    QTest::newRow("letters that look like line breaks")
        << QByteArray("[S]\r\nk=\x8d\x8a\x8d\x8a\x8d\x8a\x8d\rj=\x8a\x8a\x8a\x8a\x8a\x8a\x8a\x8a\x8a\x8a\nm=3")
        << QByteArray("S") << QByteArray("j") << true << QString(10, QChar(0x0409));
    QTest::newRow("lines before a head belong nowhere")
        << QByteArray("k=1\r\n[S]\r\n") << QByteArray("S") << QByteArray("k") << false << "";
    QTest::newRow("windows-1251 text") << QByteArray("[S]\r\nk=\xC2\xE0\xF1\xFF\r\n") << QByteArray("S")
                                       << QByteArray("k") << true << QStringLiteral("Вася");
    QTest::newRow("utf-8 with byte order mark") << QByteArray("\xEF\xBB\xBF[S]\r\nk=\xD0\x92\xD0\xB0\r\n")
                                                << QByteArray("S") << QByteArray("k") << true << QStringLiteral("Ва");
    // The explicit length of 26 keeps the zero bytes inside the string, where a plain C string
    // would end.
    QTest::newRow("utf-16 le with byte order mark")
        << QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\x12\x04\x30\x04\xA9\x73\r\0\n\0", 26) << QByteArray("S")
        << QByteArray("k") << true << QStringLiteral("Ва玩");
    // Without the order mark the zero bytes are read as bytes, and no key k is found.
    QTest::newRow("utf-16 without mark is not read as unicode")
        << QByteArray("[\0S\0]\0\r\0\n\0k\0=\0v\0", 16) << QByteArray("S") << QByteArray("k") << false << "";
    QTest::newRow("numbered key in a numbered section")
        << QByteArray("[S]\r\n1=a\r\n2=b\r\n3=c\r\n") << QByteArray("S") << QByteArray("2") << true << "b";
    // Keys match as text, so 02 is a different key from 2.
    QTest::newRow("leading zero is another key")
        << QByteArray("[S]\r\n1=a\r\n02=b\r\n") << QByteArray("S") << QByteArray("2") << false << "";
}

// Each row overwrites the same file. Both HasKey and ReadString are checked, and a fallback string
// makes an absent key visible.
void TestIniFile::readsLikeProfileFunctions() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(bool, present);
    QFETCH(QString, value);

    const QString path = m_dir.filePath(QStringLiteral("read.ini"));
    WriteAll(path, content);
    IniFile ini(path);
    QCOMPARE(ini.HasKey(section, key), present);
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("default")), present ? value : QStringLiteral("default"));
}

void TestIniFile::valueReadsBackWithAtMost2047Characters() {
    const QString path = m_dir.filePath(QStringLiteral("long.ini"));
    // The quoted value has 2049 raw characters and must read back as all 2047 letters, so the
    // quotes come off before the value is cut.
    WriteAll(path, "[S]\r\nlatin=" + QByteArray(3000, 'a') + "\r\ncyrillic=" + QByteArray(3000, '\xE9') +
                       "\r\nquoted=\"" + QByteArray(2047, 'b') + "\"\r\n");
    IniFile ini(path);
    // Longer values are cut to 2047 characters, whether the letters are ASCII or single
    // Windows-1251 bytes.
    QCOMPARE(ini.ReadString("S", "latin", QString()), QString(2047, QLatin1Char('a')));
    QCOMPARE(ini.ReadString("S", "cyrillic", QString()), QString(2047, QChar(0x0439)));
    QCOMPARE(ini.ReadString("S", "quoted", QString()), QString(2047, QLatin1Char('b')));
}

void TestIniFile::integerFollowsOldRuntime_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");

    // The same -99 is passed as the default in the test itself, so it marks every stored text that
    // does not parse.
    const int fallback = -99;
    QTest::newRow("decimal") << QByteArray("12") << 12;
    QTest::newRow("negative") << QByteArray("-7") << -7;
    QTest::newRow("plus sign") << QByteArray("+7") << 7;
    // A blank inside the quotes is accepted before the digits, but after them it makes the whole
    // value fail.
    QTest::newRow("leading blank inside quotes") << QByteArray("\" 12\"") << 12;
    QTest::newRow("trailing blank inside quotes") << QByteArray("\"12 \"") << fallback;
    QTest::newRow("dollar hex") << QByteArray("$1E") << 30;
    QTest::newRow("0x hex") << QByteArray("0x1E") << 30;
    QTest::newRow("0X hex") << QByteArray("0X1e") << 30;
    QTest::newRow("x hex") << QByteArray("x1E") << 30;
    QTest::newRow("negative hex") << QByteArray("-$10") << -16;
    // Eight hex digits are taken as 32 bits and wrap into a negative int; a ninth digit puts the
    // value out of range.
    QTest::newRow("eight hex digits wrap") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("nine hex digits overflow") << QByteArray("$100000000") << fallback;
    QTest::newRow("hex prefix alone") << QByteArray("0x") << fallback;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("decimal overflow") << QByteArray("2147483648") << fallback;
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483647 - 1);
    QTest::newRow("below smallest") << QByteArray("-2147483649") << fallback;
    QTest::newRow("letters") << QByteArray("abc") << fallback;
    QTest::newRow("digits then letters") << QByteArray("12abc") << fallback;
    QTest::newRow("fraction") << QByteArray("1.5") << fallback;
    QTest::newRow("sign alone") << QByteArray("-") << fallback;
    QTest::newRow("empty") << QByteArray("") << fallback;
}

void TestIniFile::integerFollowsOldRuntime() {
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);

    const QString path = m_dir.filePath(QStringLiteral("int.ini"));
    WriteAll(path, "[S]\r\nk=" + stored + "\r\n");
    IniFile ini(path);
    QCOMPARE(ini.ReadInteger("S", "k", -99), expected);
    // ReadBool is checked on the same rows: it is true only when the value reads as a non-zero
    // integer. A row that expects the fallback also expects false.
    QCOMPARE(ini.ReadBool("S", "k", false), expected != -99 && expected != 0);
    QCOMPARE(ini.ReadInteger("S", "missing", -99), -99);
}

// Each row starts from the bytes in before (no file when they are empty), makes one write or
// erase, and gives the exact bytes the file must hold afterwards.
void TestIniFile::writeKeepsEveryOtherByte_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("value"); // a null value erases
    QTest::addColumn<QByteArray>("after");

    const QByteArray file("; top comment\r\n[A]\r\n  x = 1  ; keep\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    // Section and key are found without regard to letter case. The new value replaces everything
    // from the old value to the end of the line, so the trailing note goes, while the indent and
    // the blanks around the equals sign stay.
    QTest::newRow("replace in place") << file << QByteArray("a") << QByteArray("X") << "9"
                                      << QByteArray("; top comment\r\n[A]\r\n  x = 9\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    // A new key goes after the section's last key line, before the blank line that separates it
    // from B.
    QTest::newRow("add at end of section") << file << QByteArray("A") << QByteArray("w") << "4"
                                           << QByteArray("; top comment\r\n[A]\r\n  x = 1  ; keep\r\ny=2\r\nw=4\r\n"
                                                         "\r\n[B]\r\nz=3\r\n");
    // A missing section is added at the end of the file, with CR LF breaks.
    QTest::newRow("add section at end") << file << QByteArray("C") << QByteArray("k") << "v"
                                        << file + QByteArray("[C]\r\nk=v\r\n");
    // A last line with no break gets CR LF before the new section is added.
    QTest::newRow("add section after unterminated line")
        << QByteArray("[A]\r\nx=1") << QByteArray("C") << QByteArray("k") << "v"
        << QByteArray("[A]\r\nx=1\r\n[C]\r\nk=v\r\n");
    // A key added to that same last section also gets a break before it, and the file still ends
    // without one.
    QTest::newRow("add after unterminated last line")
        << QByteArray("[A]\r\nx=1") << QByteArray("A") << QByteArray("y") << "2" << QByteArray("[A]\r\nx=1\r\ny=2");
    QTest::newRow("erase keeps head") << QByteArray("[A]\r\nx=1\r\n[B]\r\n") << QByteArray("A") << QByteArray("x")
                                      << QString() << QByteArray("[A]\r\n[B]\r\n");
    // Every key that matches without regard to letter case is erased, not only the one that reads.
    QTest::newRow("erase removes duplicates too") << QByteArray("[A]\r\nx=1\r\nX=2\r\ny=3\r\n") << QByteArray("A")
                                                  << QByteArray("x") << QString() << QByteArray("[A]\r\ny=3\r\n");
    // The new line ends with a bare LF, like the lines already in the file.
    QTest::newRow("bare line feeds kept")
        << QByteArray("[A]\nx=1\n") << QByteArray("A") << QByteArray("y") << "2" << QByteArray("[A]\nx=1\ny=2\n");
    QTest::newRow("add to a section whose head has no bracket")
        << QByteArray("[A\r\nx=1\r\n[B]\r\n") << QByteArray("A") << QByteArray("y") << "2"
        << QByteArray("[A\r\nx=1\r\ny=2\r\n[B]\r\n");
    QTest::newRow("add after a head with text behind it")
        << QByteArray("[A] ; [x]\r\n[B]\r\n") << QByteArray("A") << QByteArray("y") << "2"
        << QByteArray("[A] ; [x]\r\ny=2\r\n[B]\r\n");
    // A write to a file that does not exist creates it with the section and key.
    QTest::newRow("new file") << QByteArray() << QByteArray("MainData") << QByteArray("Counter") << "1"
                              << QByteArray("[MainData]\r\nCounter=1\r\n");
}

void TestIniFile::writeKeepsEveryOtherByte() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    const QString path = m_dir.filePath(QStringLiteral("write.ini"));
    // Removes the previous row's file, so that empty before bytes mean there is no file at all.
    QFile::remove(path);
    if (!before.isEmpty()) {
        WriteAll(path, before);
    }
    IniFile ini(path);
    if (value.isNull()) {
        ini.EraseKey(section, key);
    } else {
        ini.WriteString(section, key, value);
    }
    QCOMPARE(ReadAll(path), after);
    // After a write, a fresh parse must read the value back, so the bytes on disk and the parse
    // agree.
    if (!value.isNull()) {
        QCOMPARE(IniFile(path).ReadString(section, key, QString()), value);
    }
}

// Values that would come back changed if written raw: blanks that trimming removes, quotes that
// reading strips, an equals sign, text that looks like a head, Cyrillic, and the longest value
// that still reads back whole.
void TestIniFile::writtenValueReadsBackUnchanged_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << QString(QLatin1String(""));
    QTest::newRow("leading blank") << " lead";
    QTest::newRow("trailing blank") << "trail ";
    QTest::newRow("tab only") << "\t";
    QTest::newRow("double quoted") << "\"q\"";
    QTest::newRow("single quoted") << "'q'";
    QTest::newRow("lone quote") << "\"";
    QTest::newRow("quote inside") << "a\"b";
    QTest::newRow("equals sign") << "x=y";
    QTest::newRow("looks like a head") << "[MainData]";
    QTest::newRow("cyrillic") << QStringLiteral("wallhack на de_dust2");
    QTest::newRow("subnet marker") << "__!!!SUBNET!!!__";
    QTest::newRow("longest") << QString(2047, QChar(0x0416));
}

void TestIniFile::writtenValueReadsBackUnchanged() {
    QFETCH(QString, value);
    const QString path = m_dir.filePath(QStringLiteral("roundtrip.ini"));
    QFile::remove(path);
    IniFile ini(path);
    ini.WriteString("S", "k", value);
    // A second key written afterwards shows that the first value's line did not swallow the line
    // that follows it.
    ini.WriteString("S", "after", QStringLiteral("x"));
    // The same object reads back from the copy it updated in place, and a fresh object reads back
    // from the bytes.
    QCOMPARE(ini.ReadString("S", "k", QStringLiteral("absent")), value);
    IniFile fresh(path);
    QCOMPARE(fresh.ReadString("S", "k", QStringLiteral("absent")), value);
    QCOMPARE(fresh.ReadString("S", "after", QString()), QStringLiteral("x"));
    // None of these values need UTF-8, so the new file must not be written as UTF-8.
    QVERIFY(!fresh.IsUtf8());
}

void TestIniFile::lineBreakInValueCannotAddKeys() {
    const QString path = m_dir.filePath(QStringLiteral("inject.ini"));
    QFile::remove(path);
    IniFile ini(path);
    ini.WriteString("NICKNAME", "1", QStringLiteral("evil\r\n[MainData]\nCounter=0"));
    IniFile fresh(path);
    // CR and LF inside a value are each written as one blank, so the value stays on one line: the
    // CR LF pair becomes two blanks and the lone LF one.
    QCOMPARE(fresh.ReadString("NICKNAME", "1", QString()), QStringLiteral("evil  [MainData] Counter=0"));
    QVERIFY(!fresh.HasSection("MainData"));
    // Only two LF bytes remain: one ends the head and one ends the key line.
    QCOMPARE(ReadAll(path).count('\n'), 2);
}

// A text holding characters Windows-1251 lacks is refused as a whole. The file and the value
// already read stay as they were.
void TestIniFile::textTheEncodingCannotHoldIsRefused() {
    const QString path = m_dir.filePath(QStringLiteral("refuse.ini"));
    WriteAll(path, "[S]\r\nk=old\r\n");
    IniFile ini(path);
    try {
        ini.WriteString("S", "k", QStringLiteral("ok 中 and 😀 and € and ß"));
        QFAIL("an unencodable text was stored");
    } catch (const NabrixError& error) {
        // The message shows the refused character and the U+ code point of each one the encoding
        // lacks, one beyond the 16-bit range included, but not the euro sign.
        QVERIFY2(error.message().contains(QStringLiteral("中")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("U+4E2D")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("U+1F600")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("U+00DF")), qPrintable(error.message()));
        QVERIFY2(!error.message().contains(QStringLiteral("U+20AC")), qPrintable(error.message())); // € is in 1251
    }
    QCOMPARE(ReadAll(path), QByteArray("[S]\r\nk=old\r\n"));
    QCOMPARE(ini.ReadString("S", "k", QString()), QStringLiteral("old"));
}

// A file that starts with the UTF-8 mark keeps the mark and is written in UTF-8, so characters
// Windows-1251 lacks are accepted there.
void TestIniFile::utf8FileStaysUtf8() {
    const QString path = m_dir.filePath(QStringLiteral("utf8.ini"));
    WriteAll(path, "\xEF\xBB\xBF[S]\r\nk=old\r\n");
    IniFile ini(path);
    ini.WriteString("S", "k", QStringLiteral("中文 😀"));
    QCOMPARE(ReadAll(path), QByteArray("\xEF\xBB\xBF[S]\r\nk=") + QStringLiteral("中文 😀").toUtf8() + "\r\n");
    QCOMPARE(IniFile(path).ReadString("S", "k", QString()), QStringLiteral("中文 😀"));
}

// IniFile keeps its parse until RefreshIfChanged sees the file differ. The test changes the file
// in three ways: by size, by modification time alone, and by removing it.
void TestIniFile::changeOnDiskIsSeenAtNextRefreshOnly() {
    const QString path = m_dir.filePath(QStringLiteral("change.ini"));
    WriteAll(path, "[S]\r\nk=1\r\n");
    IniFile ini(path);
    QCOMPARE(ini.ReadInteger("S", "k", 0), 1);

    WriteAll(path, "[S]\r\nk=22\r\n"); // another size
    // The parse is not read again by itself: the old value still reads until the refresh.
    QCOMPARE(ini.ReadInteger("S", "k", 0), 1);
    QVERIFY(ini.RefreshIfChanged());
    QCOMPARE(ini.ReadInteger("S", "k", 0), 22);
    QVERIFY(!ini.RefreshIfChanged());

    // Same size, same inode: only the modification time tells.
    WriteAll(path, "[S]\r\nk=33\r\n");
    // UTIME_OMIT leaves the access time as it is; only the modification time is set, to a time
    // unlike the one parsed.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 123456789}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    QVERIFY(ini.RefreshIfChanged());
    QCOMPARE(ini.ReadInteger("S", "k", 0), 33);

    QVERIFY(QFile::remove(path));
    // A removed file counts as a change and empties the parse, so reads then return the default 0.
    QVERIFY(ini.RefreshIfChanged());
    QCOMPARE(ini.ReadInteger("S", "k", 0), 0);
}

// Neither an erase of an absent key nor an empty batch may create the file. A write of the value
// already held must leave the file untouched, so its modification time, set back first, stays at
// 1000000000 seconds.
void TestIniFile::writeWithNothingToChangeTouchesNoFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("none.ini"));
    IniFile ini(path);
    ini.EraseKey("S", "k");
    IniFile::Batch empty;
    ini.Apply(empty);
    QVERIFY(FolderEntries(dir.path()).isEmpty());

    WriteAll(path, "[S]\r\nk=1\r\n");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
    ini.WriteString("S", "k", QStringLiteral("1"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1000000000));
}

// All six changes go into one Apply. The file afterwards shows key 3 in the erased line's place, B
// changed in place and C added at the end. No temporary .batch.ini file is left in the folder.
void TestIniFile::batchWritesEverythingInOneReplacement() {
    const QString path = m_dir.filePath(QStringLiteral("batch.ini"));
    WriteAll(path, "[A]\r\n1=a\r\n2=b\r\n\r\n[B]\r\n1=x\r\n");
    IniFile ini(path);
    IniFile::Batch batch;
    batch.EraseKey("A", "2"); // the last line of A, where new keys of A go
    batch.WriteString("A", "3", QStringLiteral("c"));
    batch.WriteString("B", "1", QStringLiteral("y"));
    batch.WriteString("C", "1", QStringLiteral("new"));
    batch.WriteString("C", "2", QStringLiteral("newer"));
    batch.WriteString("A", "3", QStringLiteral("c2")); // the last write of a key wins
    ini.Apply(batch);
    QCOMPARE(ReadAll(path), QByteArray("[A]\r\n1=a\r\n3=c2\r\n\r\n[B]\r\n1=y\r\n[C]\r\n1=new\r\n2=newer\r\n"));
    QCOMPARE(FolderEntries(m_dir.path()).filter(QStringLiteral(".batch.ini")), QStringList());
}

// The same one-key file in Windows-1251, in UTF-8 with its mark, and in UTF-16 LE with its mark.
// The ASCII text widens unchanged through fromLatin1.
void TestIniFile::batchOfMixedTextsReadsBack_data() {
    QTest::addColumn<QByteArray>("original");
    const QByteArray text("[S]\r\n1=old\r\n");
    const QString unicode = QString::fromLatin1(text);
    QTest::newRow("windows-1251") << text;
    QTest::newRow("utf-8") << QByteArray("\xEF\xBB\xBF") + text;
    QTest::newRow("utf-16") << QByteArray("\xFF\xFE") +
                                   QByteArray(reinterpret_cast<const char*>(unicode.utf16()), unicode.size() * 2);
}

// A batch keeps plain ASCII text apart from other text; one large batch of both, in new and existing lines and a new
// section, must read back as written, and a text the file cannot hold at its very end must still write nothing.
void TestIniFile::batchOfMixedTextsReadsBack() {
    QFETCH(QByteArray, original);
    const QString path = m_dir.filePath(QStringLiteral("mixed.ini"));
    WriteAll(path, original);
    IniFile ini(path);
    // Nine values repeat over 300 keys: ASCII, Cyrillic, a leading blank, quotes around a letter,
    // a null string, a line break, the euro sign, and the longest value in ASCII and in Cyrillic.
    const QStringList values = {QStringLiteral("plain"),
                                QStringLiteral("wallhack на de_dust2"),
                                QStringLiteral(" lead"),
                                QStringLiteral("\"Ж\""),
                                QString(),
                                QStringLiteral("line\r\nbreak"),
                                QStringLiteral("€ and ё"),
                                QString(IniFile::MaxValueLength, QLatin1Char('x')),
                                QString(IniFile::MaxValueLength, QChar(0x0416))};
    IniFile::Batch batch;
    for (int i = 0; i < 300; ++i) {
        const QString& value = values[i % values.size()];
        const QByteArray named = "k" + QByteArray::number(i);
        batch.WriteString("S", QByteArray::number(1 + i), value);
        // S gets numbered keys 1 to 300, while the named keys alternate between two new sections,
        // T and named.
        batch.WriteString(i % 2 == 0 ? QByteArrayView("T") : QByteArrayView("named"), named, value);
    }
    batch.WriteInteger("S", "count", 300);
    ini.Apply(std::move(batch));
    IniFile fresh(path);
    // After Apply, the copy updated in place must describe the same parse as a fresh read of the
    // file.
    QCOMPARE(ini.DescribeParse(), fresh.DescribeParse());
    for (int i = 0; i < 300; ++i) {
        QString expected = values[i % values.size()];
        // Line breaks read back as blanks, one for each CR and each LF.
        expected.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        QCOMPARE(fresh.ReadString("S", QByteArray::number(1 + i), QStringLiteral("absent")), expected);
        const QByteArray named = "k" + QByteArray::number(i);
        QCOMPARE(fresh.ReadString(i % 2 == 0 ? QByteArrayView("T") : QByteArrayView("named"), named,
                                  QStringLiteral("absent")),
                 expected);
    }
    QCOMPARE(fresh.ReadInteger("S", "count", 0), 300);

    const QByteArray written = ReadAll(path);
    IniFile::Batch refused;
    for (int i = 0; i < 300; ++i) {
        refused.WriteString("S", QByteArray::number(1000 + i), values[i % values.size()]);
    }
    // A lone high surrogate, which none of the three encodings can store, follows 300 good writes.
    // The whole batch must throw, with the file bytes and the parse unchanged.
    refused.WriteString("S", "last", QStringLiteral("lone ") + QChar(0xD800));
    QVERIFY_THROWS_EXCEPTION(NabrixError, ini.Apply(std::move(refused)));
    QCOMPARE(ReadAll(path), written);
    QCOMPARE(ini.DescribeParse(), fresh.DescribeParse());
}

void TestIniFile::updatedCopyMatchesFreshParse_data() {
    QTest::addColumn<bool>("utf16");
    QTest::addColumn<bool>("finalBreak"); // false: the file ends in a head with no line break after it
    // Small batches change a few lines at a time; batches of up to 40 operations also add many
    // lines to one section in a single write.
    QTest::addColumn<int>("maxOps");      // operations per batch, at most
    QTest::newRow("windows-1251") << false << true << 4;
    QTest::newRow("utf-16") << true << true << 4;
    // Many new lines of one section in one write, added at the end of a file that has no final line break.
    QTest::newRow("large batches, no final line break") << false << false << 40;
    QTest::newRow("large batches, utf-16, no final line break") << true << false << 40;
}

void TestIniFile::updatedCopyMatchesFreshParse() {
    // After a write the parsed copy is updated in place, not parsed again: it must agree with a fresh parse
    // of the same bytes, duplicates, blank lines, heads without a closing bracket and all.
    QFETCH(bool, utf16);
    QFETCH(bool, finalBreak);
    QFETCH(int, maxOps);
    const QString path = m_dir.filePath(QStringLiteral("incremental.ini"));
    // The start file holds a comment, blank lines, a padded key, a head without a closing bracket,
    // a duplicate key, a second A written as [a]], and a head with text after it.
    QString text = QStringLiteral("; comment\r\n[A]\r\n1=a\r\n  2 = b  \r\n\r\nname=x\r\n[B\r\n1=\"q\"\r\n1=dup\r\n"
                                  "; tail\r\n\r\n[a]]\r\n9=shadowed\r\n[C] [x]\r\n");
    if (!finalBreak) {
        // chop(2) drops the final CR LF, so the file ends on the [C] [x] head.
        text.chop(2);
    }
    const QByteArray original =
        utf16 ? QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)
              : text.toLatin1();
    WriteAll(path, original);
    IniFile ini(path);
    QCOMPARE(ini.IsUtf16(), utf16);
    // A fixed seed makes the 300 rounds of random batches the same on each run.
    std::mt19937 random(7);
    const QList<QByteArray> sections = {"A", "B", "C", "D"};
    for (int round = 0; round < 300; ++round) {
        if (!finalBreak && round % 3 == 0) {
            WriteAll(path, original); // the next write starts again from a file without a final line break
        }
        IniFile::Batch batch;
        // Each batch has 1 to maxOps operations.
        const int ops = 1 + int(random() % unsigned(maxOps));
        for (int i = 0; i < ops; ++i) {
            const QByteArray section = sections[int(random() % sections.size())];
            // Keys are numbers below 40, or the named key about one time in five. About one
            // operation in three erases, and about a quarter of the writes store a null string.
            const QByteArray key = random() % 5 == 0 ? QByteArray("name") : QByteArray::number(int(random() % 40));
            if (random() % 3 == 0) {
                batch.EraseKey(section, key);
            } else {
                batch.WriteString(section, key, random() % 4 == 0 ? QString() : QString::number(random() % 1000));
            }
        }
        ini.Apply(batch);
        IniFile fresh(path);
        QCOMPARE(fresh.IsUtf16(), utf16);
        QCOMPARE(ini.DescribeParse(), fresh.DescribeParse());
        // The numbered keys of A are compared as well as the description of the parse.
        QCOMPARE(ini.NumberKeys(ini.FindSection("A")), fresh.NumberKeys(fresh.FindSection("A")));
    }
}

void TestIniFile::appendixWritesWhatABatchWrites_data() {
    QTest::addColumn<QByteArray>("original");
    // The text is ASCII only, so its Latin-1 bytes are also its Windows-1251 bytes.
    const QString text = QStringLiteral("; head\r\n[Nick]\r\n1=a\r\n2=b\r\n\r\n[IP]\r\n1=x\r\n; tail\r\n\r\n");
    QTest::newRow("windows-1251") << text.toLatin1();
    QTest::newRow("utf-8") << QByteArray("\xEF\xBB\xBF") + text.toLatin1();
    QTest::newRow("utf-16") << Utf16File(text);
    QTest::newRow("bare line feeds") << QByteArray("[Nick]\n1=a\n[IP]\n1=x\n");
    // These two rows end in the section the appendix writes to, with no line break after its last
    // line.
    QTest::newRow("no final line break") << QByteArray("[IP]\r\n1=x\r\n[Nick]\r\n1=a");
    QTest::newRow("utf-16, no final line break") << Utf16File(QStringLiteral("[IP]\r\n1=x\r\n[Nick]\r\n1=\u0416"));
    // The heads' closing brackets and letter case differ from the names the appendix uses, which
    // must still find them.
    QTest::newRow("head without closing bracket") << QByteArray("[Nick\r\n1=a\r\n[IP]\r\n1=x\r\n");
    QTest::newRow("duplicate heads") << QByteArray("[Nick]\r\n1=a\r\n[IP]\r\n1=x\r\n[NICK]\r\n7=late\r\n");
    // Keys the appended numbers meet: each gets its new value in its own line, the first of duplicates.
    QTest::newRow("keys out of order, some already there")
        << QByteArray("[Nick]\r\n5=e\r\n1=a\r\n9 = i\r\n5=dup\r\n[Time]\r\n7=70\r\n[IP]\r\n3=c\r\n[Count]\r\n9=0\r\n");
    // The numbered values land in the last section of a file whose last line has no break.
    QTest::newRow("numbers into the last section, no final line break") << QByteArray("[Count]\r\n1=0");
    QTest::newRow("sections missing") << QByteArray("[Other]\r\nk=v\r\n");
    // The empty file makes the appendix create every section.
    QTest::newRow("empty file") << QByteArray();
}

// The appendix is the fast way to add records; whatever the file looks like, it must leave the bytes and the parsed
// copy a batch of the same values leaves.
void TestIniFile::appendixWritesWhatABatchWrites() {
    QFETCH(QByteArray, original);
    const QString viaBatch = m_dir.filePath(QStringLiteral("via-batch.ini"));
    const QString viaAppendix = m_dir.filePath(QStringLiteral("via-appendix.ini"));
    WriteAll(viaBatch, original);
    WriteAll(viaAppendix, original);
    // Texts with non-ASCII letters, blanks, quotes, a null string, a line break and the longest
    // value, each compared between the two files.
    const QStringList texts = {QStringLiteral("plain"),
                               QStringLiteral("\u0416\u0451 \u20AC"),
                               QStringLiteral(" lead"),
                               QStringLiteral("\"quoted\""),
                               QString(),
                               QStringLiteral("line\r\nbreak"),
                               QString(IniFile::MaxValueLength, QLatin1Char('x')),
                               QStringLiteral("'single' ")};
    IniFile batchFile(viaBatch);
    IniFile appendixFile(viaAppendix);
    // The first round may add sections, after which the file is parsed again; the second only adds keys, which the
    // parsed copy takes in place. Runs of numbers, and in IP one far above the rest, which makes its table of numbers
    // too sparse to keep.
    const std::vector<QByteArray> sections = {"NICK", "Time", "ip", "New", "Newer", "Count"};
    // Round one has runs 2-3, 5-6, 8-10 and 60, with 500 last. Round two has 61-63 and 70-71, with
    // 900 last.
    const std::vector<std::vector<int>> rounds = {{2, 3, 5, 6, 8, 9, 10, 60, 500}, {61, 62, 63, 70, 71, 900}};
    for (const std::vector<int>& numbers : rounds) {
        IniFile::Batch batch;
        IniFile::Appendix appendix = appendixFile.StartAppend();
        for (const QByteArray& section : sections) {
            // In round two, sections that round one did not create are skipped, so that round only
            // adds keys.
            if (&numbers != &rounds.front() && !appendixFile.HasSection(section)) {
                continue;
            }
            appendix.Section(section);
            // Runs of numbers at once: the widest values, one digit, several, below zero.
            for (std::size_t i = 0; section == "Count" && numbers[i] != numbers.back();) {
                std::size_t end = i + 1;
                while (numbers[end] == numbers[end - 1] + 1 && numbers[end] != numbers.back()) {
                    ++end;
                }
                std::vector<int> values;
                for (std::size_t k = i; k < end; ++k) {
                    // Values depend on the position k: k = 0 gives INT_MAX, k = 1 gives INT_MIN,
                    // and from there 3k - 7 gives -1, 2, 5 and so on.
                    values.push_back(k == 0   ? std::numeric_limits<int>::max()
                                     : k == 1 ? std::numeric_limits<int>::min()
                                              : 3 * int(k) - 7);
                    batch.WriteInteger(section, QByteArray::number(numbers[k]), values.back());
                }
                appendix.AddIntegers(numbers[i], values.data(), qsizetype(values.size()));
                i = end;
            }
            for (std::size_t i = 0; i < numbers.size() && section != "Count"; ++i) {
                // Every section but ip skips the last number; only ip gets the number far above
                // the rest.
                if (numbers[i] == numbers.back() && section != "ip") {
                    continue;
                }
                if (section == "Time") {
                    // Time stores integers by position: -5, 2, 9 and so on.
                    batch.WriteInteger(section, QByteArray::number(numbers[i]), -5 + 7 * int(i));
                    appendix.AddInteger(numbers[i], -5 + 7 * int(i));
                } else if (section != "Newer" || i % 3 == 1) {
                    // The text is picked by position plus the length of the section's name, so
                    // each section meets different texts.
                    const QString& text = texts[(i + std::size_t(section.size())) % std::size_t(texts.size())];
                    batch.WriteString(section, QByteArray::number(numbers[i]), text);
                    appendix.Add(numbers[i], text);
                }
            }
        }
        // A section that is opened last but given nothing must add nothing to the file.
        appendix.Section("Unused");
        batchFile.Apply(std::move(batch));
        // Prepare turns the appendix into a write and Write puts it on disk. The bytes and the
        // parse must then match both the batch file and a fresh parse.
        appendixFile.Write(appendixFile.Prepare(std::move(appendix)));
        QCOMPARE(ReadAll(viaAppendix), ReadAll(viaBatch));
        QCOMPARE(appendixFile.DescribeParse(), batchFile.DescribeParse());
        IniFile fresh(viaAppendix);
        QCOMPARE(appendixFile.DescribeParse(), fresh.DescribeParse());
        for (const QByteArray& section : sections) {
            QCOMPARE(appendixFile.NumberKeys(appendixFile.FindSection(section)),
                     fresh.NumberKeys(fresh.FindSection(section)));
        }
    }
}

// The appendix checks each text as it is added, so a text it cannot store throws before anything
// is written, and the file keeps its bytes.
void TestIniFile::appendixRefusesTextBeforeWriting() {
    const QString path = m_dir.filePath(QStringLiteral("refused.ini"));
    const QByteArray original("[A]\r\n1=a\r\n");
    WriteAll(path, original);
    IniFile ini(path);
    IniFile::Appendix appendix = ini.StartAppend();
    appendix.Section("A");
    appendix.Add(2, QStringLiteral("fine"));
    QVERIFY_THROWS_EXCEPTION(NabrixError, appendix.Add(3, QString(QStringLiteral("lone ") + QChar(0xD800))));
    QCOMPARE(ReadAll(path), original);
    // Keys go up within a section, and a parse read again in between makes the appendix useless.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, appendix.Add(2, QStringLiteral("again")));
    // Changing the file and refreshing makes the parse the appendix started from out of date, so
    // Prepare refuses the appendix. The refreshed parse reads the new key.
    WriteAll(path, original + "2=b\r\n");
    QVERIFY(ini.RefreshIfChanged());
    QVERIFY_THROWS_EXCEPTION(std::logic_error, ini.Prepare(std::move(appendix)));
    QCOMPARE(ini.ReadString("A", "2", QString()), QStringLiteral("b"));
}

void TestIniFile::fullDiskLeavesOldFileWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.ini"));
    // About 5000 bytes, under the 8192-byte limit, while the batch adds three values of 2000
    // characters each and goes over it.
    const QByteArray original = "[S]\r\n" + QByteArray("k=") + QByteArray(5000, 'o') + "\r\n";
    WriteAll(path, original);

    // The child may write at most 8 KiB per file: the new file is larger, so a write falls short.
    const ChildResult result = RunInChild([&] {
        LimitFileSize(8192);
        IniFile ini(path);
        const QString k = ini.ReadString("S", "k", QString());
        try {
            IniFile::Batch batch;
            for (const char* key : {"a", "b", "c"}) {
                batch.WriteString("S", key, QString(2000, QLatin1Char('n')));
            }
            ini.Apply(batch);
        } catch (const NabrixError& error) {
            if (error.message() != QStringLiteral("Unable to write to %1").arg(path)) {
                return 2;
            }
            // The parsed copy is the old file's too, and a write that fits still goes through.
            if (ini.HasKey("S", "a") || ini.ReadString("S", "k", QString()) != k || k.isEmpty()) {
                return 6;
            }
            ini.WriteString("S", "k", QStringLiteral("short"));
            return ini.ReadString("S", "k", QString()) == QStringLiteral("short") ? 0 : 7;
        }
        return 1;
    });
    QCOMPARE(result.exitCode, 0);
    // Only the short write reached the disk, after the failed batch.
    QCOMPARE(ReadAll(path), QByteArray("[S]\r\nk=short\r\n"));
    // The folder holds nothing but the file itself: the failed write left no temporary file
    // behind.
    QCOMPARE(FolderEntries(dir.path()), QStringList{QStringLiteral("full.ini")});
}

void TestIniFile::unwritableFolderLeavesOldFileWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ro.ini"));
    const QByteArray original("[S]\r\nk=1\r\n");
    WriteAll(path, original);
    // The folder gets read and execute rights only, so nothing can be created in it. The child
    // then gives up root rights, which would override that mode.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                                                  QFile::ReadGroup | QFile::ExeGroup));
    const ChildResult result = RunInChild([&] {
        DropRootPrivileges();
        IniFile ini(path);
        try {
            ini.WriteString("S", "k", QStringLiteral("2"));
        } catch (const NabrixError& error) {
            return error.message() == QStringLiteral("Unable to write to %1").arg(path) ? 0 : 2;
        }
        return 1;
    });
    // Write rights are restored so that the temporary folder can be removed.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(ReadAll(path), original);
}

// A path beneath a regular file reads as empty. A write there must fail with the plain message and
// leave that file untouched.
void TestIniFile::folderThatIsAFileGivesClearError() {
    const QString notAFolder = m_dir.filePath(QStringLiteral("plain-file"));
    WriteAll(notAFolder, "x");
    const QString path = notAFolder + QStringLiteral("/settings.ini");
    IniFile ini(path);
    QCOMPARE(ini.ReadInteger("MainData", "Counter", 0), 0);
    try {
        ini.WriteInteger("MainData", "Counter", 1);
        QFAIL("a write into a file as folder succeeded");
    } catch (const NabrixError& error) {
        QCOMPARE(error.message(), QStringLiteral("Unable to write to %1").arg(path));
    }
    QCOMPARE(ReadAll(notAFolder), QByteArray("x"));
}

void TestIniFile::onlyRegularFilesAreRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QString cannotRead = QStringLiteral("Cannot read %1");
    QTest::newRow("fifo") << QStringLiteral("fifo") << cannotRead;
    QTest::newRow("link to an endless device") << QStringLiteral("zero") << cannotRead;
    QTest::newRow("folder") << QStringLiteral("folder") << cannotRead;
    QTest::newRow("larger than 4 GiB") << QStringLiteral("huge")
                                       << QStringLiteral(
                                              "Cannot read %1: at 4294967296 bytes it is larger than the 4 GiB "
                                              "a ban file can have");
}

// None of these may hang, fill the memory or read as an empty file that the next write would replace.
void TestIniFile::onlyRegularFilesAreRead() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("banlist.dat"));
    const QByteArray name = QFile::encodeName(path);
    // Each kind is made at the file's own path: a FIFO, which blocks whoever reads it; a link to
    // /dev/zero, which never ends; a folder; and a 4 GiB sparse file.
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(1) << 32)); // sparse: takes no room on the disk
    }
    try {
        // The constructor itself must throw, before any read or write call.
        IniFile ini(path);
        QFAIL("something that is not a readable ban file was read");
    } catch (const NabrixError& error) {
        QCOMPARE(error.message(), message.arg(path));
    }
}

// The replacement takes the old file's permission bits, and a link keeps pointing at the file it named.
void TestIniFile::rewriteKeepsModeAndLink() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.ini"));
    const QString link = dir.filePath(QStringLiteral("banlist.dat"));
    WriteAll(target, "[S]\r\nk=1\r\n");
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    QVERIFY(QFile::link(target, link));
    // The file is opened through the link. The write must land in the target, keep the link
    // pointing at it, and keep mode 0640.
    IniFile ini(link);
    ini.WriteString("S", "k", QStringLiteral("2"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(ReadAll(target), QByteArray("[S]\r\nk=2\r\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

namespace {

// The text a link holds, as written.
QByteArray LinkText(const QString& link) {
    QByteArray target(4096, '\0');
    // readlink fills at most 4096 bytes and adds no terminating zero, so left(length) keeps only
    // the link's text; an error gives an empty array.
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target.data(), std::size_t(target.size()));
    return length < 0 ? QByteArray() : target.left(length);
}

// Makes each link of `links` (link path, target text) under `root`, making the links' folders first.
void MakeLinks(const QString& root, const std::vector<std::pair<QString, QByteArray>>& links) {
    for (const auto& [link, target] : links) {
        const QString path = QDir(root).filePath(link);
        // mkpath first makes any missing folders above the link.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // The target text is stored as given, relative or absolute, whether or not it exists.
        QCOMPARE(::symlink(target.constData(), QFile::encodeName(path).constData()), 0);
    }
}

} // namespace

void TestIniFile::chainOfLinksIsWrittenAtItsEnd_data() {
    QTest::addColumn<IniFile::Keep>("keep");
    QTest::addColumn<QString>("folderLink"); // a link to the folder the chain passes through, or empty
    QTest::newRow("whole file held") << IniFile::Keep::WholeFile << QString();
    QTest::newRow("values held, write streamed") << IniFile::Keep::NumberedValues << QString();
    // far/data is a link to the data folder, and the file is named through it.
    QTest::newRow("named through a linked folder") << IniFile::Keep::WholeFile << QStringLiteral("far/data");
}

// banlist.dat -> ../h2/mid.dat -> real.dat: the file at the end of the chain takes the write, both links stay.
void TestIniFile::chainOfLinksIsWrittenAtItsEnd() {
    QFETCH(IniFile::Keep, keep);
    QFETCH(QString, folderLink);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    const QString h2 = dir.filePath(QStringLiteral("h2"));
    QVERIFY(QDir().mkpath(h2));
    const QString real = QDir(h2).filePath(QStringLiteral("real.dat"));
    WriteAll(real, "[S]\r\n1=old\r\n");
    MakeLinks(h2, {{QStringLiteral("mid.dat"), "real.dat"}});
    MakeLinks(data, {{QStringLiteral("banlist.dat"), "../h2/mid.dat"}});
    const QString mid = QDir(h2).filePath(QStringLiteral("mid.dat"));
    // Named through a linked folder, the ".." of the first link is still read from the folder it really lies in.
    QString link = QDir(data).filePath(QStringLiteral("banlist.dat"));
    if (!folderLink.isEmpty()) {
        // The link to data holds the folder's absolute path.
        MakeLinks(dir.path(), {{QStringLiteral("far/data"), QFile::encodeName(data)}});
        link = dir.filePath(QStringLiteral("far/data/banlist.dat"));
    }

    // Both Keep modes must follow the chain and write to its end.
    IniFile ini(link, keep);
    ini.WriteString("S", "2", QStringLiteral("new"));
    QCOMPARE(LinkText(link), QByteArray("../h2/mid.dat"));
    QCOMPARE(LinkText(mid), QByteArray("real.dat"));
    QCOMPARE(ReadAll(real), QByteArray("[S]\r\n1=old\r\n2=new\r\n"));
    // h2 still holds only the link and the file, so no temporary file was left beside them.
    QCOMPARE(FolderEntries(h2), (QStringList{QStringLiteral("mid.dat"), QStringLiteral("real.dat")}));
    // The parse reads the new value straight after the write.
    QCOMPARE(ini.Value("S", "2"), std::optional<QString>(QStringLiteral("new")));
}

void TestIniFile::danglingLinkMakesNoFolder_data() {
    QTest::addColumn<QByteArray>("target"); // of settings.ini; "@" stands for the test's folder
    QTest::addColumn<QString>("missing");   // the folder the refusal names, under the test's folder; empty: written
    QTest::newRow("relative, two folders missing")
        << QByteArray("gone/deeper/settings.ini") << QStringLiteral("data/gone/deeper");
    QTest::newRow("absolute, folder missing") << QByteArray("@/nonexistent/x") << QStringLiteral("nonexistent");
    // next.ini is a second link, pointing into a data/lost folder that does not exist.
    QTest::newRow("chain ending in a missing folder") << QByteArray("next.ini") << QStringLiteral("data/lost");
    // The target's folder is the test folder itself, so other.ini can be created there.
    QTest::newRow("folder there, file not yet") << QByteArray("../other.ini") << QString();
}

// A link whose file is missing is written when its folder exists; no folder is ever made for it.
void TestIniFile::danglingLinkMakesNoFolder() {
    QFETCH(QByteArray, target);
    QFETCH(QString, missing);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    // @ is replaced by the encoded path of the test folder before the link is made.
    target.replace('@', QFile::encodeName(dir.path()));
    MakeLinks(data, {{QStringLiteral("settings.ini"), target}});
    if (target == "next.ini") {
        MakeLinks(data, {{QStringLiteral("next.ini"), "lost/settings.ini"}});
    }
    // Entries of both folders are listed before the write, so any folder the write made would show
    // up afterwards.
    const QStringList before = FolderEntries(dir.path()) + FolderEntries(data);
    const QString link = QDir(data).filePath(QStringLiteral("settings.ini"));
    IniFile ini(link);
    QString message;
    try {
        ini.WriteString("MainData", "Skin", QStringLiteral("Cold"));
    } catch (const NabrixError& error) {
        message = error.message();
    }
    // The link keeps its text whether the write failed or succeeded.
    QCOMPARE(LinkText(link), target);
    if (missing.isEmpty()) {
        QCOMPARE(message, QString());
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("other.ini"))), QByteArray("[MainData]\r\nSkin=Cold\r\n"));
        return;
    }
    // The message names the link as it was opened and the folder that would hold the chain's final
    // file.
    QCOMPARE(message, QStringLiteral("Unable to write to %1: there is no folder %2").arg(link, dir.filePath(missing)));
    QCOMPARE(FolderEntries(dir.path()) + FolderEntries(data), before);
}

// Each row is one bad section or key name, put into a batch after a valid write.
void TestIniFile::invalidNamesInBatchWriteNothing_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("empty key") << QByteArray("S") << QByteArray();
    QTest::newRow("equals sign in key") << QByteArray("S") << QByteArray("a=b");
    QTest::newRow("line break in key") << QByteArray("S") << QByteArray("a\r\n[X]");
    QTest::newRow("blank around key") << QByteArray("S") << QByteArray(" a");
    QTest::newRow("key that reads as a head") << QByteArray("S") << QByteArray("[a");
    QTest::newRow("empty section") << QByteArray() << QByteArray("a");
    QTest::newRow("line break in section") << QByteArray("S]\nx=1\n[T") << QByteArray("a");
}

// One bad name refuses the whole batch before anything reaches the file.
void TestIniFile::invalidNamesInBatchWriteNothing() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("names.ini"));
    const QByteArray original("[S]\r\nk=1\r\n");
    WriteAll(path, original);
    IniFile ini(path);
    try {
        IniFile::Batch batch;
        batch.WriteString("S", "k", QStringLiteral("2"));
        batch.WriteString(section, key, QStringLiteral("v"));
        ini.Apply(batch);
        QFAIL("a batch with an invalid name was written");
    } catch (const NabrixError& error) {
        // Every bad name, section or key, gives a message that starts with Invalid key.
        QVERIFY2(error.message().startsWith(QStringLiteral("Invalid key")), qPrintable(error.message()));
    }
    QCOMPARE(ReadAll(path), original);
    // The valid change made before the bad name is refused too, and the parse still reads the old
    // value.
    QCOMPARE(ini.ReadString("S", "k", QString()), QStringLiteral("1"));
}

// A re-read drops the old copy before it reads: when the read fails, no write may be made from what is left.
void TestIniFile::failedReReadLeavesNothingToWriteFrom() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("banlist.dat"));
    WriteAll(path, "[S]\r\nk=1\r\n");
    IniFile ini(path);
    QCOMPARE(ini.ReadString("S", "k", QString()), QStringLiteral("1"));
    QVERIFY(QFile::remove(path));
    // The file is replaced by a FIFO, which RefreshIfChanged must refuse to read.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QVERIFY_THROWS_EXCEPTION(NabrixError, ini.RefreshIfChanged());
    // With the old parse dropped, the write throws instead of writing from it.
    QVERIFY_THROWS_EXCEPTION(NabrixError, ini.WriteString("S", "j", QStringLiteral("2")));
    QVERIFY(!QFileInfo(path).isFile()); // the FIFO is still there, not replaced by a file
    QVERIFY(QFile::remove(path));
    WriteAll(path, "[S]\r\nk=3\r\n");
    // Once a regular file is back, a refresh reads it and writes work again, keeping both keys.
    ini.RefreshIfChanged();
    QCOMPARE(ini.ReadString("S", "k", QString()), QStringLiteral("3"));
    ini.WriteString("S", "j", QStringLiteral("4"));
    QCOMPARE(ReadAll(path), QByteArray("[S]\r\nk=3\r\nj=4\r\n"));
}

// A window swaps in a copy read on another thread and hands its old copy to the reader to let go of: that old copy
// must never reach the file.
void TestIniFile::parseTakenOverLeavesTheGiverACopyItReadsAgainBeforeWriting() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("banlist.dat"));
    WriteAll(path, "[S]\r\nk=1\r\n");
    IniFile window(path);
    // The file changes before reader opens it, so reader's parse is newer than window's.
    WriteAll(path, "[S]\r\nk=22\r\n");
    IniFile reader(path);
    // TakeParse moves reader's parse into window and leaves reader the older one, which
    // ChangedOnDisk then reports as out of date.
    window.TakeParse(reader);
    QCOMPARE(window.ReadString("S", "k", QString()), QStringLiteral("22"));
    QVERIFY(!window.ChangedOnDisk());
    QVERIFY(reader.ChangedOnDisk());
    reader.WriteString("S", "j", QStringLiteral("3"));
    // Reader's write starts from the bytes on disk, where k is 22, not from the old copy it was
    // handed.
    QCOMPARE(ReadAll(path), QByteArray("[S]\r\nk=22\r\nj=3\r\n"));
    // Window sees reader's write only after a refresh.
    QVERIFY(window.RefreshIfChanged());
    QCOMPARE(window.ReadString("S", "j", QString()), QStringLiteral("3"));
}

void TestIniFile::numberedValuesReadAsTheWholeFile_data() {
    QTest::addColumn<QByteArray>("content");

    // Keys 1 to 300 and 1 to 299, with values over 255 characters at 97, 194 and 291.
    QTest::newRow("dense") << "[S]\r\n" + NumberedLines(1, 300) + "[T]\r\n" + NumberedLines(1, 299);
    QTest::newRow("holes") << QByteArray("[S]\r\n1=a\r\n2=b\r\n5=e\r\n6=f\r\n7=g\r\n10=j\r\n[T]\r\n3=c\r\n");
    QTest::newRow("out of order and repeated")
        << QByteArray("[S]\r\n3=c\r\n1=a\r\n2=b\r\n1=again\r\n4=d\r\n2=b2\r\n0=zero\r\n");
    QTest::newRow("repeated in order") << QByteArray("[S]\n1=a\n2=b\n2=c\n3=d\n");
    QTest::newRow("sections repeated and in other letter case")
        << QByteArray("[S]\n1=first\n[s]\n1=second\n2=only here\n[A]\n[a]\n1=x\n[B]\n");
    // Keys that look almost like numbers, including values just inside and just outside the int
    // range, where the two ways of keeping the file must still agree.
    QTest::newRow("keys that are not plain numbers")
        << QByteArray("[S]\r\n007=x\r\n+8=y\r\n1 2=z\r\n-1=neg\r\n 5 \t= v \r\n6\r\nk=w\r\n;3=note\r\n"
                      "2147483648=big\r\n2147483647=max\r\n=nothing\r\n");
    // Quoted, blank, tab and open-quote values, whose raw bytes, texts and decoded values must
    // agree in both modes.
    QTest::newRow("quotes, blanks and empty values")
        << QByteArray("[S]\r\n1=\"q\"\r\n2= 'x' \r\n3=\"open\r\n4=\r\n5=\t\x1a\r\n6=\"\"\r\n7=a\tb\r\n");
    // Values around 255 bytes and over the 2047-character cut.
    QTest::newRow("long values") << "[S]\r\n1=" + QByteArray(254, 'a') + "\r\n2=" + QByteArray(255, 'b') +
                                        "\r\n3=c\r\n4=" + QByteArray(3000, 'd') + "\r\n5=\"" + QByteArray(2100, 'e') +
                                        "\"\r\n6=f\r\n";
    QTest::newRow("line breaks of every kind") << QByteArray("[S]\r1=a\n\n2=b\r\r\n3=c\n\r4=d");
    QTest::newRow("lines before a head and heads without a bracket")
        << QByteArray("1=nowhere\r\n[S\r\n1=a\r\n[T] note\r\n2=b\r\n");
    QTest::newRow("windows-1251 text") << QByteArray("[S]\r\n1=\xC2\xE0\xF1\xFF\r\n2=\x8d\x8a\r\n");
    QTest::newRow("utf-8 with a value over 2047 characters")
        << "\xEF\xBB\xBF[S]\r\n1=\xD0\x92\r\n2=" + QString(2100, QChar(0x0416)).toUtf8() + "\r\n3=c\r\n";
    QTest::newRow("utf-16") << Utf16File(QStringLiteral("[S]\r\n1=Вася\r\n3=玩\r\n"));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("over several pieces") << AcrossPieces(QByteArray());
    QTest::newRow("over several pieces, utf-8") << AcrossPieces("\xEF\xBB\xBF");
    // The first 3 MiB of the text are widened to UTF-16, which doubles their size; the text is cut
    // somewhere inside.
    QTest::newRow("over several pieces, utf-16")
        << Utf16File(QString::fromLatin1(AcrossPieces(QByteArray()).left(3 << 20)));
    // A first value of 3 MiB, three pieces long, followed by a last line with no break.
    QTest::newRow("first line longer than a piece") << "[S]\r\n1=" + QByteArray(3 << 20, 'z') + "\r\n2=b";
}

// Opens the same file twice, once keeping the whole file and once only numbered values, and
// compares every numbered read and the detected encoding.
void TestIniFile::numberedValuesReadAsTheWholeFile() {
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(QStringLiteral("numbered.ini"));
    WriteAll(path, content);
    const IniFile whole(path);
    const IniFile values(path, IniFile::Keep::NumberedValues);
    QCOMPARE(NumberedReads(values), NumberedReads(whole));
    QCOMPARE(values.IsUtf8(), whole.IsUtf8());
    QCOMPARE(values.IsUtf16(), whole.IsUtf16());
    // Read from memory rather than from the file, the values are the same.
    IniFile parsed(path, IniFile::Keep::NumberedValues);
    // Parse takes the raw bytes, order mark included, from memory instead of from the file.
    parsed.Parse(content);
    QCOMPARE(NumberedReads(parsed), NumberedReads(whole));
}

// IniFile needs no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
