#include "data/nabrixerror.h"
#include "files.h"
#include "mainwindow/skins.h"
#include "mainwindow/skinsheet.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

namespace {

QString Resource(const QString& path) {
    return QString::fromUtf8(ReadAll(path));
}

} // namespace

class TestSkins final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void generatedSheetsArePinned_data();
    void generatedSheetsArePinned();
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

void TestSkins::generatedSheetsArePinned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("sha256");
    // The SHA-256 of each filled sheet. A change to the template or a palette changes these on purpose: check the
    // skins by eye, then write the new sums printed by the failure here.
    const char* sums[] = {
        "012fc991fc47b738cf7ba2df172cf55c9a4556e01a551cf16fd6653b5359b7fa",
        "56be605c66805d7a6a15c032d85600262c6ef7bfb1763bd8afb15a39f4122a90",
        "a0660007fee6f820ae45538741c397729e676730d462a72e64af70a553781755",
        "f12115d1113a49b61c538a78e712aa113eff3f5ba2d240823bd1fc18d4b5b7fc",
        "701661b35d9107c0f4765b858ac6c91386a0589d1d8f6914b4fe4ec3d092ad5f",
        "467ceb2ac9e3d963eaee71570849ae34e712c86f7f4aa51cc08d536f82cf8573",
        "b2e04f101eb6210d2d6dffec03f1114f4c87670836ab3bfabf2d80271b1913e3",
        "100dfe17122ba02fed4f5c86b5c25fe56295d74fd81ad5906e5a9cc58c617689",
    };
    for (std::size_t i = 0; i < Skins().size(); ++i) {
        QTest::newRow(Skins()[i].action) << Skins()[i].name << QByteArray(sums[i]);
    }
}

void TestSkins::generatedSheetsArePinned() {
    QFETCH(QString, name);
    QFETCH(QByteArray, sha256);
    const QByteArray sheet = SkinStyleSheet(name).toUtf8();
    QVERIFY(!sheet.isEmpty());
    QCOMPARE(QCryptographicHash::hash(sheet, QCryptographicHash::Sha256).toHex(), sha256);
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
