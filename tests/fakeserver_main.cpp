// The tests' engine-faithful remote console as a program, for trying the live-server commands and the players
// window by hand: nabrix_fakeserver PORT [original|rehlds] [PASSWORD] [STATUS-FILE]. It prints every rcon packet it
// reads (the password it carried and the command) and every packet its query limit drops.

#include "fakeserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: nabrix_fakeserver PORT [original|rehlds] [PASSWORD] [STATUS-FILE]\n");
        return 2;
    }
    const auto engine =
        arguments.value(2) == QLatin1String("original") ? FakeServer::Engine::Original : FakeServer::Engine::Rehlds;
    FakeServer server(engine, FakeServer::Mode::Normal, arguments[1].toUShort());
    server.password = arguments.value(3, QStringLiteral("secret"));
    if (arguments.size() > 4) {
        QFile status(arguments[4]);
        if (status.open(QIODevice::ReadOnly)) {
            server.answers.insert(QStringLiteral("status"), QString::fromUtf8(status.readAll()));
        }
    }
    server.onPacket = [](const QString& line) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    std::fprintf(stdout, "listening on 127.0.0.1:%u\n", server.port());
    std::fflush(stdout);
    return app.exec();
}
