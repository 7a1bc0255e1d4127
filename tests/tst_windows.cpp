/*
 * Exercises the message window TMsgFrm, the About window TAbout_form and a few text and list
 * helpers through Qt Test, many of the tests driven by _data tables with one run per row. A test
 * that opens a modal window first queues a callback with ModalDriver::WhenModal and then calls Ask
 * or exec; the callback inspects the dialog and clicks a button to end it. Questions can also be
 * answered without any window through TMsgFrm's static answer queue, which cleanup empties after
 * each test so no answer reaches the next one. initTestCase points the user cache at a temporary
 * folder and filters the headless platform's opacity notices before any window is made.
 */
#include "modal.h"
#include "steptimers.h"
#include "windows/about_frm.h"
#include "windows/manualpage.h"
#include "windows/messagebuttons.h"
#include "windows/messageform.h"
#include "windows/modalresult.h"
#include "windows/rowlist.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// Looks up a push button among the window's descendants by object name; findChild returns null
// when none has that name, so callers that click the result rely on the window having built it.
QPushButton* Button(QWidget* window, const char* name) {
    return window->findChild<QPushButton*>(QLatin1String(name));
}

// Lists which of the three message buttons are visible, by object name, ordered left to right by x
// position. isVisibleTo asks relative to the window itself, so the answer is the same before the
// window is shown. For example, RzBitBtn2 at x 160 and RzBitBtn1 at x 80 give {"RzBitBtn1",
// "RzBitBtn2"}.
QStringList ShownButtons(QWidget* window) {
    QStringList shown;
    for (const char* name : {"RzBitBtn1", "RzBitBtn2", "RzBitBtn3"}) {
        if (QPushButton* button = Button(window, name); button != nullptr && button->isVisibleTo(window)) {
            shown << button->objectName();
        }
    }
    // Left to right, as the user reads them.
    std::sort(shown.begin(), shown.end(), [window](const QString& a, const QString& b) {
        // Only names found above reach the sort, so each lookup here finds its widget.
        return window->findChild<QWidget*>(a)->x() < window->findChild<QWidget*>(b)->x();
    });
    return shown;
}

// Stands for the main window's skin: its sheet reaches every window the main window owns.
constexpr const char* kHostileSkin = "* { font-family: \"DejaVu Serif\"; font-size: 16px; color: red; }"
                                     "QPushButton { padding: 8px 16px; font-size: 18px; color: blue; }"
                                     "QTextEdit { font-size: 15px; background: white; color: black; }"
                                     "QLabel { color: blue; font-size: 14px; }";

// Holds the handler that was installed before DropOpacityNotice, so that every other message still
// reaches it.
QtMessageHandler g_previousHandler = nullptr;

// The headless platform cannot fade a window and says so at every step; the fade is checked on its own.
void DropOpacityNotice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only this exact wording is dropped; any other message passes through unchanged.
    if (message == QLatin1String("This plugin does not support setting window opacity")) {
        return;
    }
    g_previousHandler(type, context, message);
}

// Reads one pixel at logical coordinates. The pixmap may be stored at a higher device pixel ratio,
// so x and y are scaled and rounded first: at ratio 2, the logical corner (63, 63) is read at
// (126, 126) of the image.
QColor PixelAt(const QPixmap& pixmap, int x, int y) {
    const QImage image = pixmap.toImage();
    const qreal dpr = pixmap.devicePixelRatio();
    return image.pixelColor(qRound(x * dpr), qRound(y * dpr));
}

} // namespace

// Steps a fade by hand: the test says when a step comes, so nothing depends on how busy the machine is.

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
    Q_OBJECT

public:
    // The test resets this to zero before each fade step, so afterwards it holds only the paints
    // that step caused.
    int count = 0;

protected:
    // Only counts. Returning the base filter's answer lets every event, paints included, go on to
    // the widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Receives the links the About window asks the desktop to open.
class UrlCatcher final : public QObject {
    Q_OBJECT

public:
    // Every URL handed to open, in order, so the test can check both how many links were opened
    // and which file each one named.
    QList<QUrl> urls;

public slots:
    // Invoked by name as the handler for the file scheme, which is why it is declared a slot.
    void open(const QUrl& url) { urls << url; }
};

// Each private slot is one test; a slot with the _data suffix fills the table that its namesake
// then runs once per row.
class TestWindows final : public QObject {
    Q_OBJECT

private:
    // A temporary folder owned by the test object. initTestCase fails if it could not be made, and
    // the user cache is pointed into it.
    QTemporaryDir m_home;

private slots:
    void initTestCase();
    void cleanup();

    void eachButtonEndsTheWindowWithItsResult_data();
    void eachButtonEndsTheWindowWithItsResult();
    void keyboardCannotAnswer_data();
    void keyboardCannotAnswer();
    void glyphFollowsIcon_data();
    void glyphFollowsIcon();
    void fadeRisesInTenStepsThenStops();
    void fadeAlphaStaysWithinByteRange_data();
    void fadeAlphaStaysWithinByteRange();
    void windowIsCentredOverItsOwner();
    void windowStaysOnScreenWithOwnerBeyondIt_data();
    void windowStaysOnScreenWithOwnerBeyondIt();
    void textIsShownVerbatim();
    void longTextIsShownWhole_data();
    void longTextIsShownWhole();
    void pathsBreakAtTheirSeparators_data();
    void pathsBreakAtTheirSeparators();
    void queuedAnswersSkipTheWindow();
    void errorBoxShowsErrorGlyphAndOk();
    void ownerDestroyedDuringQuestionGivesNoAnswer();
    void modalDriverFailsInsteadOfHanging_data();
    void modalDriverFailsInsteadOfHanging();

