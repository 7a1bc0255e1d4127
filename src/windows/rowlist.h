#pragma once

class QAbstractItemModel;
class QString;
class QTableView;
class QWidget;

// A list as every window of the program shows one: whole rows, one chosen at a time, read only, no row numbers.
QTableView* MakeRowList(QWidget* parent, const QString& name, QAbstractItemModel* model);
