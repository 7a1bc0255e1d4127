#pragma once

#include "teamsync.h"

#include <QDialog>
#include <QList>
#include <QString>

class QPushButton;
class QTableWidget;

// The conflicts of a folder's sync, one row each: the ban, the field, this administrator's value and the store's with
// who wrote it. A row is settled with one side's value; the folder's core does the settling, the next sync sends it.
class ConflictForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConflictForm)

public:
    explicit ConflictForm(const QString& dataDir, QWidget* parent = nullptr);

    // Reads the conflicts from the folder again.
    void Reload();

signals:
    // A conflict was settled: the folder has something to send.
    void resolved();

private:
    void KeepMineClick();
    void TakeStoreClick();
    void Settle(TeamSide side);

    QString m_dataDir;
    QList<TeamConflict> m_conflicts;
    QTableWidget* m_table = nullptr;
    QPushButton* m_keepMine = nullptr;
    QPushButton* m_takeStore = nullptr;
};
