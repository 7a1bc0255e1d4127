#include "data/banstore.h"
#include "data/clock.h"
#include "mainwindow/mainform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nabrix"));
    SystemClock clock;
    TMainForm window(DefaultDataDir(), clock);
    window.show();
    return QApplication::exec();
}
