#pragma once

#include "data/banstore.h"
#include "data/clock.h"

#include <QMainWindow>

#include <memory>

class TMainForm final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    TMainForm(const QString& dataDir, Clock& clock, QWidget* parent = nullptr);
    ~TMainForm() override;

    BanStore& store() { return *m_store; }

private:
    void FormCreate();

    Clock& m_clock;
    QString m_dataDir;
    std::unique_ptr<BanStore> m_store;
    int m_counter = 0;
};