    void aboutShowsTheTenLinesCentredAndReadOnly();
    void aboutHasNoCloseBoxAndFixedSize();
    void aboutCloseButtonEndsWithCancel_data();
    void aboutCloseButtonEndsWithCancel();
    void aboutEscapeLeavesItOpen();
    void cutCellShowsItsWholeTextAsTooltip_data();
    void cutCellShowsItsWholeTextAsTooltip();
    void aboutNamesTheDataFolder_data();
    void aboutNamesTheDataFolder();
    void aboutLinkOpensTheShippedManual();
    void aboutTextsFitTheirLabels_data();
    void aboutTextsFitTheirLabels();
    void messageKeepsItsLookUnderOwnersSkin();
};

void TestWindows::initTestCase() {
    // The manual page is written to the user's cache: here, a folder of the test's own.
    QVERIFY(m_home.isValid());
    // Set before any window is made, so the manual page is written under the folder that
    // aboutLinkOpensTheShippedManual checks the link against.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path()));
    // Installed once for the whole run; the returned handler is kept so that DropOpacityNotice can
    // pass every other message on to it.
    g_previousHandler = qInstallMessageHandler(DropOpacityNotice);
    // A display name that differs from the message window's caption lets
    // errorBoxShowsErrorGlyphAndOk tell the two apart.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("nabrix-test"));
}

void TestWindows::cleanup() {
    // Runs after every test function and every data row. Without it, a test that failed before its
    // queued answers were used would hand them to the next Ask.
    TMsgFrm::clearNextAnswers();
}

// Each row gives a button-set number, the buttons it shows left to right, their captions, and the
// result each click returns. Any number outside 0 to 3, down to int min and up to int max, is
// expected to fall back to the single OK button of set 0.
void TestWindows::eachButtonEndsTheWindowWithItsResult_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("results");

    const QStringList single{QStringLiteral("RzBitBtn3")};
    const QStringList pair{QStringLiteral("RzBitBtn1"), QStringLiteral("RzBitBtn2")};
    const QStringList ok{QStringLiteral("OK")};
    QTest::newRow("0 OK") << 0 << single << ok << QList<int>{1};
    QTest::newRow("1 Yes No") << 1 << pair << QStringList{QStringLiteral("Yes"), QStringLiteral("No")}
                              << QList<int>{6, 7};
    QTest::newRow("2 Retry Abort") << 2 << pair << QStringList{QStringLiteral("Retry"), QStringLiteral("Abort")}
                                   << QList<int>{4, 3};
    // The first caption is the Cyrillic О К, not the Latin O K of set 0.
    QTest::newRow("3 Cyrillic OK Cancel")
        << 3 << pair << QStringList{QString::fromUtf8("\xd0\x9e\xd0\x9a"), QStringLiteral("Cancel")}
        << QList<int>{1, 2};
    QTest::newRow("-1 falls back to OK") << -1 << single << ok << QList<int>{1};
    QTest::newRow("4 falls back to OK") << 4 << single << ok << QList<int>{1};
    QTest::newRow("5 falls back to OK") << 5 << single << ok << QList<int>{1};
    QTest::newRow("int min falls back to OK") << std::numeric_limits<int>::min() << single << ok << QList<int>{1};
    QTest::newRow("int max falls back to OK") << std::numeric_limits<int>::max() << single << ok << QList<int>{1};
}

void TestWindows::eachButtonEndsTheWindowWithItsResult() {
    QFETCH(int, buttons);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, results);

    QWidget owner;
    owner.resize(640, 480);
    owner.show();
    ModalDriver driver;
    // One question per shown button: pass i queues a callback that checks the layout and captions
    // and clicks the i-th button, and Ask must then return the i-th result. In the Retry Abort
    // row, the second pass clicks RzBitBtn2 and expects 3.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        driver.WhenModal([&](QDialog* dialog) {
            QVERIFY(qobject_cast<TMsgFrm*>(dialog) != nullptr);
            QCOMPARE(ShownButtons(dialog), shown);
            for (qsizetype j = 0; j < shown.size(); ++j) {
                QCOMPARE(dialog->findChild<QPushButton*>(shown.at(j))->text(), texts.at(j));
            }
            QTest::mouseClick(dialog->findChild<QPushButton*>(shown.at(i)), Qt::LeftButton);
        });
        const int result =
            TMsgFrm::Ask(&owner, QStringLiteral("Caption"), QStringLiteral("Question?"), TMsgFrm::IconWarning, buttons);
        QCOMPARE(result, results.at(i));
    }
}

// Builds twelve rows, one for each of three button sets combined with each of four keys, named
// like "set 1 Escape".
void TestWindows::keyboardCannotAnswer_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("key");

    for (int buttons : {0, 1, 3}) {
        for (const auto& [name, key] : {std::pair{"Return", Qt::Key_Return}, std::pair{"Enter", Qt::Key_Enter},
                                        std::pair{"Space", Qt::Key_Space}, std::pair{"Escape", Qt::Key_Escape}}) {
            QTest::addRow("set %d %s", buttons, name) << buttons << int(key);
        }
    }
}

void TestWindows::keyboardCannotAnswer() {
    QFETCH(int, buttons);
    QFETCH(int, key);

    QWidget owner;
    owner.resize(640, 480);
    owner.show();
    ModalDriver driver;
    driver.WhenModal([&](QDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // Every button, visible or hidden, is checked: none may take focus or act as a
            // default, since those are the two ways a key press could otherwise press it.
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        // Keys go first to whatever holds the focus, falling back to the dialog, and then to the
        // dialog itself, so neither route may end the window.
        QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, Qt::Key(key));
        QTest::keyClick(dialog, Qt::Key(key));
        QVERIFY(dialog->isVisible());
        // A close request from the window manager does not answer either.
        QVERIFY(!dialog->close());
        QVERIFY(dialog->isVisible());
        // Once the keys have failed, a click ends the window: the lone OK button in set 0, the
        // second button otherwise.
        QTest::mouseClick(ShownButtons(dialog).size() == 1 ? Button(dialog, "RzBitBtn3") : Button(dialog, "RzBitBtn2"),
                          Qt::LeftButton);
    });
    const int result =
        TMsgFrm::Ask(&owner, QStringLiteral("Caption"), QStringLiteral("Text"), TMsgFrm::IconWarning, buttons);
    // Set 0 ends with OK; in set 1 the second button means No, and in set 3 it means Cancel.
    const int expected = buttons == 0 ? ModalResult::Ok : buttons == 1 ? ModalResult::No : ModalResult::Cancel;
    QCOMPARE(result, expected);
}

