/*
 * Qt Test suite that opens the main form in each skin and checks that what the administrator reads
 * is not cut. It checks the style sheet's font lists, the status pane counts, the widest texts of
 * the ban list columns and the header labels beside a sort arrow. Each test row gets a fresh
 * window on a temporary directory and a clock built from a fixed moment, and the row's action
 * switches the skin. The test then processes events so the layout settles, and compares
 * QFontMetrics advances with the widths the widgets report. Failure messages name the resolved
 * font so a miss can be traced.
 */
#include "data/banrecord.h"
#include "data/bantime.h"
#include "data/clock.h"
#include "files.h"
#include "mainwindow/banlist.h"
#include "mainwindow/mainform.h"
#include "mainwindow/skins.h"
#include "mainwindow/skinsheet.h"
#include "mainwindow/statuspane.h"
#include "skinrows.h"

#include <QAction>
#include <QFontInfo>
#include <QHeaderView>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Moment each test's clock is built from, so every run starts from the same time.
const QDateTime Now(QDate(2009, 3, 15), QTime(12, 0));

// QFontInfo gives the family actually matched, not the one asked for, so a message shows which
// fallback was used. pixelSize is -1 for a font sized in points.
QString Describe(const QFont& font) {
    return QStringLiteral("%1 %2px%3")
        .arg(QFontInfo(font).family())
        .arg(font.pixelSize())
        .arg(font.bold() ? QStringLiteral(" bold") : QString());
}

} // namespace

// What the administrator reads is never cut, in any skin, with the fonts the program brings.
class TestTextFit final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void skinsNameAMetricFontBeforeDejaVu_data();
    void skinsNameAMetricFontBeforeDejaVu();
    void countsShowWhole_data();
    void countsShowWhole();
    void widestTextsFitTheirColumns_data();
    void widestTextsFitTheirColumns();
    void sortArrowLeavesTheHeadsTextWhole_data();
    void sortArrowLeavesTheHeadsTextWhole();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FixedClock> m_clock;
    std::unique_ptr<TMainForm> m_window;
};

void TestTextFit::initTestCase() {
    // The skin palettes read later come from the ":/skins" resources, so they must be registered
    // before any test runs.
    Q_INIT_RESOURCE(nabrix);
}

void TestTextFit::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<FixedClock>(Now);
    m_window = std::make_unique<TMainForm>(m_dir->path(), *m_clock);
    m_window->show();
    // Measuring before the window is exposed could read sizes from widgets not yet laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestTextFit::cleanup() {
    // The window goes first because it was built from the clock and the directory path.
    m_window.reset();
    m_clock.reset();
    m_dir.reset();
}

void TestTextFit::skinsNameAMetricFontBeforeDejaVu_data() {
    AddSkinRows();
}

void TestTextFit::skinsNameAMetricFontBeforeDejaVu() {
    QFETCH(QString, action);
    // Each row must name the object name of an existing skin action, or findChild returns null
    // here.
    m_window->findChild<QAction*>(action)->trigger();
    const QString sheet = m_window->styleSheet();
    // Every font list that names DejaVu names a Liberation font, which the package brings, before it.
    qsizetype at = 0;
    int lists = 0;
    // Each "font-family:" up to the next ';' is one list. If no ';' follows, mid gets a negative
    // length and returns the rest of the sheet, and the loop then ends.
    while ((at = sheet.indexOf(QLatin1String("font-family:"), at)) >= 0) {
        const QString list = sheet.mid(at, sheet.indexOf(QLatin1Char(';'), at) - at);
        at += list.size();
        // The leading quote matches only quoted family names.
        const qsizetype dejavu = list.indexOf(QLatin1String("\"DejaVu"));
        if (dejavu >= 0) {
            ++lists;
            const qsizetype liberation = list.indexOf(QLatin1String("\"Liberation"));
            QVERIFY2(liberation >= 0 && liberation < dejavu, qPrintable(list));
        }
    }
    // At least one list must name DejaVu, or the check above would pass with nothing checked.
    QVERIFY(lists > 0);
}

void TestTextFit::countsShowWhole_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("count");
    for (const SkinInfo& skin : Skins()) {
        // Seven digits for every skin.
        QTest::addRow("%s 9999999", skin.action) << QString::fromLatin1(skin.action) << QStringLiteral("9999999");
    }
    // Far past any design width, in whatever font: the pane grows.
    QTest::newRow("Steam1 14 digits") << QStringLiteral("Steam1") << QStringLiteral("99999999999999");
}

void TestTextFit::countsShowWhole() {
    QFETCH(QString, action);
    m_window->findChild<QAction*>(action)->trigger();
    // The notes of a wait for another copy and of a write show only meanwhile, while the counts stand still.
    QList<StatusPane*> panes = m_window->findChildren<StatusPane*>();
    panes.removeIf([](const StatusPane* pane) {
        return pane->objectName() == QLatin1String("LockWaitNote") || pane->objectName() == QLatin1String("WriteNote");
    });
    // The eight panes left are the ones that must fit their counts.
    QCOMPARE(panes.size(), 8);
    QFETCH(QString, count);
    for (StatusPane* pane : panes) {
        // These two keep their own text but are still shown and measured.
        if (pane->objectName() != QLatin1String("FilterIndicator") &&
            pane->objectName() != QLatin1String("RzStatusPane1")) {
            pane->setText(count);
        }
        pane->show();
    }
    // Lets the layout resize the panes to the new texts before contentsRect is read.
    QCoreApplication::processEvents();
    for (StatusPane* pane : panes) {
        const QFontMetrics metrics = pane->fontMetrics();
        // What the pane paints: padding, picture, label and text with a gap between each, padding.
        int content = 2 * StatusPane::Padding + metrics.horizontalAdvance(pane->text());
        if (!pane->pixmap().isNull()) {
            content += int(pane->pixmap().deviceIndependentSize().width()) + StatusPane::Gap;
        }
        if (!pane->label().isEmpty()) {
            content += metrics.horizontalAdvance(pane->label()) + StatusPane::Gap;
        }
        QVERIFY2(pane->contentsRect().width() >= content,
                 qPrintable(QStringLiteral("%1 \"%2 %3\" has %4 px for %5 px in %6")
                                .arg(pane->objectName(), pane->label(), pane->text())
                                .arg(pane->contentsRect().width())
                                .arg(content)
                                .arg(Describe(pane->font()))));
    }
}

