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
        "49dd014b0d33c51d79b63f3072f472d96bbf064fd285a9945f888bed8444501d",
        "68941f4993e92cb18f5624a99f5be828605450f58b521f292b967af0ac866033",
        "dc09188f7f79a5da88aeb670b0a15dd013e7ebdc9314004190e6a59679789bff",
        "517d3334c0ff647983d9644183b3824c99d5ebd11ab3e9c356228268e26b1fa7",
        "ffc5ddfd7cd7bab108b87f5dc0b70c255ed091075f77a772bcfd56ebdd479138",
        "e5a05795270222bfde1f82f3ff1608f22bc083a03a0e8acfe48e4b4411560138",
        "c170004592f4f10e829d6e7cfbea2bb270176595680f761e92948bf0a94a73ab",
        "66b5edb6a2bb58d994c44cfa2e578f95e65c043d1f275ba5cda31a8c5e99f5f1",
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