// Only icon 1 selects the error glyph; 0, 2 and 255 are all expected to show the warning glyph.
void TestWindows::glyphFollowsIcon_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("error");

    QTest::newRow("0 warning") << 0 << false;
    QTest::newRow("1 error") << 1 << true;
    QTest::newRow("2 warning") << 2 << false;
    QTest::newRow("255 warning") << 255 << false;
}

void TestWindows::glyphFollowsIcon() {
    QFETCH(int, icon);
    QFETCH(bool, error);

    // Built without an owner and never shown; isVisibleTo still answers from each glyph's own
    // visibility.
    TMsgFrm form(nullptr, QString(), QStringLiteral("Text"), quint8(icon), 1);
    auto* warningGlyph = form.findChild<QLabel*>(QStringLiteral("AdvGlowWrn"));
    auto* errorGlyph = form.findChild<QLabel*>(QStringLiteral("AdvGlowErr"));
    QVERIFY(warningGlyph != nullptr && errorGlyph != nullptr);
    QCOMPARE(errorGlyph->isVisibleTo(&form), error);
    QCOMPARE(warningGlyph->isVisibleTo(&form), !error);

    const QPixmap pixmap = (error ? errorGlyph : warningGlyph)->pixmap();
    // 64 by 64 in logical pixels, whatever the device pixel ratio is.
    QCOMPARE(pixmap.deviceIndependentSize().toSize(), QSize(64, 64));
    QVERIFY(pixmap.hasAlphaChannel());
    // Transparent corners show that the glyph is drawn on a clear background rather than filled to
    // its edges.
    QCOMPARE(PixelAt(pixmap, 0, 0).alpha(), 0);
    QCOMPARE(PixelAt(pixmap, 63, 63).alpha(), 0);

    // Point (12, 34) is expected to lie on the coloured badge and (32, 32) on the mark at its
    // centre. The checks use broad colour ranges and print the colour's name when they fail.
    const QColor badge = PixelAt(pixmap, 12, 34);
    const QColor mark = PixelAt(pixmap, 32, 32);
    QCOMPARE(badge.alpha(), 255);
    // Error glyph: a strongly red badge with a near-white mark. Warning glyph: a badge high in red
    // and green and low in blue, with a near-black mark.
    if (error) {
        QVERIFY2(badge.red() > 150 && badge.green() < 90 && badge.blue() < 90, qPrintable(badge.name()));
        QVERIFY2(mark.red() > 220 && mark.green() > 220 && mark.blue() > 220, qPrintable(mark.name()));
    } else {
        QVERIFY2(badge.red() > 200 && badge.green() > 150 && badge.blue() < 100, qPrintable(badge.name()));
        QVERIFY2(mark.red() < 40 && mark.green() < 40 && mark.blue() < 40, qPrintable(mark.name()));
    }
}

