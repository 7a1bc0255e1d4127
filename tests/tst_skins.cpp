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
        "68907a56c5f00785e6f31158b0b87bc7e60dce823695c4ca8de7c9a824387b16",
        "a702fb42873e997ed7f2a199a684a88adc629bc6bd2e2a56785cdf49e81bcd86",
        "15f7f6852f438190f5c030e0b03928b8ce2f0b42e60352f76a1d971a648d7c05",
        "e27e2e1ae6bf01b04d72d5047523da087b45569a4e367d2871bcb3e8ffb9d400",
        "031894ef122ccf68666acd5c7ffc192646420227ae58999d9447e380bf7aaa26",
        "fbd4efa0dc358a44ed23784b636c3a06826c47175ecd053a8b2e9043e0936346",
        "7bd34e954782e3c017116de3eef839964779d640986de3f6b70afebf139b41ed",
        "c0bd9e52193cf46486ffd80c9c6c24fa67804bb1507f7dba7eb0883f18fc35c9",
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
        SkinPalette palette = palettes.value(skin.name);
        palette.insert(SharedSheetRoles());
        QStringList given = palette.keys();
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
