/*
 * A dialog that shows the game servers kept in settings as a two-column table of name and address,
 * lets the user add, edit and remove rows, and on OK writes the whole list back. Until OK is
 * pressed, the table is the only copy of any edit. Accept checks every address before saving
 * anything. The first row that fails keeps the dialog open, selects its address cell and shows the
 * reason in a red label. Cancel simply drops the edits.
 */
#include "serversform.h"

#include "data/banstore.h"
#include "server/liveserver.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// The rows are filled from the settings only once, in their stored order; later changes stay in
// the table until accept copies them.
TServersForm::TServersForm(QWidget* owner, AppSettings& settings) : QDialog(owner), m_settings(settings) {
    setObjectName(QStringLiteral("ServersForm"));
    setWindowTitle(QStringLiteral("Серверы"));
    resize(480, 260);
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("ServerList"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Название"), QStringLiteral("Адрес (host:port)")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    for (const GameServer& server : m_settings.Servers()) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, 0, new QTableWidgetItem(server.name));
        m_table->setItem(row, 1, new QTableWidgetItem(server.address));
    }
    auto* add = new QPushButton(QStringLiteral("Добавить"), this);
    add->setObjectName(QStringLiteral("AddServer"));
    auto* remove = new QPushButton(QStringLiteral("Удалить"), this);
    remove->setObjectName(QStringLiteral("RemoveServer"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ServersOk"));
    auto* row = new QHBoxLayout;
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    row->addWidget(buttons);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("ServersError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: red;"));
    // Stays hidden until an OK is refused.
    m_error->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_error);
    layout->addLayout(row);
    connect(add, &QPushButton::clicked, this, &TServersForm::AddClick);
    connect(remove, &QPushButton::clicked, this, &TServersForm::RemoveClick);
    // OK goes to the overridden accept, so the check runs before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &TServersForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TServersForm::reject);
}

// A new row starts with no name and the address ":27015", which has a port but no host, and its
// address cell opens for editing at once.
void TServersForm::AddClick() {
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, 0, new QTableWidgetItem(QString()));
    m_table->setItem(row, 1, new QTableWidgetItem(QStringLiteral(":27015")));
    m_table->editItem(m_table->item(row, 1));
}

void TServersForm::RemoveClick() {
    // currentRow is -1 when no row is current, and then nothing is removed.
    if (m_table->currentRow() >= 0) {
        m_table->removeRow(m_table->currentRow());
    }
}

void TServersForm::accept() {
    std::vector<GameServer> servers;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // A cell without an item reads as empty text, and surrounding spaces are cut before the
        // check and before saving.
        const QString name = m_table->item(row, 0) ? m_table->item(row, 0)->text().trimmed() : QString();
        const QString address = m_table->item(row, 1) ? m_table->item(row, 1)->text().trimmed() : QString();
        // The first bad address stops everything, so no row is saved, not even rows checked
        // earlier.
        if (!ParseServerAddress(address)) {
            m_table->setCurrentCell(row, 1);
            m_error->setText(
                QStringLiteral("Строка %1: «%2» — не адрес. Нужно host или host:port.").arg(row + 1).arg(address));
            m_error->show();
            return;
        }
        // An empty name is allowed; only the address is checked.
        servers.push_back({name, address});
    }
    // Replaces the whole stored list with the rows in table order.
    m_settings.SetServers(servers);
    QDialog::accept();
}