void TestWindows::fadeRisesInTenStepsThenStops() {
    QWidget owner;
    owner.resize(640, 480);
    owner.show();
    // The form takes ownership of the hand-stepped timer when it is moved in, so a raw pointer is
    // kept to fire it and read its state.
    auto timer = std::make_unique<HandStepTimer>();
    HandStepTimer* steps = timer.get();
    TMsgFrm form(&owner, QStringLiteral("Caption"), QStringLiteral("Text"), TMsgFrm::IconWarning, 0, std::move(timer));
    PaintCounter paints;
    form.installEventFilter(&paints);
    // Nothing fades before the window is there to be seen.
    QVERIFY(!steps->IsActive());
    QCOMPARE(form.alpha(), 0);
    QCOMPARE(form.windowOpacity(), 0.0);

    form.show();
    // Showing starts the timer, with its interval set to 20, though here only Fire advances it.
    QVERIFY(steps->IsActive());
    QCOMPARE(steps->interval, 20);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QList<int> alphas;
    QList<bool> running;
    QList<int> opacities;
    QList<int> drawn;
    // At most eleven fires: ten rises and one more that must stop the timer. The loop ends early
    // if the timer stops sooner, and the list comparisons below then catch it.
    for (int i = 0; i < 11 && steps->IsActive(); ++i) {
        paints.count = 0;
        steps->Fire();
        alphas << form.alpha();
        running << steps->IsActive();
        opacities << qRound(form.windowOpacity() * 255);
        drawn << paints.count;
    }
    // Each step adds ten percent, converted to a byte and truncated: 10 percent gives 25, 50 gives
    // 127 and 100 gives 255. The eleventh fire leaves 255 and stops the timer.
    QCOMPARE(alphas, (QList<int>{25, 51, 76, 102, 127, 153, 178, 204, 229, 255, 255}));
    QCOMPARE(running, (QList<bool>{true, true, true, true, true, true, true, true, true, true, false}));
    // The window opacity, scaled back to 0..255 and rounded, must match the alpha at every step.
    QCOMPARE(opacities, alphas);
    QCOMPARE(form.windowOpacity(), 1.0);
    // Each step is drawn as it is made, which is what sends it to the display: none waits for another window's
    // drawing.
    QCOMPARE(drawn, (QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
}

// Rows map a percentage to the expected alpha, 255 times the percent over 100 truncated, so 10
// gives 25 and 30 gives 76. Anything above 100, up to int max, is held at 255, and negatives are
// held at 0.
void TestWindows::fadeAlphaStaysWithinByteRange_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("alpha");

    QTest::newRow("0") << 0 << 0;
    QTest::newRow("10 truncates") << 10 << 25;
    QTest::newRow("30 truncates") << 30 << 76;
    QTest::newRow("100") << 100 << 255;
    QTest::newRow("110 held at 255") << 110 << 255;
    QTest::newRow("int max held at 255") << std::numeric_limits<int>::max() << 255;
    QTest::newRow("-10 held at 0") << -10 << 0;
}

void TestWindows::fadeAlphaStaysWithinByteRange() {
    QFETCH(int, percent);
    QFETCH(int, alpha);
    QCOMPARE(FadeAlpha(percent), alpha);
}

void TestWindows::windowIsCentredOverItsOwner() {
    QWidget owner;
    owner.setGeometry(60, 40, 520, 400);
    owner.show();
    // Icon 0 with button set 0 gives the plain warning with a single OK button.
    TMsgFrm form(&owner, QString(), QStringLiteral("Text"), 0, 0);
    form.show();
    // A short text keeps the design size of 306 by 163.
    QCOMPARE(form.size(), QSize(306, 163));
    // Frame centres are compared, so window decorations count. One pixel of slack covers the
    // rounding when a size difference is odd, as 400 minus 163 is.
    const QPoint offset = form.frameGeometry().center() - owner.frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off by %1, %2").arg(offset.x()).arg(offset.y())));
}

// Owners placed far beyond the bottom right and the top left of the screen.
void TestWindows::windowStaysOnScreenWithOwnerBeyondIt_data() {
    QTest::addColumn<QPoint>("ownerPlace");

    QTest::newRow("beyond bottom right") << QPoint(5000, 4000);
    QTest::newRow("beyond top left") << QPoint(-3000, -2000);
}

void TestWindows::windowStaysOnScreenWithOwnerBeyondIt() {
    QFETCH(QPoint, ownerPlace);

    QWidget owner;
    owner.setGeometry(QRect(ownerPlace, QSize(400, 300)));
    owner.show();
    TMsgFrm form(&owner, QString(), QStringLiteral("Text"), 0, 0);
    form.show();
    // The available area of the owner's screen, without its panels, must hold the whole framed
    // window.
    const QRect area = owner.screen()->availableGeometry();
    QVERIFY2(area.contains(form.frameGeometry()), qPrintable(QStringLiteral("at %1, %2").arg(form.x()).arg(form.y())));
}

void TestWindows::textIsShownVerbatim() {
    // The text carries markup, an entity and a newline, so any rendering or trimming would change
    // what the label returns.
    const QString text = QStringLiteral("Delete user: (<b>Nick</b>&amp;) \n from list?");
    // Button set 1 gives a two-button question.
    TMsgFrm form(nullptr, QStringLiteral("Подтверждение"), text, 0, 1);
    form.show();
    auto* label = form.findChild<QLabel*>(QStringLiteral("RzLabel1"));
    QVERIFY(label != nullptr);
    QCOMPARE(form.windowTitle(), QStringLiteral("Подтверждение"));
    QCOMPARE(label->text(), text);
    // A nickname with markup in it is shown as typed, not rendered.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Two lines keep the design's size.
    QCOMPARE(form.size(), QSize(306, 163));
}

void TestWindows::longTextIsShownWhole_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("scrolls");
    QTest::addColumn<bool>("breaksAtBlanksAndSeparators");
    // Sixteen quoted characters with their hex codes, added to a long sentence, make a text far
    // wider than the window that can still break at its blanks.
    QString refusal =
        QStringLiteral("Никнейм: The text cannot be stored in banlist.dat, whose Windows-1251 encoding has no");
    for (int code = 0x4E00; code < 0x4E10; ++code) {
        refusal += QStringLiteral(" \"%1\" (U+%2),").arg(QChar(code)).arg(code, 4, 16);
    }
    QTest::newRow("refusal naming many characters") << refusal << false << true;
    QTest::newRow("long path") << QStringLiteral("Unable to write to /home/administrator/.local/share/nabrix/"
                                                 "server-files-of-the-second-cs-server/banlist.dat")
                               << false << true;
    // Three hundred W's with no blank cannot break at a blank, so the line-end check is turned off
    // and only the width checks apply.
    QTest::newRow("nickname without a blank")
        << QStringLiteral("Delete user: (%1) \n from list?").arg(QString(300, QLatin1Char('W'))) << false << false;
    // Four hundred lines are more than the screen can hold, so this is the one row expected to
    // scroll.
    QStringList skipped;
    for (int line = 1; line <= 400; ++line) {
        skipped.append(QStringLiteral("line %1 skipped: not an addip line").arg(line));
    }
    QTest::newRow("hundreds of lines") << skipped.join(QLatin1Char('\n')) << true << true;
}

