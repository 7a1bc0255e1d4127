/*
 * Moves a window that is not yet shown so that its frame is centred on its owner's top-level
 * window, or on the screen's available area when it has no owner, and then keeps it inside that
 * area. A framed window that has no frame yet borrows its owner's frame margins.
 */
#include "placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void CentreOverOwner(QWidget* window) {
    const QWidget* owner = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    QRect place = window->frameGeometry();
    // Frame and inside geometry stay equal until a frame is known; a frameless window is left as
    // it is.
    if (owner != nullptr && !window->windowFlags().testFlag(Qt::FramelessWindowHint) && place == window->geometry()) {
        // Not shown yet, so its frame is not known: take the owner's, drawn by the same window manager.
        const QRect ownerFrame = owner->frameGeometry();
        const QRect ownerInside = owner->geometry();
        place.adjust(ownerFrame.left() - ownerInside.left(), ownerFrame.top() - ownerInside.top(),
                     ownerFrame.right() - ownerInside.right(), ownerFrame.bottom() - ownerInside.bottom());
    }
    if (owner != nullptr) {
        place.moveCenter(owner->frameGeometry().center());
    } else if (screen != nullptr) {
        place.moveCenter(screen->availableGeometry().center());
    }
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // The upper bound never drops below the area's left edge, so a window wider than the area
        // stays at that edge.
        place.moveLeft(qBound(area.left(), place.left(), qMax(area.left(), area.right() - place.width() + 1)));
        place.moveTop(qBound(area.top(), place.top(), qMax(area.top(), area.bottom() - place.height() + 1)));
    }
    window->move(place.topLeft());
}
