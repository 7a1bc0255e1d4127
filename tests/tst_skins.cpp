/*
 * Tests the skins. Each skin's style sheet is made by filling the ${role} slots of the template
 * skin.qss with the values of one palette from palettes.ini. The tests pin each filled sheet by
 * its hash and check the palette parser and the slot filler, including their errors. They also
 * render real widgets under every skin and count pixels reaching 3:1 contrast against a reference
 * image, so sort arrows and check boxes stay visible. initTestCase registers the "nabrix"
 * resources before any test reads ":/skins/".
 */
#include "data/nabrixerror.h"
#include "files.h"
#include "mainwindow/skins.h"
#include "mainwindow/skinsheet.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Reads a file, such as a ":/" resource, and decodes it as UTF-8.
QString Resource(const QString& path) {
    return QString::fromUtf8(ReadAll(path));
}

// The contrast ratio of two colours as the web's accessibility guidelines define it: 1 (none) to 21.
double Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            // Linearises one 0..1 channel: small values scale straight down, larger ones follow
            // the 2.4 power curve.
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps the ratio finite for black. White against black gives 1.05 / 0.05 = 21, and a
    // colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How many pixels inside `area` of `drawn` stand out from the same pixel of `plain` by at least `ratio`.
int PixelsStandingOut(const QImage& drawn, const QImage& plain, const QRect& area, double ratio) {
    int count = 0;
    // QRect's bottom and right are inclusive, hence the <= bounds. Both images must cover the
    // whole area.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (Contrast(drawn.pixelColor(x, y), plain.pixelColor(x, y)) >= ratio) {
                ++count;
            }
        }
    }
    return count;
}

// Adds one row per skin, titled by its action and carrying its name; both rendering tests share
// these rows.
void AddSkinRows() {
    QTest::addColumn<QString>("name");
    for (const SkinInfo& skin : Skins()) {
        QTest::newRow(skin.action) << skin.name;
    }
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
    void sortArrowStandsOutFromItsHeader_data();
    void sortArrowStandsOutFromItsHeader();
    void checkBoxShowsItsBox_data();
    void checkBoxShowsItsBox();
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
        "f8b867c48ae1e78c16506a9f69e1506ad67a4cfd5476ef5e671bd5bae5e6b9ba",
        "7523ef0245a7e8c584df5c89a6cbb73ca760625ab7d15590a9f60e7a3d775a81",
        "43f5f98298e772d5b2715cf549244419d8b1c3243cc4cc0d2b6b030b1b3fea7e",
        "dfe0aa43f276946fab9d23b6f64a085606074484dff50309ab6bec1bc1246876",
        "66ed604c408ff52c37ef9312ffccd193e613819d19cbfbbffe1507432eadbd87",
        "d62313ae31d3ff14bff5689314f23754908075c1b3522ac2860bdccbb7b7fc37",
        "0c83a223a5f1b5acc70e26fea08c94247dc300159441d3b41408b960851c14c0",
        "a9ad6c5571408bf45c9c0e6074bd6b8252576089951ba897343150fff2128f89",
    };
    // The i-th sum belongs to the i-th entry of Skins(), so the two lists keep the same order.
    for (std::size_t i = 0; i < Skins().size(); ++i) {
        QTest::newRow(Skins()[i].action) << Skins()[i].name << QByteArray(sums[i]);
    }
}

void TestSkins::generatedSheetsArePinned() {
    QFETCH(QString, name);
    QFETCH(QByteArray, sha256);
    const QByteArray sheet = SkinStyleSheet(name).toUtf8();
    // An empty sheet would hash to a fixed value, so emptiness is ruled out first.
    QVERIFY(!sheet.isEmpty());
    // toHex gives lowercase hex digits, matching the literals.
    QCOMPARE(QCryptographicHash::hash(sheet, QCryptographicHash::Sha256).toHex(), sha256);
}

