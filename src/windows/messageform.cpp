#include "messageform.h"

#include "designfont.h"
#include "messagebuttons.h"
#include "modalresult.h"
#include "placement.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <functional>

namespace {

constexpr int kGlyphSize = 64;
// The design's window and text area; a longer text makes both taller.
constexpr int kWidth = 306;
constexpr int kHeight = 163;
constexpr int kPanelHeight = 122;
constexpr int kTextLeft = 104;
constexpr int kTextTop = 52;
constexpr int kTextWidth = 193;
constexpr int kTextHeight = 57;

QQueue<int>& NextAnswers() {
    static QQueue<int> answers;
    return answers;
}

TMsgFrm::Question& LastQuestion() {
    static TMsgFrm::Question question;
    return question;
}

// A round badge with a soft rim and a gloss, the mark drawn on top by the caller.
QPixmap DrawBadge(qreal dpr, const QColor& light, const QColor& dark, const std::function<void(QPainter&)>& mark) {
    QPixmap pixmap(qRound(kGlyphSize * dpr), qRound(kGlyphSize * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF badge(3.0, 3.0, 58.0, 58.0);
    QRadialGradient fill(QPointF(26.0, 22.0), 40.0);
    fill.setColorAt(0.0, light);
    fill.setColorAt(1.0, dark);
    painter.setPen(QPen(dark.darker(160), 2.0));
    painter.setBrush(fill);
    painter.drawEllipse(badge);

    QLinearGradient gloss(QPointF(0.0, 6.0), QPointF(0.0, 30.0));
    gloss.setColorAt(0.0, QColor(255, 255, 255, 150));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gloss);
    painter.drawEllipse(QRectF(12.0, 6.0, 40.0, 22.0));

    mark(painter);
    return pixmap;
}

QPixmap DrawWarningGlyph(qreal dpr) {
    return DrawBadge(dpr, QColor(255, 240, 120), QColor(230, 170, 0), [](QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        QPainterPath bar;
        bar.moveTo(27.0, 14.0);
        bar.lineTo(37.0, 14.0);
        bar.lineTo(34.5, 40.0);
        bar.lineTo(29.5, 40.0);
        bar.closeSubpath();
        painter.drawPath(bar);
        painter.drawEllipse(QPointF(32.0, 48.0), 4.5, 4.5);
    });
}

QPixmap DrawErrorGlyph(qreal dpr) {
    return DrawBadge(dpr, QColor(255, 110, 100), QColor(190, 0, 0), [](QPainter& painter) {
        painter.setPen(QPen(Qt::white, 8.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(21.0, 21.0), QPointF(43.0, 43.0));
        painter.drawLine(QPointF(43.0, 21.0), QPointF(21.0, 43.0));
    });
}

// The warning and the error glyph share one place; the icon of a question shows one of them.
QLabel* MakeGlyph(QWidget* parent, const QString& name, const QPixmap& glyph) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(26, 28, 65, 65);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(glyph);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, int left) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(left, 8, 75, 25);
    // No button takes the focus and none is a default, so the keyboard cannot answer the window.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->hide();
    return button;
}

} // namespace

