/*
 * Shows the folder's sync conflicts in a read-only table and settles the selected one with this
 * administrator's value or the store's. Reload reads the conflicts again through a TeamFolder over
 * a BanStore opened on m_dataDir. It fills one row per conflict in the order of m_conflicts, so a
 * table row indexes straight into that list. Both buttons go through Settle, which resolves the
 * selected row's uid and field, reloads and emits resolved. Each read and each resolve opens its
 * own BanStore.
 */
#include "conflictform.h"

#include "data/banstore.h"
#include "data/nabrixerror.h"
#include "teamfolder.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ConflictForm::ConflictForm(const QString& dataDir, QWidget* parent) : QDialog(parent), m_dataDir(dataDir) {
    setObjectName(QStringLiteral("ConflictForm"));
    setWindowTitle(QStringLiteral("Конфликты общего списка"));
    // Five columns, one for each cell Reload builds per conflict.
    m_table = new QTableWidget(0, 5, this);
    m_table->setObjectName(QStringLiteral("ConflictList"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Ник"), QStringLiteral("Поле"), QStringLiteral("У меня"),
                                        QStringLiteral("В общем списке"), QStringLiteral("Кто изменил")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Only one row can be selected, because Settle acts on currentRow alone.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are for display only; a side is chosen only through the two buttons.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_keepMine = new QPushButton(QStringLiteral("Оставить моё"), this);
    m_keepMine->setObjectName(QStringLiteral("KeepMine"));
    m_takeStore = new QPushButton(QStringLiteral("Взять из общего списка"), this);
    m_takeStore->setObjectName(QStringLiteral("TakeStore"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("CloseConflicts"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_keepMine);
    buttons->addWidget(m_takeStore);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(720, 320);
    connect(m_keepMine, &QPushButton::clicked, this, &ConflictForm::KeepMineClick);
    connect(m_takeStore, &QPushButton::clicked, this, &ConflictForm::TakeStoreClick);
    // Closing only accepts the dialog and settles nothing.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    Reload();
}

void ConflictForm::Reload() {
    try {
        BanStore folder(m_dataDir);
        // Conflicts runs a full Load of the folder under its lock, so it can throw on a damaged
        // teamstate.dat or an unreadable ban list.
        m_conflicts = TeamFolder(folder).Conflicts();
    } catch (const NabrixError& error) {
        // On failure the list is emptied, so the table shows no rows and both buttons turn off.
        m_conflicts.clear();
        QMessageBox::warning(this, windowTitle(), error.message());
    }
    m_table->setRowCount(int(m_conflicts.size()));
    for (int row = 0; row < m_conflicts.size(); ++row) {
        const TeamConflict& conflict = m_conflicts[row];
        // The nickname column takes the local side's nickname, and the author column takes the
        // store side's changedBy.
        const QStringList cells = {conflict.local.nickname, FieldName(conflict.field),
                                   FieldText(conflict.local, conflict.field),
                                   FieldText(conflict.remote, conflict.field), conflict.remote.changedBy};
        for (int column = 0; column < cells.size(); ++column) {
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    // With no conflicts nothing is selected, which leaves currentRow at -1 for Settle's range
    // check.
    if (!m_conflicts.isEmpty()) {
        m_table->selectRow(0);
    }
    m_keepMine->setEnabled(!m_conflicts.isEmpty());
    m_takeStore->setEnabled(!m_conflicts.isEmpty());
}

void ConflictForm::KeepMineClick() {
    Settle(TeamSide::Local);
}

void ConflictForm::TakeStoreClick() {
    Settle(TeamSide::Remote);
}

void ConflictForm::Settle(TeamSide side) {
    const int row = m_table->currentRow();
    // currentRow is -1 when nothing is selected; the upper bound also covers a table that is out
    // of step with m_conflicts.
    if (row < 0 || row >= m_conflicts.size()) {
        return;
    }
    try {
        BanStore folder(m_dataDir);
        TeamFolder(folder).Resolve(m_conflicts[row].uid, m_conflicts[row].field, side);
    } catch (const NabrixError& error) {
        QMessageBox::warning(this, windowTitle(), error.message());
    }
    // Reload runs whether Resolve succeeded or threw, so the table reflects the folder as it now
    // is.
    Reload();
    emit resolved();
}