void TestWindows::longTextIsShownWhole() {
    QFETCH(QString, text);
    QFETCH(bool, scrolls);
    QFETCH(bool, breaksAtBlanksAndSeparators);
    QWidget owner;
    owner.setGeometry(60, 40, 520, 400);
    owner.show();
    TMsgFrm form(&owner, QString(), text, TMsgFrm::IconError, 0);
    form.show();
    auto* label = form.findChild<QLabel*>(QStringLiteral("RzLabel1"));
    auto* area = form.findChild<QScrollArea*>(QStringLiteral("RzLabel1Area"));
    QVERIFY(label != nullptr && area != nullptr);
    // The label holds every line of the wrapped text, and no line is wider than the label.
    QVERIFY2(
        label->heightForWidth(label->width()) <= label->height(),
        qPrintable(
            QStringLiteral("%1 px of text in %2").arg(label->heightForWidth(label->width())).arg(label->height())));
    // A separate document given the label's font, text and width lays the text out at that width,
    // so its wrapped lines can be measured and inspected one by one.
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setPlainText(label->text());
    document.setTextWidth(label->width());
    QVERIFY2(document.idealWidth() <= label->width(),
             qPrintable(QStringLiteral("%1 px wide in %2").arg(document.idealWidth()).arg(label->width())));
    if (breaksAtBlanksAndSeparators) {
        // Every line but a paragraph's last ends at a blank or after a path's separator, never inside a name.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            // The last line of each block is skipped, since a paragraph's end needs no break.
            for (int i = 0; i + 1 < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const QString shown = block.text().mid(line.textStart(), line.textLength());
                const bool atBlank = shown.back().isSpace();
                // Where a backslash may break, it is followed by a zero-width space, as
                // pathsBreakAtTheirSeparators shows; a slash is matched as it stands.
                const bool afterSeparator =
                    shown.endsWith(QLatin1Char('/')) || shown.endsWith(QStringLiteral("\\\u200B"));
                QVERIFY2(atBlank || afterSeparator, qPrintable(shown));
            }
        }
    }
    const QRect screen = form.screen()->availableGeometry();
    // The height grows with the text, from the design's 163 up to the screen's available height,
    // while the width stays at 306.
    QVERIFY(form.height() >= 163);
    QVERIFY(form.height() <= screen.height());
    QCOMPARE(form.width(), 306);
    QCOMPARE(area->verticalScrollBar()->isVisible(), scrolls);
    // Without a scroll bar, the visible area must be at least as tall as the label, or its last
    // lines would be cut off.
    if (!scrolls) {
        QVERIFY(area->height() >= label->height());
    }
    // Still centred over its owner when it fits beside it, and never beyond the screen.
    QVERIFY(screen.contains(form.frameGeometry()));
    // The OK button sits 41 pixels above the bottom edge plus an 8-pixel inset. At the design
    // height of 163 its top is at 130, and it moves down as the window grows.
    QCOMPARE(form.findChild<QPushButton*>(QStringLiteral("RzBitBtn3"))->mapTo(&form, QPoint(0, 0)).y(),
             form.height() - 41 + 8);
}

void TestWindows::pathsBreakAtTheirSeparators_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // U+2011 is the non-breaking hyphen and U+200B the zero-width space.
    const QString nbh(QChar(0x2011));
    const QString zw(QChar(0x200B));
    // Outside a path, a hyphen is left alone.
    QTest::newRow("plain text") << QStringLiteral("Stream write-error, twice")
                                << QStringLiteral("Stream write-error, twice");
    // Inside a path, each hyphen becomes a non-breaking one, so the path can break only at its
    // slashes.
    QTest::newRow("hyphen in a path") << QStringLiteral("Unable to write to /srv/cs-1/ban-list.dat now")
                                      << QStringLiteral("Unable to write to /srv/cs") + nbh + QStringLiteral("1/ban") +
                                             nbh + QStringLiteral("list.dat now");
    // A zero-width space is added after each backslash as a break point, and the hyphen between
    // them still turns non-breaking.
    QTest::newRow("backslashes") << QStringLiteral("C:\\Half-Life\\cstrike")
                                 << QStringLiteral("C:\\") + zw + QStringLiteral("Half") + nbh +
                                        QStringLiteral("Life\\") + zw + QStringLiteral("cstrike");
    // The newline and the blank are kept; only the path after them changes.
    QTest::newRow("line breaks kept") << QStringLiteral("a\n /x-y")
                                      << QStringLiteral("a\n /x") + nbh + QStringLiteral("y");
    // Thirty-one W's, each followed by a zero-width space.
    QString longRun;
    for (int i = 0; i < 31; ++i) {
        longRun += QStringLiteral("W") + zw;
    }
    // The bracketed name is 30 characters including its brackets and passes the predicate, so it
    // is kept. The 31-character run fails it, and a zero-width space then follows each of its
    // characters so it can break anywhere.
    QTest::newRow("30 characters stay, 31 break")
        << QStringLiteral("(") + QString(28, QLatin1Char('W')) + QStringLiteral(") ") + QString(31, QLatin1Char('W'))
        << QStringLiteral("(") + QString(28, QLatin1Char('W')) + QStringLiteral(") ") + longRun;
    // A path segment too long for a line gets the same treatment after its last slash.
    QTest::newRow("long name in a path") << QStringLiteral("/a/") + QString(31, QLatin1Char('W'))
                                         << QStringLiteral("/a/") + longRun;
}

void TestWindows::pathsBreakAtTheirSeparators() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Here a line holds 30 characters.
    QCOMPARE(WrappableMessageText(text, [](QStringView run) { return run.size() <= 30; }), shown);
}

void TestWindows::queuedAnswersSkipTheWindow() {
    {
        // If the seam failed a window would open; the driver closes it and fails the test.
        ModalDriver guard;
        // Two answers are queued; the first Ask takes Yes and the second takes No, in that order.
        TMsgFrm::setNextAnswer(ModalResult::Yes);
        TMsgFrm::setNextAnswer(ModalResult::No);
        QCOMPARE(TMsgFrm::Ask(nullptr, QStringLiteral("C1"), QStringLiteral("T1"), TMsgFrm::IconWarning, 1),
                 ModalResult::Yes);
        // lastQuestion already describes the first question before the second one is asked.
        QCOMPARE(TMsgFrm::lastQuestion().text, QStringLiteral("T1"));
        QCOMPARE(TMsgFrm::Ask(nullptr, QStringLiteral("C2"), QStringLiteral("T2"), TMsgFrm::IconError, 3),
                 ModalResult::No);
    }
    // Read after the guard has gone: the recorded question is still that of the last Ask, with
    // each of its fields kept.
    const TMsgFrm::Question asked = TMsgFrm::lastQuestion();
    QCOMPARE(asked.caption, QStringLiteral("C2"));
    QCOMPARE(asked.text, QStringLiteral("T2"));
    QCOMPARE(asked.icon, quint8(TMsgFrm::IconError));
    QCOMPARE(asked.buttons, 3);

    // Cleared answers are not used: the next question opens a real window, answered here with "Cancel".
    TMsgFrm::setNextAnswer(ModalResult::Yes);
    TMsgFrm::clearNextAnswers();
    ModalDriver driver;
    driver.WhenModal([](QDialog* dialog) { QTest::mouseClick(Button(dialog, "RzBitBtn2"), Qt::LeftButton); });
    // Set 3 with RzBitBtn2 clicked ends with Cancel, the same mapping keyboardCannotAnswer uses.
    QCOMPARE(TMsgFrm::Ask(nullptr, QString(), QStringLiteral("T3"), 0, 3), ModalResult::Cancel);
}