TMsgFrm::TMsgFrm(QWidget* owner, const QString& caption, const QString& text, quint8 icon, int buttons,
                 std::unique_ptr<StepTimer> fadeTimer)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint),
      m_fadeTimer(fadeTimer != nullptr ? std::move(fadeTimer) : std::make_unique<PreciseStepTimer>()) {
    setObjectName(QStringLiteral("MsgFrm"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_StyledBackground);
    // Fonts and colours are named for every control: the owner's skin would otherwise reach in.
    setStyleSheet(
        QStringLiteral("TMsgFrm { background: black; }"
                       "TMsgFrm QWidget { font-family: ") +
        QLatin1String(DesignFontFamilies) +
        QStringLiteral("; font-size: 11px; }"
                       "#RzPanel1 { background: black; border: 1px solid rgb(96, 96, 96); margin: 0px; padding: 0px; }"
                       "#RzLabel1 { color: lime; background: transparent; border: none; margin: 0px; padding: 0px; }"
                       "#RzLabel1Area, #RzLabel1Area > QWidget { background: transparent; border: none; }"
                       "#AdvGlowWrn, #AdvGlowErr { background: transparent; border: none; margin: 0px; padding: 0px; }"
                       "#AdvPanel1 { background: black; border: none; margin: 0px; padding: 0px; }"
                       "#AdvPanel1 QPushButton { color: lime; background: black; border: 1px solid rgb(0, 60, 116);"
                       " border-radius: 3px; padding: 0px; min-width: 0px; min-height: 0px;"
                       " font-family: ") +
        QLatin1String(ButtonFontFamilies) +
        QStringLiteral("; font-size: 11px; }"
                       "#AdvPanel1 QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       " stop:0 rgb(92, 150, 220), stop:1 rgb(0, 60, 116)); border-color: rgb(120, 180, 240); }"
                       "#AdvPanel1 QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       " stop:0 rgb(0, 40, 90), stop:1 rgb(30, 90, 170)); }"));

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("RzPanel1"));
    m_panel->setGeometry(0, 0, kWidth, kPanelHeight);

    m_textArea = new QScrollArea(m_panel);
    m_textArea->setObjectName(QStringLiteral("RzLabel1Area"));
    m_textArea->setFrameShape(QFrame::NoFrame);
    m_textArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textArea->setGeometry(kTextLeft, kTextTop, kTextWidth, kTextHeight);
    m_textArea->setFocusPolicy(Qt::NoFocus);
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("RzLabel1"));
    // A nickname is free text: never read it as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setWordWrap(true);
    m_textArea->setWidget(m_text);

    const qreal dpr = qApp->devicePixelRatio();
    m_warningGlyph = MakeGlyph(this, QStringLiteral("AdvGlowWrn"), DrawWarningGlyph(dpr));
    m_errorGlyph = MakeGlyph(this, QStringLiteral("AdvGlowErr"), DrawErrorGlyph(dpr));

    m_buttonStrip = new QFrame(this);
    m_buttonStrip->setObjectName(QStringLiteral("AdvPanel1"));
    m_buttonStrip->setGeometry(0, kPanelHeight, kWidth, kHeight - kPanelHeight);

    m_pairSecond = MakeButton(m_buttonStrip, QStringLiteral("RzBitBtn2"), 221);
    m_pairFirst = MakeButton(m_buttonStrip, QStringLiteral("RzBitBtn1"), 141);
    m_single = MakeButton(m_buttonStrip, QStringLiteral("RzBitBtn3"), 117);

    m_warningGlyph->hide();
    m_errorGlyph->hide();

    setWindowTitle(caption);
    m_text->ensurePolished();
    // Room for a scroll bar is kept, in case the text turns out taller than the screen.
    const QFontMetrics metrics = m_text->fontMetrics();
    const int lineWidth = kTextWidth - m_textArea->verticalScrollBar()->sizeHint().width();
    m_text->setText(WrappableMessageText(text, [&metrics, lineWidth](QStringView run) {
        return metrics.horizontalAdvance(run.toString()) <= lineWidth;
    }));
    LayOutText();

    if (icon == IconError) {
        m_errorGlyph->show();
    } else {
        m_warningGlyph->show();
    }

    const QList<MessageButton> set = MessageButtonsFor(buttons);
    const QList<QPushButton*> shown =
        set.size() == 1 ? QList<QPushButton*>{m_single} : QList<QPushButton*>{m_pairFirst, m_pairSecond};
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QPushButton* button = shown.at(i);
        const int result = set.at(i).result;
        button->setText(set.at(i).text);
        button->show();
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    }

    FormCreate();
}

TMsgFrm::~TMsgFrm() = default;

