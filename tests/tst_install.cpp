/*
 * Installs the build into a temporary prefix once, then checks the installed copy rather than the
 * build tree. The checks cover four things: the copied program starts and prints its version; the
 * desktop entry parses under freedesktop rules and names the installed program and icon; each
 * hicolor PNG matches its folder size and shows the stop-sign shape at chosen pixels; and the
 * scalable icon is SVG. ReadDesktopFile turns the entry into ordered groups, their key/value pairs
 * and a list of problems, and every test reads keys through DesktopFile::Value, which only looks
 * in the first group. All slots read from the prefix that initTestCase fills, and QTest runs
 * initTestCase before them and skips them if it fails.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A desktop entry as the freedesktop rules read it: the groups in order, each with its keys in order.
struct DesktopFile {
    // Group names in file order; a repeated group is still appended, so names and entry lists stay
    // index-aligned.
    QStringList groups;
    // entries[i] holds the key/value pairs of groups[i] in file order, duplicates included.
    QList<QList<std::pair<QString, QString>>> entries;
    // Human-readable messages, prefixed with "line N: " where a line is at fault; an empty list
    // means the entry is well formed.
    QStringList problems;

    // Exact key match in the first group only, so a localized key must be asked for with its
    // suffix, such as "Comment[ru]"; the first pair of that name wins, and nullopt comes back when
    // there is no group or no such key.
    std::optional<QString> Value(const QString& key) const {
        if (entries.isEmpty()) {
            return std::nullopt;
        }
        for (const auto& [name, value] : entries.first()) {
            if (name == key) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// Never stops at the first problem: each bad line is recorded and skipped, so one run reports
// every fault. A file that cannot be opened yields no groups, so Value then returns nullopt for
// every key.
DesktopFile ReadDesktopFile(const QString& path) {
    DesktopFile file;
    QFile device(path);
    if (!device.open(QIODevice::ReadOnly)) {
        file.problems << QStringLiteral("cannot open ") + path;
        return file;
    }
    const QByteArray bytes = device.readAll();
    // The decoder replaces invalid bytes but remembers them, so text still splits into lines while
    // hasError reports the encoding fault.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        file.problems << QStringLiteral("not UTF-8");
    }
    // An empty file has no final line break either, so it is reported here as well.
    if (!bytes.endsWith('\n')) {
        file.problems << QStringLiteral("no line break at the end");
    }
    // A key is letters, digits and dashes, with an optional locale such as [ru] or [pt_BR].
    static const QRegularExpression keyPattern(
        QStringLiteral("^[A-Za-z0-9-]+(\\[[a-z]{2,3}(_[A-Z]{2})?(\\.[A-Za-z0-9-]+)?(@[A-Za-z]+)?\\])?$"));
    // Capture 1 is the group name: one or more characters between the brackets, none of them a
    // bracket or a control character.
    static const QRegularExpression groupPattern(QStringLiteral("^\\[([^\\[\\]\\x00-\\x1f\\x7f]+)\\]$"));
    // Keys seen in the current group only; cleared at each group header, so the same key in two
    // groups is allowed.
    QSet<QString> seen;
    // A file ending in '\n' gives a last empty element here, which the blank-line check skips.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // Messages count lines from 1.
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        // The carriage return is reported but removed, so the rest of the line is still checked.
        if (line.endsWith(QLatin1Char('\r'))) {
            file.problems << where + QStringLiteral("carriage return");
            line.chop(1);
        }
        // A comment must start at the first column: an indented '#' line is not skipped and is
        // read as a key=value line.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (const QRegularExpressionMatch group = groupPattern.match(line); group.hasMatch()) {
            // A repeated group is reported but still opens a fresh entry list; Value never reads
            // it unless it is the first group.
            if (file.groups.contains(group.captured(1))) {
                file.problems << where + QStringLiteral("group twice");
            }
            file.groups << group.captured(1);
            file.entries.append(QList<std::pair<QString, QString>>());
            seen.clear();
            continue;
        }
        if (file.groups.isEmpty()) {
            file.problems << where + QStringLiteral("entry before the first group");
            continue;
        }
        // The first '=' splits, so a value may itself contain '='.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            file.problems << where + QStringLiteral("neither a group nor key=value");
            continue;
        }
        // Whitespace around '=' is trimmed from both sides, so "Name = X" reads as key "Name" and
        // value "X".
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // A key that fails the pattern is still stored, so the remaining checks and Value keep
        // working.
        if (!keyPattern.match(key).hasMatch()) {
            file.problems << where + QStringLiteral("invalid key '") + key + QLatin1Char('\'');
        }
        // A duplicate key is stored too, but Value finds the first one.
        if (seen.contains(key)) {
            file.problems << where + QStringLiteral("key twice: ") + key;
        }
        seen.insert(key);
        file.entries.last().append({key, value});
    }
    // value(0) gives an empty string when there is no group, so a file without groups also fails
    // here.
    if (file.groups.value(0) != QLatin1String("Desktop Entry")) {
        file.problems << QStringLiteral("the first group is not [Desktop Entry]");
    }
    return file;
}

// True when any UTF-16 code unit lies in U+0400–U+04FF, the basic Cyrillic block; an empty string
// gives false.
bool HasCyrillic(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) {
            return true;
        }
    }
    return false;
}

// Expected appearance of one icon pixel; registered as a metatype below so it can be a QTest data
// column.
enum class Paint { Transparent, Red, White };

} // namespace

Q_DECLARE_METATYPE(Paint)

// Installs the build into a temporary prefix, as `cmake --install` does for a user, and checks what lands there.
class TestInstall final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installedProgramRuns();
    void desktopEntryIsWellFormed();
    void desktopEntryKeys_data();
    void desktopEntryKeys();
    void desktopEntryDescribesTheProgram();
    void desktopEntryPointsAtInstalledFiles();
    void iconPicturesMatchTheirFolders();
    void stopSignIcon_data();
    void stopSignIcon();
    void scalableIconIsSvg();

private:
    // Relative paths use forward slashes and are resolved inside the temporary prefix.
    QString Installed(const QString& relative) const { return m_prefix.filePath(relative); }
    QString DesktopPath() const { return Installed(QStringLiteral("share/applications/nabrix.desktop")); }

    // One prefix for the whole run, removed with its contents when the test object is destroyed.
    QTemporaryDir m_prefix;
};

// NABRIX_CMAKE_COMMAND and NABRIX_BUILD_DIR come from the build; merged channels put stdout and
// stderr into one failure message.
void TestInstall::initTestCase() {
    QVERIFY(m_prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(NABRIX_CMAKE_COMMAND), {QStringLiteral("--install"), QStringLiteral(NABRIX_BUILD_DIR),
                                                         QStringLiteral("--prefix"), m_prefix.path()});
    // Waits up to 120 seconds before the install counts as hung.
    QVERIFY2(install.waitForFinished(120000), "cmake --install did not finish");
    const QByteArray output = install.readAll();
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, output.constData());
}

// Runs the copy under bin/ with --version; it must exit normally with code 0.
void TestInstall::installedProgramRuns() {
    const QString program = Installed(QStringLiteral("bin/nabrix"));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    // The copy, not the build tree's binary, must find its libraries.
    QProcess run;
    run.start(program, {QStringLiteral("--version")});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    // NABRIX_VERSION comes from the build; it only has to appear somewhere in standard output.
    QVERIFY2(run.readAllStandardOutput().contains(NABRIX_VERSION), "the version is not printed");
}

void TestInstall::desktopEntryIsWellFormed() {
    const DesktopFile file = ReadDesktopFile(DesktopPath());
    // All problems joined into one failure message, so a single run shows every fault in the
    // entry.
    QVERIFY2(file.problems.isEmpty(), qPrintable(file.problems.join(QStringLiteral("; "))));
}

// Each row is a key of the first group and the exact value it must hold.
void TestInstall::desktopEntryKeys_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("type") << QStringLiteral("Type") << QStringLiteral("Application");
    QTest::newRow("name") << QStringLiteral("Name") << QStringLiteral("Nabrix");
    QTest::newRow("exec") << QStringLiteral("Exec") << QStringLiteral("nabrix");
    QTest::newRow("icon") << QStringLiteral("Icon") << QStringLiteral("nabrix");
    QTest::newRow("terminal") << QStringLiteral("Terminal") << QStringLiteral("false");
}

void TestInstall::desktopEntryKeys() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The file is read again for every row; a missing key fails with its name rather than with a
    // comparison.
    const std::optional<QString> found = ReadDesktopFile(DesktopPath()).Value(key);
    QVERIFY2(found.has_value(), qPrintable(key + QStringLiteral(" is missing")));
    QCOMPARE(*found, value);
}

void TestInstall::desktopEntryDescribesTheProgram() {
    const DesktopFile file = ReadDesktopFile(DesktopPath());
    // value_or turns a missing key into an empty string, which fails the non-empty check.
    const QString comment = file.Value(QStringLiteral("Comment")).value_or(QString());
    // The unlocalized Comment must be non-empty and free of Cyrillic, while Comment[ru] must
    // contain some.
    QVERIFY2(!comment.isEmpty() && !HasCyrillic(comment), qPrintable(comment));
    const QString russian = file.Value(QStringLiteral("Comment[ru]")).value_or(QString());
    QVERIFY2(HasCyrillic(russian), qPrintable(russian));

    // A list of categories ends with a semicolon and holds exactly one of the menus' main categories: with none
    // the program lands in "Other", with two it shows in both menus (Audio and Video go with AudioVideo).
    const QString categories = file.Value(QStringLiteral("Categories")).value_or(QString());
    QVERIFY2(categories.endsWith(QLatin1Char(';')), qPrintable(categories));
    static const QStringList mainCategories = {
        QStringLiteral("AudioVideo"), QStringLiteral("Development"), QStringLiteral("Education"),
        QStringLiteral("Game"),       QStringLiteral("Graphics"),    QStringLiteral("Network"),
        QStringLiteral("Office"),     QStringLiteral("Science"),     QStringLiteral("Settings"),
        QStringLiteral("System"),     QStringLiteral("Utility")};
    // SkipEmptyParts drops the empty piece after the final ';'. For example, "Game;ArcadeGame;"
    // gives {Game, ArcadeGame} and a count of 1, while "AudioVideo;Audio;Game;" counts 2 and
    // fails.
    const QStringList listed = categories.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const auto mainCount = std::count_if(listed.cbegin(), listed.cend(),
                                         [](const QString& category) { return mainCategories.contains(category); });
    QVERIFY2(mainCount == 1, qPrintable(categories));
}

void TestInstall::desktopEntryPointsAtInstalledFiles() {
    const DesktopFile file = ReadDesktopFile(DesktopPath());
    // Exec is looked up in PATH, so it names the installed program without a folder.
    const QString exec = file.Value(QStringLiteral("Exec")).value_or(QString());
    // Only the first word is checked, so field codes after a space do not count: "nabrix %F" gives
    // "nabrix".
    const QString command = exec.section(QLatin1Char(' '), 0, 0);
    QVERIFY2(!command.contains(QLatin1Char('/')), qPrintable(exec));
    // The command must exist as an executable in the prefix's bin folder.
    QVERIFY2(QFileInfo(Installed(QStringLiteral("bin/") + command)).isExecutable(), qPrintable(exec));

    const QString icon = file.Value(QStringLiteral("Icon")).value_or(QString());
    // Icon must be a bare theme name, with no folder and no file extension, so it is looked up in
    // the icon theme.
    QVERIFY2(!icon.isEmpty() && !icon.contains(QLatin1Char('/')) && !icon.contains(QLatin1Char('.')), qPrintable(icon));
    // The theme name must resolve to the 48x48 PNG that the installation placed under hicolor.
    QVERIFY(QFileInfo::exists(
        Installed(QStringLiteral("share/icons/hicolor/48x48/apps/") + icon + QStringLiteral(".png"))));
}

void TestInstall::iconPicturesMatchTheirFolders() {
    const QDir hicolor(Installed(QStringLiteral("share/icons/hicolor")));
    // "*x*" picks size folders such as "48x48" and leaves out "scalable"; the 48x48 folder must be
    // among them.
    const QStringList folders = hicolor.entryList({QStringLiteral("*x*")}, QDir::Dirs);
    QVERIFY2(folders.contains(QStringLiteral("48x48")), qPrintable(folders.join(QLatin1Char(' '))));
    for (const QString& folder : folders) {
        // Each size folder must hold the same icon name as a PNG.
        const QString path = hicolor.filePath(folder + QStringLiteral("/apps/nabrix.png"));
        QImage image;
        QVERIFY2(image.load(path, "PNG"), qPrintable(path));
        // The part before 'x' gives the side, so "48x48" must hold a 48 by 48 image.
        const int size = folder.section(QLatin1Char('x'), 0, 0).toInt();
        QCOMPARE(image.size(), QSize(size, size));
        // Transparent corners need an alpha channel, which the pixel checks below also rely on.
        QVERIFY2(image.hasAlphaChannel(), qPrintable(path));
    }
}

// Points lie on the 48 by 48 icon, so coordinates run from 0 to 47.
void TestInstall::stopSignIcon_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<Paint>("paint");
    QTest::newRow("top left corner") << QPoint(0, 0) << Paint::Transparent;
    QTest::newRow("top right corner") << QPoint(47, 0) << Paint::Transparent;
    QTest::newRow("bottom left corner") << QPoint(0, 47) << Paint::Transparent;
    QTest::newRow("bottom right corner") << QPoint(47, 47) << Paint::Transparent;
    // A round badge would cover this pixel; the octagon's flat right side stops short of it.
    QTest::newRow("beyond the flat right side") << QPoint(46, 24) << Paint::Transparent;
    QTest::newRow("above the fingers") << QPoint(24, 6) << Paint::Red;
    QTest::newRow("right of the hand") << QPoint(40, 24) << Paint::Red;
    QTest::newRow("below the palm") << QPoint(24, 42) << Paint::Red;
    QTest::newRow("left of the fingers") << QPoint(8, 20) << Paint::Red;
    QTest::newRow("palm") << QPoint(24, 30) << Paint::White;
}

// Loads the 48x48 icon for every row and checks its size before reading the pixel.
void TestInstall::stopSignIcon() {
    QFETCH(QPoint, point);
    QFETCH(Paint, paint);
    QImage image;
    QVERIFY(image.load(Installed(QStringLiteral("share/icons/hicolor/48x48/apps/nabrix.png")), "PNG"));
    QCOMPARE(image.size(), QSize(48, 48));
    const QColor colour = image.pixelColor(point);
    // The pixel as rgba text, shown when a check fails.
    const QString seen = QStringLiteral("rgba(%1, %2, %3, %4)")
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue())
                             .arg(colour.alpha());
    switch (paint) {
    case Paint::Transparent:
        // Transparent means alpha exactly 0; colour values are not looked at.
        QVERIFY2(colour.alpha() == 0, qPrintable(seen));
        break;
    case Paint::Red:
        // Red is opaque with a strong red channel and weak green and blue; thresholds leave room
        // for anti-aliasing.
        QVERIFY2(colour.alpha() == 255 && colour.red() > 170 && colour.green() < 60 && colour.blue() < 60,
                 qPrintable(seen));
        break;
    case Paint::White:
        // White is opaque with all three channels above 240.
        QVERIFY2(colour.alpha() == 255 && colour.red() > 240 && colour.green() > 240 && colour.blue() > 240,
                 qPrintable(seen));
        break;
    }
}

void TestInstall::scalableIconIsSvg() {
    QFile file(Installed(QStringLiteral("share/icons/hicolor/scalable/apps/nabrix.svg")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // The first start element must be the root svg element, in the SVG namespace, with a 48 by 48
    // viewBox.
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QLatin1String("svg"));
    QCOMPARE(xml.namespaceUri(), QLatin1String("http://www.w3.org/2000/svg"));
    QCOMPARE(xml.attributes().value(QLatin1String("viewBox")), QLatin1String("0 0 48 48"));
    int shapes = 0;
    // Counts polygon and rect start elements anywhere in the document; other shape kinds do not
    // count.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            (xml.name() == QLatin1String("polygon") || xml.name() == QLatin1String("rect"))) {
            ++shapes;
        }
    }
    // The error check comes after reading to the end, so malformed XML fails even when shapes were
    // found.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(shapes > 0);
}

// Starts without a GUI application object; QImage loading and pixel reads work without one.
QTEST_GUILESS_MAIN(TestInstall)

#include "tst_install.moc"
