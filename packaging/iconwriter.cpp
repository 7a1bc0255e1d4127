// Writes the program's icon as PNG files for the desktop: FOLDER/<N>x<N>/apps/nabrix.png for each size N
// given, from the same drawing the window uses, so the menu entry and the window show one picture.

#include "mainwindow/statusicons.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "iconwriter: %s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        return Fail(QStringLiteral("usage: iconwriter FOLDER SIZE..."));
    }
    const QDir folder(arguments.at(1));
    const QIcon icon = ApplicationIcon();
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        bool ok = false;
        const int size = arguments.at(i).toInt(&ok);
        if (!ok || size <= 0) {
            return Fail(QStringLiteral("not a size: ") + arguments.at(i));
        }
        // QIcon never enlarges a pixmap: a size the drawing does not provide comes back smaller, and a
        // blurred or undersized file would be worse than a build that stops here.
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        if (image.size() != QSize(size, size)) {
            return Fail(QStringLiteral("the application icon has no %1 x %1 picture").arg(size));
        }
        const QString subfolder = QStringLiteral("%1x%1/apps").arg(size);
        if (!folder.mkpath(subfolder)) {
            return Fail(QStringLiteral("cannot create ") + folder.filePath(subfolder));
        }
        const QString path = folder.filePath(subfolder + QStringLiteral("/nabrix.png"));
        if (!image.save(path, "PNG")) {
            return Fail(QStringLiteral("cannot write ") + path);
        }
    }
    return 0;
}
