/*
 * Starts the program either as a command-line tool or as its main window. The arguments are
 * converted from the local 8-bit encoding and parsed once. Any action other than Window runs
 * through RunCommandLine under a plain QCoreApplication and returns that exit code. For the
 * window, main first checks that a display can be reached, then sets up the GUI application, sends
 * error messages to a message box, builds TMainForm on the chosen data folder and runs the event
 * loop; a thrown error becomes a shown message and ExitFailure.
 */
#include "app/application.h"
#include "app/commandline.h"
#include "app/timingprobe.h"
#include "data/banstore.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "mainwindow/mainform.h"
#include "mainwindow/statusicons.h"
#include "windows/messageform.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    // Parsing needs no application object, so it runs first and decides which kind of application
    // to build.
    const CommandLine command = ParseCommandLine(arguments);
    SystemClock clock;

    if (command.action != CommandLine::Action::Window) {
        // The command-line uses need no display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("nabrix"));
        return RunCommandLine(command, DefaultDataDir(), clock, stdout, stderr);
    }

    // Without a display Qt would abort with a core dump; say what works instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("nabrix: no display for the window: start it in a desktop session, or use the command line "
                   "(nabrix --help)\n",
                   stderr);
        return ExitFailure;
    }
    NabrixApplication app(argc, argv);
    // No display name: the platform would append it to every window's caption, which are the design's texts.
    QApplication::setApplicationName(QStringLiteral("nabrix"));
    QApplication::setWindowIcon(ApplicationIcon());
    // Installed before the window is built, so errors raised while TMainForm loads are already
    // shown in a box.
    SetErrorDisplay([](const QString& message) { ShowErrorBox(QApplication::activeWindow(), message); });
    const QString dataDir = command.dataDir.isEmpty() ? DefaultDataDir() : command.dataDir;
    try {
        TMainForm window(dataDir, clock);
        // Called after construction so that the probe can find the window's named children, and
        // before show so that it sees the first paint.
        ApplyTimingEnvironment(window);
        window.show();
        return QApplication::exec();
    } catch (const NabrixError& error) {
        ShowError(error.message());
    } catch (const std::exception& error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    }
    return ExitFailure;
}
