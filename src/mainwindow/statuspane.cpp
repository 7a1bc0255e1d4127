/*
 * Implements the status bar pane, which lays out an optional picture, label and text from left to
 * right and emits clicked on a left-button press and release inside it. Blinking goes through
 * BlinkClock, a process-wide object holding one StepTimer and the set of blinking panes. Each tick
 * flips a shared lit flag and repaints every member, and paintEvent hides the content while the
 * flag is off.
 */
#include "statuspane.h"

#include "windows/steptimer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <memory>

namespace {

constexpr int BlinkMs = 1000;

// The one clock of every blinking pane. It runs while a pane blinks; a pane that starts blinking joins the
// phase the others are in.
class BlinkClock final {
public:
    static BlinkClock& Instance() {
        static BlinkClock clock;
        return clock;
    }

    bool lit() const { return m_lit; }

    void Join(StatusPane* pane) {
        m_panes.insert(pane);
        // Only the first pane to join starts the timer, lit; a later one takes the running phase.
        // The set makes joining twice harmless.
        if (!m_timer->IsActive()) {
            m_lit = true;
            m_timer->Start(BlinkMs, [this] { Toggle(); });
        }
    }

    void Leave(StatusPane* pane) {
        m_panes.remove(pane);
        if (m_panes.isEmpty()) {
            // With no pane left the timer stops and the flag resets, so the next blink begins lit.
            m_timer->Stop();
            m_lit = true;
        }
    }

    void Use(std::unique_ptr<StepTimer> timer) {
        const bool running = m_timer->IsActive();
        m_timer->Stop();
        m_timer = std::move(timer);
        // The replacement starts only if the old timer was running, so panes already blinking keep
        // blinking.
        if (running) {
            m_timer->Start(BlinkMs, [this] { Toggle(); });
        }
    }

private:
    void Toggle() {
        m_lit = !m_lit;
        for (StatusPane* pane : std::as_const(m_panes)) {
            pane->update();
        }
    }

    std::unique_ptr<StepTimer> m_timer = std::make_unique<PreciseStepTimer>();
    QSet<StatusPane*> m_panes;
    bool m_lit = true;
};

} // namespace

StatusPane::StatusPane(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
}

StatusPane::~StatusPane() {
    // Removing this pane from the clock's set means a tick never repaints a destroyed pane.
    BlinkClock::Instance().Leave(this);
}

void StatusPane::UseBlinkTimer(std::unique_ptr<StepTimer> timer) {
    BlinkClock::Instance().Use(std::move(timer));
}

void StatusPane::setText(const QString& text) {
    // An unchanged text skips the relayout and the repaint.
    if (text == m_text) {
        return;
    }
    m_text = text;
    updateGeometry();
    update();
}

void StatusPane::setLabel(const QString& label) {
    m_label = label;
    updateGeometry();
    update();
}

void StatusPane::setPixmap(const QPixmap& pixmap) {
    m_pixmap = pixmap;
    updateGeometry();
    update();
}

void StatusPane::setMinimumPaneWidth(int width) {
    m_minimumWidth = width;
    updateGeometry();
}

void StatusPane::setLabelColor(const QColor& color) {
    m_labelColor = color;
    update();
}

void StatusPane::setBlinking(bool blinking) {
    m_blinking = blinking;
    if (blinking) {
        BlinkClock::Instance().Join(this);
    } else {
        BlinkClock::Instance().Leave(this);
    }
    update();
}

bool StatusPane::isLit() const {
    return !m_blinking || BlinkClock::Instance().lit();
}

int StatusPane::ContentWidth() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    // For example, no margins, a 16-unit picture and a 30-pixel label give 8 + 20 + 34 = 62, plus
    // the text's width.
    int width = margins.left() + margins.right() + 2 * Padding;
    if (!m_pixmap.isNull()) {
        width += int(m_pixmap.deviceIndependentSize().width()) + Gap;
    }
    if (!m_label.isEmpty()) {
        width += metrics.horizontalAdvance(m_label) + Gap;
    }
    return width + metrics.horizontalAdvance(m_text);
}

QSize StatusPane::sizeHint() const {
    // The height is at least 16 so the status picture fits, plus 2; a 13-pixel font gives 18.
    const int height = std::max(fontMetrics().height(), 16) + 2;
    return {std::max(m_minimumWidth, ContentWidth()), height};
}

QSize StatusPane::minimumSizeHint() const {
    // Equal to the size hint, so a layout never squeezes the content.
    return sizeHint();
}

void StatusPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The styled background is drawn in both halves of a blink; only the content disappears.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!isLit()) {
        return;
    }
    QRect area = contentsRect().adjusted(Padding, 0, -Padding, 0);
    if (!m_pixmap.isNull()) {
        const QSize size = m_pixmap.deviceIndependentSize().toSize();
        // Centres the picture: an 18-high area and a 16-high picture put it 1 pixel below the top.
        painter.drawPixmap(area.left(), area.top() + (area.height() - size.height()) / 2, m_pixmap);
        area.setLeft(area.left() + size.width() + Gap);
    }
    if (!m_label.isEmpty()) {
        painter.setPen(m_labelColor);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, m_label);
        area.setLeft(area.left() + fontMetrics().horizontalAdvance(m_label) + Gap);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

void StatusPane::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void StatusPane::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs both press and release from the left button, with the release inside the pane.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click) {
        emit clicked();
    }
}