void TestWindows::errorBoxShowsErrorGlyphAndOk() {
    QWidget owner;
    owner.resize(640, 480);
    owner.show();
    const QString message = QStringLiteral("Unable to write to /data/settings.ini");
    bool checked = false;
    ModalDriver driver;
    driver.WhenModal([&](QDialog* dialog) {
        // The error box is owned by the widget passed to ShowErrorBox.
        QCOMPARE(dialog->parentWidget(), &owner);
        // The program's own caption, not the application's display name.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Nabrix"));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("AdvGlowErr"))->isVisible());
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("AdvGlowWrn"))->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("RzLabel1"))->text(), message);
        QCOMPARE(ShownButtons(dialog), QStringList{QStringLiteral("RzBitBtn3")});
        QCOMPARE(Button(dialog, "RzBitBtn3")->text(), QStringLiteral("OK"));
        QTest::mouseClick(Button(dialog, "RzBitBtn3"), Qt::LeftButton);
        // Set inside the callback: the click must hide the window, and the flag also proves that
        // the callback ran at all.
        checked = !dialog->isVisible();
    });
    ShowErrorBox(&owner, message);
    QVERIFY(checked);

    // With an answer queued, no window opens; the recorded question shows the fixed caption, the
    // error icon and the OK-only set that ShowErrorBox asks with.
    TMsgFrm::setNextAnswer(ModalResult::Ok);
    ShowErrorBox(&owner, QStringLiteral("Stream write error"));
    QCOMPARE(TMsgFrm::lastQuestion().text, QStringLiteral("Stream write error"));
    QCOMPARE(TMsgFrm::lastQuestion().caption, QStringLiteral("Nabrix"));
    QCOMPARE(TMsgFrm::lastQuestion().icon, quint8(TMsgFrm::IconError));
    QCOMPARE(TMsgFrm::lastQuestion().buttons, int(TMsgFrm::ButtonsOk));
}

void TestWindows::ownerDestroyedDuringQuestionGivesNoAnswer() {
    // Made on the heap so the callback can delete it while Ask is still waiting on the window.
    auto* owner = new QWidget;
    owner->resize(640, 480);
    owner->show();
    ModalDriver driver;
    driver.WhenModal([owner](QDialog* dialog) {
        QCOMPARE(dialog->parentWidget(), owner);
        delete owner;
    });
    // With its owner gone mid-question, Ask is expected to return None rather than any button's
    // result.
    QCOMPARE(TMsgFrm::Ask(owner, QString(), QStringLiteral("Text"), 0, 1), ModalResult::None);
}

// Each row names a fault that the child run puts in front of the driver, and the text the driver
// must fail with; the child gives the driver a 300 ms wait.
void TestWindows::modalDriverFailsInsteadOfHanging_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("button that does not close")
        << QStringLiteral("no close") << QStringLiteral("still open after its answer; closed it");
    QTest::newRow("window nobody answers")
        << QStringLiteral("no answer") << QStringLiteral("opened with no answer queued; closed it");
    QTest::newRow("answer waiting for ever")
        << QStringLiteral("stuck") << QStringLiteral("still open 300 ms after its answer started");
    QTest::newRow("window that never opens")
        << QStringLiteral("never opens") << QStringLiteral("1 queued answer(s) found no modal window");
}

void TestWindows::modalDriverFailsInsteadOfHanging() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    // The variable is set only in the child's environment, and only to the fault of its own row.
    if (qEnvironmentVariable("NABRIX_MODAL_FAULT") == fault) {
        // This run is the child below: it drives a faulty window and must fail with the driver's message.
        ModalDriver driver(300);
        if (fault == QLatin1String("no close")) {
            // A callback that answers nothing leaves the window open after it returns.
            driver.WhenModal([](QDialog*) {});
        } else if (fault == QLatin1String("stuck")) {
            // Waiting up to a minute for the window to close outlasts the driver's 300 ms.
            driver.WhenModal(
                [](QDialog* dialog) { Q_UNUSED(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 60000)); });
        } else if (fault == QLatin1String("never opens")) {
            // Queued but never used, because this row asks no question.
            driver.WhenModal([](QDialog* dialog) { dialog->done(0); });
        }
        // The "no answer" row queues no callback, so its Ask opens a window with nothing to answer
        // it.
        if (fault != QLatin1String("never opens")) {
            TMsgFrm::Ask(nullptr, QString(), QStringLiteral("Text"), 0, 1);
        }
        return;
    }
    // The parent reruns just this function and row as a child process with the variable set,
    // merging both output channels so the driver's message and the test log can be read together.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NABRIX_MODAL_FAULT"), fault);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("modalDriverFailsInsteadOfHanging:") + QString::fromUtf8(QTest::currentDataTag())});
    // Thirty seconds bounds the wait, so a hanging driver fails here instead of stalling the run.
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAll());
    // Exit code 1 is a failed test; the output must carry the driver's message and no mention of a
    // timeout, so the failure came from the driver itself.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 1, qPrintable(output));
    QVERIFY2(output.contains(message), qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("timed out")), qPrintable(output));
}

