#include "data/nabrixerror.h"
#include "mainwindow/skins.h"
#include "mainwindow/skinsheet.h"

#include <QFile>
#include <QTest>

namespace {

QString Resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestSkins final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void generatedSheetsEqualTheFormerFiles_data();
    void generatedSheetsEqualTheFormerFiles();
    void everyPaletteFillsEveryRoleOfTheTemplate();
    void fillingReplacesEverySlot();
    void aRoleWithoutValueIsRefused();
    void unreadablePalettesAreRefused_data();
    void unreadablePalettesAreRefused();
    void paletteLinesReadAsRoleAndValue();
    void unknownSkinHasNoSheet();
};

void TestSkins::initTestCase() {
    Q_INIT_RESOURCE(nabrix);
}

void TestSkins::generatedSheetsEqualTheFormerFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    const char* files[] = {"cold", "darkglass", "office2007black", "steam", "terminal4bit", "vista", "wlm", "wmp2008"};
    for (std::size_t i = 0; i < Skins().size(); ++i) {
        QTest::newRow(Skins()[i].action)
            << Skins()[i].name
            << QStringLiteral(NABRIX_SOURCE_DIR "/resources/skins/%1.qss").arg(QLatin1String(files[i]));
    }
}

void TestSkins::generatedSheetsEqualTheFormerFiles() {
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFile former(file);
    QVERIFY2(former.open(QIODevice::ReadOnly), qPrintable(file));
    const QByteArray expected = former.readAll();
    const QByteArray generated = SkinStyleSheet(name).toUtf8();
    QVERIFY(!expected.isEmpty());
    QCOMPARE(generated, expected);
}

void TestSkins::everyPaletteFillsEveryRoleOfTheTemplate() {
    const QString sheetTemplate = Resource(QStringLiteral(":/skins/skin.qss"));
    const QStringList roles = SheetRoles(sheetTemplate);
    QVERIFY(!roles.isEmpty());
    const QHash<QString, SkinPalette> palettes = ParsePalettes(Resource(QStringLiteral(":/skins/palettes.ini")));
    QCOMPARE(palettes.size(), qsizetype(Skins().size()));
    QStringList sortedRoles = roles;
    sortedRoles.sort();
    for (const SkinInfo& skin : Skins()) {
        QVERIFY2(palettes.contains(skin.name), qPrintable(skin.name));
        // A value no slot uses is a style change that would silently not happen.
        QStringList given = palettes.value(skin.name).keys();
        given.sort();
        QCOMPARE(given, sortedRoles);
        QVERIFY(!SkinStyleSheet(skin.name).contains(QLatin1String("${")));
    }
}

void TestSkins::fillingReplacesEverySlot() {
    const SkinPalette palette{{QStringLiteral("frame"), QStringLiteral("#123456")},
                              {QStringLiteral("radius"), QStringLiteral("3px")}};
    QCOMPARE(FillSheet(QStringLiteral("a { border: 1px solid ${frame}; }\nb { color: ${frame}; radius: ${radius}; }\n"),
                       palette),
             QStringLiteral("a { border: 1px solid #123456; }\nb { color: #123456; radius: 3px; }\n"));
    QCOMPARE(FillSheet(QStringLiteral("no slot, $ and {} stay"), palette), QStringLiteral("no slot, $ and {} stay"));
    QCOMPARE(SheetRoles(QStringLiteral("${b} ${a} ${b}")), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
}

void TestSkins::aRoleWithoutValueIsRefused() {
    const SkinPalette palette{{QStringLiteral("frame"), QStringLiteral("red")}};
    try {
        FillSheet(QStringLiteral("${frame} ${hover} ${grid} ${hover}"), palette);
        QFAIL("an open slot was filled with nothing");
    } catch (const NabrixError& error) {
        QCOMPARE(error.message(), QStringLiteral("The skin has no value for hover, grid"));
    }
}

void TestSkins::unreadablePalettesAreRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("value before any skin")
        << QStringLiteral("frame = red\n[A]\n")
        << QStringLiteral("Palette line 1: not a skin name or a \"role = value\" line");
    QTest::newRow("line without equals") << QStringLiteral("[A]\nframe red\n")
                                         << QStringLiteral(
                                                "Palette line 2: not a skin name or a \"role = value\" line");
    QTest::newRow("empty role") << QStringLiteral("[A]\n = red\n")
                                << QStringLiteral("Palette line 2: not a skin name or a \"role = value\" line");
    QTest::newRow("role twice") << QStringLiteral("[A]\nframe = red\n\nframe = blue\n")
                                << QStringLiteral("Palette line 4: role \"frame\" given twice");
    QTest::newRow("skin twice") << QStringLiteral("[A]\nframe = red\n[A]\n")
                                << QStringLiteral("Palette line 3: skin \"A\" given twice");
}

void TestSkins::unreadablePalettesAreRefused() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        ParsePalettes(text);
        QFAIL("the palette text was taken");
    } catch (const NabrixError& error) {
        QCOMPARE(error.message(), message);
    }
}

void TestSkins::paletteLinesReadAsRoleAndValue() {
    const auto palettes = ParsePalettes(
        QStringLiteral("; comment\n[Office2007 Black (internal)]\n  menu-font = \"Segoe UI\", sans-serif  \r\n"
                       "hover = qlineargradient(x1:0, stop:0 #fde7a5, stop:1 #f9b536)\n[B]\n"));
    QCOMPARE(palettes.size(), 2);
    const SkinPalette office = palettes.value(QStringLiteral("Office2007 Black (internal)"));
    QCOMPARE(office.value(QStringLiteral("menu-font")), QStringLiteral("\"Segoe UI\", sans-serif"));
    QCOMPARE(office.value(QStringLiteral("hover")),
             QStringLiteral("qlineargradient(x1:0, stop:0 #fde7a5, stop:1 #f9b536)"));
    QVERIFY(palettes.value(QStringLiteral("B")).isEmpty());
}

void TestSkins::unknownSkinHasNoSheet() {
    QVERIFY(SkinStyleSheet(QStringLiteral("steam (internal)")).isEmpty());
    QVERIFY(SkinStyleSheet(QStringLiteral("0")).isEmpty());
}

QTEST_MAIN(TestSkins)
#include "tst_skins.moc"