void TestTextFit::widestTextsFitTheirColumns_data() {
    AddSkinRows();
}

void TestTextFit::widestTextsFitTheirColumns() {
    QFETCH(QString, action);
    m_window->findChild<QAction*>(action)->trigger();
    auto* list = m_window->findChild<QTableView*>(QStringLiteral("List"));
    QCoreApplication::processEvents();
    const QFont font = list->font();
    const QFontMetrics metrics(font);
    // The item view leaves this much on each side of a cell's text, and the grid takes a line on the right.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 1;
    QStringList starts;
    // StartText formats each sample time as the Start column shows it.
    for (const BanTime& start : {BanTime{23, 59, 30, 12, 2008}, BanTime{10, 48, 28, 12, 2008},
                                 BanTime{0, 0, 31, 11, 2026}, BanTime{22, 22, 22, 12, 2222}}) {
        starts.append(StartText(start));
    }
    QStringList durations;
    // Every label the Type column can show.
    for (const DurationInfo& duration : Durations()) {
        durations.append(duration.label);
    }
    const struct {
        int column;
        QStringList texts;
    } cases[] = {
        {BanListModel::AddressColumn,
         {QStringLiteral("255.255.255.255"), QStringLiteral("149.136.233.111"), QStringLiteral("888.888.888.888")}},
        {BanListModel::StartColumn, starts},
        {BanListModel::TypeColumn, durations},
        {BanListModel::RemainingColumn,
         {QStringLiteral("60d 23h 59m "), QStringLiteral("59d 22h 48m "), QStringLiteral(">2month"),
          QStringLiteral(">1year"), QStringLiteral("23h 59m ")}},
    };
    for (const auto& [column, texts] : cases) {
        for (const QString& text : texts) {
            // For example, a 100 px text with 7 px of margins needs a column of at least 107 px.
            const int needed = metrics.horizontalAdvance(text) + margins;
            QVERIFY2(needed <= list->columnWidth(column),
                     qPrintable(QStringLiteral("\"%1\" needs %2 px, column %3 has %4, in %5")
                                    .arg(text)
                                    .arg(needed)
                                    .arg(column)
                                    .arg(list->columnWidth(column))
                                    .arg(Describe(font))));
        }
    }
}

void TestTextFit::sortArrowLeavesTheHeadsTextWhole_data() {
    AddSkinRows();
}

void TestTextFit::sortArrowLeavesTheHeadsTextWhole() {
    QFETCH(QString, action);
    m_window->findChild<QAction*>(action)->trigger();
    auto* list = m_window->findChild<QTableView*>(QStringLiteral("List"));
    QHeaderView* header = list->horizontalHeader();
    QCoreApplication::processEvents();
    // The heads' weight is the skin's; the Office 2007 black skin draws them bold.
    const SkinPalette palette = ParsePalettes(QString::fromUtf8(ReadAll(QStringLiteral(":/skins/palettes.ini"))))
                                    .value(FindSkin(m_window->ActiveSkin())->name);
    QFont font = header->font();
    font.setBold(palette.value(QStringLiteral("header-weight")) == QLatin1String("bold"));
    const QFontMetrics metrics(font);
    // Column 0 is left out, so only the other heads are checked.
    for (int column = 1; column < BanListModel::ColumnCount; ++column) {
        // The option mirrors what the style paints for a head sorted downward, so the style places
        // the label and the arrow as they appear when sorted.
        QStyleOptionHeader option;
        option.initFrom(header);
        option.state |= QStyle::State_Horizontal;
        option.orientation = Qt::Horizontal;
        option.section = column;
        option.text = list->model()->headerData(column, Qt::Horizontal).toString();
        // Only widths are compared, so the section is placed at the origin.
        option.rect = QRect(0, 0, header->sectionSize(column), header->height());
        option.sortIndicator = QStyleOptionHeader::SortDown;
        // The metrics carry the skin's weight, which header->font() alone may not have.
        option.fontMetrics = metrics;
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        const QRect arrow = header->style()->subElementRect(QStyle::SE_HeaderArrow, &option, header);
        const QString where = QStringLiteral("\"%1\" (%2 px) in %3, label %4..%5, arrow %6..%7")
                                  .arg(option.text)
                                  .arg(metrics.horizontalAdvance(option.text))
                                  .arg(Describe(font))
                                  .arg(label.left())
                                  .arg(label.right())
                                  .arg(arrow.left())
                                  .arg(arrow.right());
        // The arrow must get room of its own and must not overlap the label.
        QVERIFY2(!arrow.isEmpty() && !label.intersects(arrow), qPrintable(where));
        // The whole text must fit the label after the arrow has taken its share.
        QVERIFY2(metrics.horizontalAdvance(option.text) <= label.width(), qPrintable(where));
    }
}

QTEST_MAIN(TestTextFit)
#include "tst_textfit.moc"