void TMsgFrm::FormCreate() {
    // Transparent until shown; the fade starts with the showing, so none of its steps passes unseen.
    m_opacity = 0;
    SetAlpha(FadeAlpha(m_opacity));
}

void TMsgFrm::LayOutText() {
    m_text->ensurePolished();
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen != nullptr ? screen->availableGeometry().height() : kHeight;
    const int spare = std::max(0, screenHeight - kHeight);
    int textHeight = std::max(kTextHeight, m_text->heightForWidth(kTextWidth));
    int width = kTextWidth;
    if (textHeight - kTextHeight > spare) {
        // Taller than the screen: the window stops growing and the text scrolls beside its bar.
        width = kTextWidth - m_textArea->verticalScrollBar()->sizeHint().width();
        textHeight = m_text->heightForWidth(width);
    }
    const int extra = std::min(textHeight - kTextHeight, spare);
    m_text->resize(width, std::max(textHeight, kTextHeight + extra));
    m_textArea->setVerticalScrollBarPolicy(textHeight > kTextHeight + extra ? Qt::ScrollBarAlwaysOn
                                                                            : Qt::ScrollBarAlwaysOff);
    m_textArea->setGeometry(kTextLeft, kTextTop, kTextWidth, kTextHeight + extra);
    m_panel->setGeometry(0, 0, kWidth, kPanelHeight + extra);
    m_buttonStrip->setGeometry(0, kPanelHeight + extra, kWidth, kHeight - kPanelHeight);
    setFixedSize(kWidth, kHeight + extra);
}

void TMsgFrm::Timer1Timer() {
    if (m_opacity >= 100) {
        m_fadeTimer->Stop();
        return;
    }
    m_opacity += 10;
    SetAlpha(FadeAlpha(m_opacity));
}

void TMsgFrm::SetAlpha(int alpha) {
    m_alpha = alpha;
    // Wayland leaves a window's opacity to the compositor: there the window simply shows opaque.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        setWindowOpacity(qreal(alpha) / 255.0);
        // The X connection sends a property change with the next drawing, which may be a second away: drawing the
        // window now sends each step as it is made.
        if (isVisible()) {
            repaint();
        }
    }
}

int TMsgFrm::Ask(QWidget* owner, const QString& caption, const QString& text, quint8 icon, int buttons) {
    LastQuestion() = Question{caption, text, icon, buttons};
    if (!NextAnswers().isEmpty()) {
        return NextAnswers().dequeue();
    }
    // The owner may be destroyed while the window runs; it then takes the window with it.
    QPointer<TMsgFrm> form = new TMsgFrm(owner, caption, text, icon, buttons);
    const int result = form->exec();
    if (form.isNull()) {
        return ModalResult::None;
    }
    delete form.data();
    return result;
}

void TMsgFrm::setNextAnswer(int result) {
    NextAnswers().enqueue(result);
}

void TMsgFrm::clearNextAnswers() {
    NextAnswers().clear();
}

TMsgFrm::Question TMsgFrm::lastQuestion() {
    return LastQuestion();
}

void TMsgFrm::reject() {}

void TMsgFrm::setVisible(bool visible) {
    const bool showing = visible && !isVisible();
    if (showing) {
        // Answered with the mouse only, so the window must never sit beyond the screen's edge.
        CentreOverOwner(this);
    }
    QDialog::setVisible(visible);
    if (showing && m_opacity < 100) {
        m_fadeTimer->Start(FadeStepMs, [this] { Timer1Timer(); });
    }
}

void TMsgFrm::keyPressEvent(QKeyEvent* event) {
    // Answered with the mouse only: no key (Enter, Escape) reaches the dialog's default handling.
    event->accept();
}

void ShowErrorBox(QWidget* owner, const QString& message) {
    TMsgFrm::Ask(owner, NoticeCaption, message, TMsgFrm::IconError, TMsgFrm::ButtonsOk);
}