void TestSkins::everyPaletteFillsEveryRoleOfTheTemplate() {
    const QString sheetTemplate = Resource(QStringLiteral(":/skins/skin.qss"));
    const QStringList roles = SheetRoles(sheetTemplate);
    QVERIFY(!roles.isEmpty());
    const QHash<QString, SkinPalette> palettes = ParsePalettes(Resource(QStringLiteral(":/skins/palettes.ini")));
    // With the contains check below, this means each skin has a palette and there is none beyond
    // them.
    QCOMPARE(palettes.size(), qsizetype(Skins().size()));
    QStringList sortedRoles = roles;
    sortedRoles.sort();
    for (const SkinInfo& skin : Skins()) {
        QVERIFY2(palettes.contains(skin.name), qPrintable(skin.name));
        // A value no slot uses is a style change that would silently not happen.
        SkinPalette palette = palettes.value(skin.name);
        // The shared roles are added to each palette before the key sets are compared. A role
        // missing from both leaves a slot unfilled, and a palette key with no slot fails the
        // comparison.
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
    // A role used several times is replaced at each use.
    QCOMPARE(FillSheet(QStringLiteral("a { border: 1px solid ${frame}; }\nb { color: ${frame}; radius: ${radius}; }\n"),
                       palette),
             QStringLiteral("a { border: 1px solid #123456; }\nb { color: #123456; radius: 3px; }\n"));
    // A '$' or braces that do not form ${...} stay as written.
    QCOMPARE(FillSheet(QStringLiteral("no slot, $ and {} stay"), palette), QStringLiteral("no slot, $ and {} stay"));
    // Each role is listed once, in the order of its first appearance.
    QCOMPARE(SheetRoles(QStringLiteral("${b} ${a} ${b}")), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
}

void TestSkins::aRoleWithoutValueIsRefused() {
    const SkinPalette palette{{QStringLiteral("frame"), QStringLiteral("red")}};
    try {
        FillSheet(QStringLiteral("${frame} ${hover} ${grid} ${hover}"), palette);
        QFAIL("an open slot was filled with nothing");
    } catch (const NabrixError& error) {
        // Missing roles are named once each in first-appearance order, so the second ${hover} adds
        // nothing.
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
    // Lines starting with ';' are skipped. Role and value are trimmed of blanks and "\r", and
    // values keep their quotes, commas and colons. Skin names may contain blanks and parentheses.
    const auto palettes = ParsePalettes(
        QStringLiteral("; comment\n[Office2007 Black (internal)]\n  menu-font = \"Segoe UI\", sans-serif  \r\n"
                       "hover = qlineargradient(x1:0, stop:0 #fde7a5, stop:1 #f9b536)\n[B]\n"));
    QCOMPARE(palettes.size(), 2);
    const SkinPalette office = palettes.value(QStringLiteral("Office2007 Black (internal)"));
    QCOMPARE(office.value(QStringLiteral("menu-font")), QStringLiteral("\"Segoe UI\", sans-serif"));
    QCOMPARE(office.value(QStringLiteral("hover")),
             QStringLiteral("qlineargradient(x1:0, stop:0 #fde7a5, stop:1 #f9b536)"));
    // A skin with no lines still exists, with an empty palette.
    QVERIFY(palettes.value(QStringLiteral("B")).isEmpty());
}

void TestSkins::unknownSkinHasNoSheet() {
    // A name that is not a skin gives an empty sheet rather than an error.
    QVERIFY(SkinStyleSheet(QStringLiteral("steam (internal)")).isEmpty());
    QVERIFY(SkinStyleSheet(QStringLiteral("0")).isEmpty());
}

void TestSkins::sortArrowStandsOutFromItsHeader_data() {
    AddSkinRows();
}

// The arrow is what tells the order of the list: at least 3:1 against its header, in either direction.
void TestSkins::sortArrowStandsOutFromItsHeader() {
    QFETCH(QString, name);
    // A 2 by 2 model gives the header sections to sort; only section 0 is measured.
    QStandardItemModel model(2, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("Ник"), QStringLiteral("IP")});
    QTableView view;
    view.setModel(&model);
    view.setStyleSheet(SkinStyleSheet(name));
    view.resize(400, 120);
    view.show();
    // Grabs are taken only once the window is shown, so they use the styled layout.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QHeaderView* header = view.horizontalHeader();
    const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
    // The reference image has no arrow, so pixels that differ strongly come from the arrow.
    header->setSortIndicatorShown(false);
    const QImage plain = header->grab().toImage();
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        header->setSortIndicator(0, order);
        header->setSortIndicatorShown(true);
        const QImage drawn = header->grab().toImage();
        // A solid arrow of a few pixels, not the faint rim of one.
        const int standing = PixelsStandingOut(drawn, plain, section, 3.0);
        QVERIFY2(standing >= 8, qPrintable(QStringLiteral("%1 pixels of the arrow at 3:1").arg(standing)));
        // The arrow is hidden again, so the next order is measured against the same reference.
        header->setSortIndicatorShown(false);
    }
}

void TestSkins::checkBoxShowsItsBox_data() {
    AddSkinRows();
}

// An unchecked box is still a box: its outline stands out from the window at 3:1 at least; checked, so does its mark.
void TestSkins::checkBoxShowsItsBox() {
    QFETCH(QString, name);
    QDialog dialog;
    dialog.setStyleSheet(SkinStyleSheet(name));
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new QCheckBox(QStringLiteral("Экспорт в listip.cfg"), &dialog);
    layout->addWidget(box);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStyleOptionButton option;
    option.initFrom(box);
    // The style gives the indicator's rectangle relative to the box; translating it by the box's
    // position puts it in dialog coordinates.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QVERIFY(!indicator.isEmpty());
    const QImage whole = dialog.grab().toImage();
    // The top-left pixel is taken as the window colour, and a uniform image of it is the
    // reference.
    const QColor window = whole.pixelColor(0, 0);
    QImage background(whole.size(), QImage::Format_ARGB32);
    background.fill(window);
    const QRect area = indicator.translated(box->pos());
    for (const bool checked : {false, true}) {
        box->setChecked(checked);
        const QImage drawn = dialog.grab().toImage();
        const int standing = PixelsStandingOut(drawn, background, area, 3.0);
        // At least the outline of a box the size of the indicator.
        const int outline = 2 * (indicator.width() + indicator.height()) - 4;
        QVERIFY2(standing >= outline, qPrintable(QStringLiteral("checked %1: %2 pixels of %3 at 3:1 against %4")
                                                     .arg(checked)
                                                     .arg(standing)
                                                     .arg(outline)
                                                     .arg(window.name())));
    }
}

// QTEST_MAIN, not the GUI-less variant, because these tests show widgets.
QTEST_MAIN(TestSkins)
#include "tst_skins.moc"