void TestWindows::aboutShowsTheTenLinesCentredAndReadOnly() {
    TAbout_form about;
    auto* memo = about.findChild<QTextEdit*>(QStringLiteral("Memo1"));
    QVERIFY(memo != nullptr);

    const QStringList expected{
        QStringLiteral("Данная программа призвана помочь администратору "),
        QStringLiteral("организовать свой личный список забаненных игроков на "),
        QStringLiteral("серверах Counter-Strike, тем самым создавая базу данных "),
        QStringLiteral("игроков, для быстрого в ней  поиска, а так же  статистикой, "),
        QStringLiteral("просмотра активных и не активных банов. Всё это поможет в "),
        QStringLiteral("обнаружении уже забаненных игроков, которые меняют IP."),
        QStringLiteral("На данный момент программа находится в стадии разработки, и "),
        QStringLiteral("пожелания касательно ёё развития приветствуются. Также "),
        QStringLiteral("желательно сообщать о недоработках/неточностях, это поможет "),
        QStringLiteral("нам сделать программы еще лучше."),
    };
    // The plain text split at newlines must give exactly these ten lines, trailing blanks
    // included.
    QCOMPARE(memo->toPlainText().split(QLatin1Char('\n')), expected);
    QCOMPARE(memo->document()->blockCount(), 10);
    // Every block must be centred horizontally; vertical flags are masked off before comparing.
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }

    QVERIFY(memo->isReadOnly());
    about.show();
    memo->setFocus();
    // Typing, Backspace and Delete on the read-only memo must leave all ten lines as they were.
    QTest::keyClicks(memo, QStringLiteral("abc"));
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClick(memo, Qt::Key_Delete);
    QCOMPARE(memo->toPlainText().split(QLatin1Char('\n')), expected);
}

void TestWindows::aboutHasNoCloseBoxAndFixedSize() {
    QWidget owner;
    TAbout_form about(&owner);
    QCOMPARE(about.windowTitle(), QStringLiteral("О программе"));
    const Qt::WindowFlags flags = about.windowFlags();
    // CustomizeWindowHint with the close, system menu, minimize and maximize hints all off leaves
    // a title bar with no buttons.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes fix the window at 341 by 204.
    QCOMPARE(about.minimumSize(), QSize(341, 204));
    QCOMPARE(about.maximumSize(), QSize(341, 204));
    QCOMPARE(about.parentWidget(), &owner);
}

// Four ways to end the window, all expected to give Cancel, including a close request from the
// window manager, which the message window refuses.
void TestWindows::aboutCloseButtonEndsWithCancel_data() {
    QTest::addColumn<QString>("how");

    QTest::newRow("mouse") << QStringLiteral("mouse");
    QTest::newRow("Enter on the focused button") << QStringLiteral("enter");
    QTest::newRow("Space on the focused button") << QStringLiteral("space");
    QTest::newRow("window manager close") << QStringLiteral("close");
}

void TestWindows::aboutCloseButtonEndsWithCancel() {
    QFETCH(QString, how);

    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    TAbout_form about(&owner);
    ModalDriver driver;
    driver.WhenModal([&](QDialog* dialog) {
        QCOMPARE(dialog, &about);
        QPushButton* button = Button(dialog, "RzBitBtn1");
        QCOMPARE(button->text(), QStringLiteral("Закрыть"));
        // First in the tab order: the button holds the focus when the window opens.
        QCOMPARE(dialog->focusWidget(), button);
        if (how == QLatin1String("mouse")) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (how == QLatin1String("enter")) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
        } else if (how == QLatin1String("space")) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Space);
        } else {
            // Unlike the message window, this one accepts a close request.
            QVERIFY(dialog->close());
        }
    });
    // exec runs the window modally, and the callback queued above answers it.
    QCOMPARE(about.exec(), ModalResult::Cancel);
}

void TestWindows::aboutNamesTheDataFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("short") << QStringLiteral("/home/admin/.local/share/nabrix");
    // A folder wider than the window, to force shortening.
    QTest::newRow("longer than the window")
        << QStringLiteral("/home/admin/games/counter-strike/servers/public-1/administration/nabrix/bans/current");
}

// The window names the folder in use; a long one is shortened in the middle and given whole in the tooltip.
void TestWindows::aboutNamesTheDataFolder() {
    QFETCH(QString, folder);
    TAbout_form about(nullptr, folder);
    about.show();
    auto* label = about.findChild<QLabel*>(QStringLiteral("DataFolder"));
    QVERIFY(label != nullptr);
    QVERIFY(label->isVisible());
    QCOMPARE(label->toolTip(), folder);
    // The shown text, in the label's own font, fits the label's width.
    QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
    // The label lies wholly above the window's bottom edge.
    QVERIFY(label->geometry().bottom() < about.height());
    const QString shown = label->text();
    // Both rows keep their start up to the home folder and end with the folder's last segment, so
    // a long path is cut in the middle.
    QVERIFY2(shown.startsWith(QStringLiteral("Папка банов: /home/admin/")), qPrintable(shown));
    QVERIFY2(shown.endsWith(folder.section(QLatin1Char('/'), -1)), qPrintable(shown));
    // Any shown text other than the prefix plus the whole path must mark the cut with an ellipsis.
    if (shown != QStringLiteral("Папка банов: ") + folder) {
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    }
}

// The first text is too wide for a 90-pixel column and is expected to be cut; the short one fits.
void TestWindows::cutCellShowsItsWholeTextAsTooltip_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tooltip");
    QTest::newRow("a reason cut short") << QStringLiteral("AIM/WH/SPEEDHACK/CHEAT/ABUSE/BUG/OTHER") << true;
    QTest::newRow("a text shown whole") << QStringLiteral("AIM") << false;
}

void TestWindows::cutCellShowsItsWholeTextAsTooltip() {
    QFETCH(QString, text);
    QFETCH(bool, tooltip);
    QStandardItemModel model(1, 2);
    model.setItem(0, 0, new QStandardItem(text));
    model.setItem(0, 1, new QStandardItem(QStringLiteral("x")));
    QWidget window;
    window.resize(400, 200);
    // The tooltip behaviour checked below is expected to come from the list MakeRowList builds.
    QTableView* list = MakeRowList(&window, QStringLiteral("List"), &model);
    list->setGeometry(0, 0, 400, 200);
    list->setColumnWidth(0, 90);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Hides any tooltip left over from an earlier row and waits until it is gone, so the check
    // below sees only this row's tooltip.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QRect cell = list->visualRect(model.index(0, 0));
    // A tooltip request at the cell's centre, carrying its global position, is sent straight to
    // the viewport instead of waiting for the mouse to rest.
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(list->viewport(), &help);
    if (tooltip) {
        // QTRY_VERIFY polls, since the tooltip may appear only after the event has been handled.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), text);
    } else {
        QVERIFY(!QToolTip::isVisible());
    }
    QToolTip::hideText();
}

