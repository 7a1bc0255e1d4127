#pragma once

#include <QByteArray>
#include <QString>

// The user's manual ships inside the program. This writes it out as a local HTML file a browser can
// open and returns the file's path, or an empty text when no copy could be written.
QString WriteManualPage();

// The manual's HTML as shipped.
QByteArray ManualPageBytes();
