#pragma once

#include "windows/errorguard.h"

#include <QApplication>

// The application object. Handlers are guarded where they are connected; notify() catches what an event
// handler outside them raises, so the program still goes on.
class NabrixApplication final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NabrixApplication)

public:
    NabrixApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