void TestWindows::aboutEscapeLeavesItOpen() {
    TAbout_form about;
    ModalDriver driver;
    driver.WhenModal([](QDialog* dialog) {
        // Escape goes both to the focused widget and to the dialog; neither may close the About
        // window, though a click on its button still does.
        QTest::keyClick(dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(Button(dialog, "RzBitBtn1"), Qt::LeftButton);
    });
    QCOMPARE(about.exec(), ModalResult::Cancel);
}

void TestWindows::aboutLinkOpensTheShippedManual() {
    UrlCatcher catcher;
    // Sends every file URL that the desktop services are asked to open to the catcher's open slot
    // instead of a real viewer.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // The guard removes the handler when the test returns, on failure as well, so later tests do
    // not route file links here.
    auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

    TAbout_form about;
    about.show();
    auto* link = about.findChild<QLabel*>(QStringLiteral("RzURLLabel1"));
    QVERIFY(link != nullptr);
    QVERIFY(!link->text().isEmpty());
    QVERIFY(link->font().underline());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);

    // A click beside the link opens nothing.
    QTest::mouseClick(about.findChild<QLabel*>(QStringLiteral("RzLabel1")), Qt::LeftButton);
    QVERIFY(catcher.urls.isEmpty());

    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.first();
    QVERIFY(url.isLocalFile());
    // The page must lie inside the temporary cache folder set up in initTestCase.
    QVERIFY2(url.toLocalFile().startsWith(m_home.path() + QLatin1Char('/')), qPrintable(url.toLocalFile()));
    QFile page(url.toLocalFile());
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(url.toLocalFile()));
    const QByteArray bytes = page.readAll();
    // The written file must equal ManualPageBytes byte for byte.
    QCOMPARE(bytes, ManualPageBytes());
    QVERIFY(bytes.startsWith("<!DOCTYPE html>"));
    QVERIFY(bytes.contains("<title>Nabrix"));

    // A second click writes the page again and opens it again.
    page.close();
    // Deleting the file first shows that the second click writes it again rather than reusing the
    // first copy.
    QVERIFY(QFile::remove(url.toLocalFile()));
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(catcher.urls.size(), 2);
    QVERIFY(QFile::exists(catcher.urls.at(1).toLocalFile()));
}

void TestWindows::aboutTextsFitTheirLabels_data() {
    QTest::addColumn<QString>("ownerSheet");

    // One row without a style sheet on the owner and one with the skin.
    QTest::newRow("plain owner") << QString();
    QTest::newRow("skinned owner") << QString::fromLatin1(kHostileSkin);
}

void TestWindows::aboutTextsFitTheirLabels() {
    QFETCH(QString, ownerSheet);

    QWidget owner;
    // A style sheet on the owner reaches the About window through its parent.
    owner.setStyleSheet(ownerSheet);
    TAbout_form about(&owner);
    about.show();
    // Every description line on one line of its own, all ten inside the box: nothing wrapped or cut off.
    auto* memo = about.findChild<QTextEdit*>(QStringLiteral("Memo1"));
    QVERIFY(memo != nullptr);
    // The memo's green text and, below, the red label are asserted in both rows, so the window's
    // colours do not follow the sheet's.
    QCOMPARE(memo->palette().color(QPalette::Text), QColor(Qt::green));
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        QVERIFY(block.layout() != nullptr);
        // One layout line per block means no description line wraps; the document's height must
        // also fit inside the viewport.
        QVERIFY2(block.layout()->lineCount() == 1, qPrintable(block.text()));
    }
    QVERIFY(memo->document()->documentLayout()->documentSize().height() <= memo->viewport()->height());

    for (const char* name : {"RzLabel1", "RzURLLabel1"}) {
        auto* label = about.findChild<QLabel*>(QLatin1String(name));
        QVERIFY(label != nullptr);
        QVERIFY(!label->text().isEmpty());
        // The text stays at 11 pixels rather than the sheet's 14 to 18.
        QCOMPARE(label->font().pixelSize(), 11);
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), name);
        // Two pixels of slack allow a label slightly shorter than its font's line height.
        QVERIFY2(label->fontMetrics().height() <= label->height() + 2, name);
    }
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("RzLabel1"))->palette().color(QPalette::WindowText),
             QColor(Qt::red));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("RzURLLabel1"))->palette().color(QPalette::WindowText),
             QColor(Qt::green));
    QCOMPARE(Button(&about, "RzBitBtn1")->font().pixelSize(), 11);
}

void TestWindows::messageKeepsItsLookUnderOwnersSkin() {
    QWidget owner;
    owner.setStyleSheet(QString::fromLatin1(kHostileSkin));
    owner.resize(640, 480);
    owner.show();
    // Button set 1, so the two buttons checked below are both shown.
    TMsgFrm form(&owner, QString(), QStringLiteral("Delete user: (Nick) \n from list?"), 0, 1);
    form.show();
    auto* label = form.findChild<QLabel*>(QStringLiteral("RzLabel1"));
    QCOMPARE(label->font().pixelSize(), 11);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::green));
    // The label, buttons and window keep the design sizes of 193 by 57, 75 by 25 and 306 by 163,
    // even though the sheet sets larger fonts and button padding.
    QCOMPARE(label->size(), QSize(193, 57));
    for (const char* name : {"RzBitBtn1", "RzBitBtn2"}) {
        QPushButton* button = Button(&form, name);
        QCOMPARE(button->font().pixelSize(), 11);
        QCOMPARE(button->size(), QSize(75, 25));
        QCOMPARE(button->palette().color(QPalette::ButtonText), QColor(Qt::green));
    }
    QCOMPARE(form.size(), QSize(306, 163));
}

// QTEST_MAIN builds the application object and runs the private slots of TestWindows as tests.
QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
