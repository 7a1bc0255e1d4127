/*
 * Draws the program's status pictures and icons with QPainter at run time. Painted supplies a
 * transparent antialiased pixmap that each drawing lambda paints in logical units. The four
 * 16-unit status pictures are drawn once at the application's pixel ratio and cached.
 * StatusImageIndex maps a BanStatus to one of them, and StatusIcon adds a darker selected variant
 * of each. The window and program icons scale a 48-unit design to several pixel sizes.
 */
#include "statusicons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <initializer_list>

namespace {

constexpr int ImageSize = 16;

// A transparent picture of size x size at the device pixel ratio, painted by `draw`.
template <typename Draw>
QPixmap Painted(int size, qreal ratio, Draw draw) {
    // The pixel size rounds up, so 16 at ratio 1.25 gives 20 x 20 pixels; with the ratio set,
    // drawing still uses 16-unit coordinates.
    QPixmap pixmap(int(std::ceil(size * ratio)), int(std::ceil(size * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    return pixmap;
}

// Lines through each list of points, drawn thick in `fill` over a darker outline.
QPixmap Strokes(qreal ratio, std::initializer_list<std::initializer_list<QPointF>> lines, const QColor& outline,
                const QColor& fill) {
    return Painted(ImageSize, ratio, [&](QPainter& painter) {
        QPainterPath path;
        for (const std::initializer_list<QPointF>& line : lines) {
            // Each inner list starts its own subpath, so the cross's two strokes are not joined; a
            // list must hold at least one point.
            path.moveTo(*line.begin());
            for (const QPointF* point = line.begin() + 1; point != line.end(); ++point) {
                path.lineTo(*point);
            }
        }
        constexpr qreal width = 2.5;
        // The outline pen is 1.5 wider than the fill (4 against 2.5), leaving a 0.75 dark rim on
        // each side once the fill is drawn over it.
        painter.setPen(QPen(outline, width + 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        painter.setPen(QPen(fill, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    });
}

QPixmap CheckMark(qreal ratio) {
    return Strokes(ratio, {{{3, 8.5}, {6.5, 12}, {13, 3.5}}}, QColor(0, 90, 0), QColor(40, 220, 40));
}

QPixmap Cross(qreal ratio) {
    return Strokes(ratio, {{{4, 4}, {12, 12}}, {{12, 4}, {4, 12}}}, QColor(110, 0, 0), QColor(235, 30, 30));
}

QPixmap Bell(qreal ratio) {
    return Painted(ImageSize, ratio, [](QPainter& painter) {
        QPainterPath bell;
        bell.moveTo(2.5, 12.5);
        bell.cubicTo(4.5, 11, 4, 8, 4.5, 6);
        bell.cubicTo(5, 3, 11, 3, 11.5, 6);
        bell.cubicTo(12, 8, 11.5, 11, 13.5, 12.5);
        bell.closeSubpath();
        painter.setPen(QPen(QColor(120, 90, 0), 1));
        painter.setBrush(QColor(250, 215, 30));
        painter.drawPath(bell);
        // The clapper below the rim and the knob on top share the bell's pen and brush.
        painter.drawEllipse(QRectF(6.5, 12, 3, 3));
        painter.drawEllipse(QRectF(7, 1, 2, 2));
    });
}

QPixmap Warning(qreal ratio) {
    return Painted(ImageSize, ratio, [](QPainter& painter) {
        painter.setPen(QPen(QColor(120, 90, 0), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(250, 215, 30));
        painter.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 14.5), QPointF(1, 14.5)}));
        // A flat cap makes the exclamation bar end exactly at 5.5 and 10, clear of the dot that
        // starts at 11.3.
        painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(8, 5.5), QPointF(8, 10));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(7, 11.3, 2, 2));
    });
}

// A white raised hand, drawn in a 48 x 48 box.
void Hand(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(15, 21, 18, 17), 5, 5);
    const qreal fingers[4][2] = {{15.5, 12}, {20, 9}, {24.5, 10}, {29, 14}};
    for (const auto& finger : fingers) {
        painter.drawRoundedRect(QRectF(finger[0], finger[1], 4, 16), 2, 2);
    }
    painter.save();
    // The thumb is drawn in a frame turned -40 degrees about (17, 30), so it leans out from the
    // palm's lower left.
    painter.translate(17, 30);
    painter.rotate(-40);
    painter.drawRoundedRect(QRectF(-12, -2, 12, 4.5), 2, 2);
    painter.restore();
}

QPixmap Icon(int size, bool octagon) {
    return Painted(size, 1, [size, octagon](QPainter& painter) {
        // Scales the 48-unit design to the pixel size, for example 0.5 for a 24-pixel icon; the
        // ratio is 1, so size is in device pixels.
        painter.scale(size / 48.0, size / 48.0);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(QColor(205, 20, 20));
        if (octagon) {
            QPolygonF shape;
            for (int i = 0; i < 8; ++i) {
                // Vertices start at 22.5 degrees and step by 45, which puts flat edges at the top,
                // bottom and sides, as on a stop sign.
                const qreal angle = (22.5 + 45 * i) * M_PI / 180;
                shape << QPointF(24 + 22.5 * std::cos(angle), 24 + 22.5 * std::sin(angle));
            }
            painter.drawPolygon(shape);
        } else {
            painter.drawEllipse(QRectF(1.5, 1.5, 45, 45));
        }
        Hand(painter);
    });
}

} // namespace

const QList<QPixmap>& StatusImages() {
    // Kept until the process ends: pixmaps must not outlive the application object in a static destructor.
    static const QList<QPixmap>* const images = [] {
        // The ratio is read once, at the first call; without an application object the pictures
        // are drawn at ratio 1.
        const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
        return new QList<QPixmap>{CheckMark(ratio), Cross(ratio), Bell(ratio), Warning(ratio)};
    }();
    return *images;
}

int StatusImageIndex(BanStatus status) {
    switch (status) {
    case BanStatus::Running:
        return 0;
    case BanStatus::RunOut:
        return 1;
    case BanStatus::LastHour:
        return 3;
    }
    // A status value that none of the cases matches gets the cross.
    return 1;
}

QPixmap StatusPixmap(BanStatus status) {
    return StatusImages().at(StatusImageIndex(status));
}

QIcon StatusIcon(BanStatus status) {
    static const QList<QIcon>* const icons = [] {
        auto* list = new QList<QIcon>;
        for (const QPixmap& image : StatusImages()) {
            const qreal ratio = image.devicePixelRatio();
            QIcon icon(image);
            // The selected variant paints the same picture over a nearly opaque dark rounded tile
            // of the same size and ratio.
            icon.addPixmap(Painted(ImageSize, ratio,
                                   [&image](QPainter& painter) {
                                       painter.setPen(Qt::NoPen);
                                       painter.setBrush(QColor(0, 0, 0, 220));
                                       painter.drawRoundedRect(QRectF(0.5, 0.5, ImageSize - 1, ImageSize - 1), 3, 3);
                                       painter.drawPixmap(0, 0, image);
                                   }),
                           QIcon::Selected);
            list->append(icon);
        }
        return list;
    }();
    return icons->at(StatusImageIndex(status));
}

QIcon WindowIcon() {
    QIcon icon;
    // QIcon chooses among these added sizes for each size it is asked for.
    for (const int size : {12, 16, 24, 32, 48}) {
        icon.addPixmap(Icon(size, false));
    }
    return icon;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        icon.addPixmap(Icon(size, true));
    }
    return icon;
}
