#include "statuspane.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

constexpr int BlinkMs = 1000;

} // namespace

StatusPane::StatusPane(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    m_blinkTimer.setInterval(BlinkMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, &StatusPane::Blink);
}

void StatusPane::setText(const QString& text) {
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
    m_lit = true;
    if (blinking) {
        m_blinkTimer.start();
    } else {
        m_blinkTimer.stop();
    }
    update();
}

void StatusPane::Blink() {
    m_lit = !m_lit;
    update();
}

int StatusPane::ContentWidth() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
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
    const int height = std::max(fontMetrics().height(), 16) + 2;
    return {std::max(m_minimumWidth, ContentWidth()), height};
}

QSize StatusPane::minimumSizeHint() const {
    return sizeHint();
}

void StatusPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (m_blinking && !m_lit) {
        return;
    }
    QRect area = contentsRect().adjusted(Padding, 0, -Padding, 0);
    if (!m_pixmap.isNull()) {
        const QSize size = m_pixmap.deviceIndependentSize().toSize();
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
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click) {
        emit clicked();
    }
}
