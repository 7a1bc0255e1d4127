#include "rowlist.h"

#include <QHeaderView>
#include <QTableView>

QTableView* MakeRowList(QWidget* parent, const QString& name, QAbstractItemModel* model) {
    auto* list = new QTableView(parent);
    list->setObjectName(name);
    list->setModel(model);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    return list;
}
