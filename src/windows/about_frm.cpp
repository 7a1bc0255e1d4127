#include "about_frm.h"

#include "designfont.h"
#include "manualpage.h"
#include "modalresult.h"

#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>

namespace {

QFont PixelFont(const QString& family, int pixelSize) {
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

// The window's fonts are missing from most desktops and a stand-in may be wider or taller: it is narrowed,
// then made smaller, until every line fits its box unwrapped, as the window was laid out.
QFont FitFont(QFont font, const QStringList& lines, const QSize& box) {
    for (int pixelSize = font.pixelSize(); pixelSize >= 8; --pixelSize) {
        font.setPixelSize(pixelSize);
        for (int stretch = 100; stretch >= 70; --stretch) {
            font.setStretch(stretch);
            const QFontMetrics metrics(font);
            if (metrics.lineSpacing() * lines.size() > box.height()) {
                break;
            }
            int widest = 0;
            for (const QString& line : lines) {
                widest = qMax(widest, metrics.horizontalAdvance(line));
            }
            if (widest <= box.width()) {
                return font;
            }
        }
    }
    return font;
}

} // namespace

TAbout_form::TAbout_form(QWidget* owner, const QString& dataDir)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("About_form"));
    setWindowTitle(QStringLiteral("О программе"));
    // The design's window with one line below it for the data folder.
    setFixedSize(341, 204);
    setAttribute(Qt::WA_StyledBackground);
    // Fonts and colours are named for every control: the owner's skin would otherwise reach in.
    setStyleSheet(
        QStringLiteral("TAbout_form { background: black; }"
                       "TAbout_form QWidget { font-family: ") +
        QLatin1String(DesignFontFamilies) +
        QStringLiteral("; font-size: 11px; }"
                       "#Memo1 { background: black; color: lime; border: none; padding: 0px; margin: 0px;"
                       " selection-background-color: rgb(0, 96, 0); selection-color: lime; }"
                       "#RzLabel1 { color: red; background: transparent; border: none; padding: 0px; }"
                       "#DataFolder { color: silver; background: transparent; border: none; padding: 0px; }"
                       "#RzURLLabel1 { color: lime; background: transparent; border: none; padding: 0px;"
                       " text-decoration: underline; }"
                       "#RzBitBtn1 { color: lime; background: black; border: 1px solid rgb(0, 60, 116); padding: 0px;"
                       " min-width: 0px; min-height: 0px; }"
                       "#RzBitBtn1:hover { background: rgb(0, 60, 116); border-color: rgb(90, 150, 220); }"
                       "#RzBitBtn1:pressed { background: rgb(0, 40, 80); }"
                       "#RzBitBtn1:focus { border-color: rgb(60, 130, 210); }"));

    m_description = new QTextEdit(this);
    m_description->setObjectName(QStringLiteral("Memo1"));
    m_description->setGeometry(1, 0, 337, 134);
    m_description->setFrameShape(QFrame::NoFrame);
    m_description->setAcceptRichText(false);
    m_description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_description->document()->setDocumentMargin(0);
    m_description->setPlainText(DescriptionLines().join(QLatin1Char('\n')));
    QTextCursor everything(m_description->document());
    everything.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    everything.mergeBlockFormat(centred);
    // The text's own font, so it stays fitted whatever font the widget is given later. The width keeps
    // room for the text cursor at a line's end.
    QTextCharFormat fitted;
    fitted.setFont(FitFont(PixelFont(QStringLiteral("MS Sans Serif"), 11), DescriptionLines(),
                           m_description->size() - QSize(3, 0)));
    everything.mergeCharFormat(fitted);
    m_description->setReadOnly(true);

    m_credits = new QLabel(QStringLiteral("Автор: команда Nabrix. Поддержка: её тестеры"), this);
    m_credits->setObjectName(QStringLiteral("RzLabel1"));
    m_credits->setGeometry(27, 140, 297, 13);
    m_credits->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_link = new QLabel(QStringLiteral("Руководство"), this);
    m_link->setObjectName(QStringLiteral("RzURLLabel1"));
    m_link->setGeometry(221, 165, 117, 13);
    m_link->setToolTip(QStringLiteral("Открыть руководство пользователя"));
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->installEventFilter(this);

    // Where the bans are is the first thing asked when they seem lost; a long path is shortened in its middle and
    // shown whole in the tooltip.
    m_dataDir = new QLabel(this);
    m_dataDir->setObjectName(QStringLiteral("DataFolder"));
    m_dataDir->setGeometry(4, 188, 333, 14);
    m_dataDir->setTextFormat(Qt::PlainText);
    m_dataDir->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QString folderText = QStringLiteral("Папка банов: ") + QDir::toNativeSeparators(dataDir);
    m_dataDir->ensurePolished();
    m_dataDir->setText(m_dataDir->fontMetrics().elidedText(folderText, Qt::ElideMiddle, m_dataDir->width()));
    m_dataDir->setToolTip(QDir::toNativeSeparators(dataDir));

    m_close = new QPushButton(QStringLiteral("Закрыть"), this);
    m_close->setObjectName(QStringLiteral("RzBitBtn1"));
    m_close->setGeometry(129, 159, 75, 25);
    connect(m_close, &QPushButton::clicked, this, &TAbout_form::RzBitBtn1Click);

    setTabOrder(m_close, m_description);
    m_close->setFocus();
    move(437, 402);
}

TAbout_form::~TAbout_form() = default;

QStringList TAbout_form::DescriptionLines() {
    return {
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
}

void TAbout_form::reject() {
    done(ModalResult::Cancel);
}

void TAbout_form::setVisible(bool visible) {
    if (visible && !isVisible()) {
        // The window opens at its own place, but never beyond the edge of the screen it is on.
        QScreen* screen = QGuiApplication::screenAt(pos());
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen != nullptr) {
            const QRect area = screen->availableGeometry();
            const QSize size = frameGeometry().size();
            move(qBound(area.left(), x(), qMax(area.left(), area.right() - size.width() + 1)),
                 qBound(area.top(), y(), qMax(area.top(), area.bottom() - size.height() + 1)));
        }
    }
    QDialog::setVisible(visible);
}

bool TAbout_form::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_link && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        m_link->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        RzURLLabel1Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAbout_form::keyPressEvent(QKeyEvent* event) {
    // The window has no cancel button: Escape leaves it open, as it always has.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TAbout_form::RzBitBtn1Click() {
    done(ModalResult::Cancel);
}

void TAbout_form::RzURLLabel1Click() {
    // A failure to open the manual is not reported, as with any link the desktop cannot open.
    const QString page = WriteManualPage();
    if (!page.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(page));
    }
}
