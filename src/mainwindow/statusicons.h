#pragma once

#include "data/bantime.h"

#include <QIcon>
#include <QList>
#include <QPixmap>

// The four 16 x 16 pictures of the list and the status bar, drawn by the program itself:
// 0 green check mark, 1 red cross, 2 yellow bell, 3 yellow warning triangle.
const QList<QPixmap>& StatusImages();
int StatusImageIndex(BanStatus status);
QPixmap StatusPixmap(BanStatus status);
// The picture of a list row: on a selected row it sits on a dark tile, so it shows on every skin's selection
// colour (the Terminal skin selects in the check mark's own green).
QIcon StatusIcon(BanStatus status);

// The window's small icon (a red circle with a white hand) and the program's icon (a red stop sign with a
// white raised hand).
QIcon WindowIcon();
QIcon ApplicationIcon();
