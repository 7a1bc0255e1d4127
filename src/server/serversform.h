#pragma once

#include <QDialog>

class AppSettings;
class QLabel;
class QTableWidget;

// "Серверы": the short list of game servers (a name, and host or host:port) kept in settings.ini. Passwords are
// not kept here: the players window hands them to the key store.
class TServersForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TServersForm)

public:
    TServersForm(QWidget* owner, AppSettings& settings);

    void AddClick();
    void RemoveClick();
    void accept() override;

private:
    AppSettings& m_settings;
    QTableWidget* m_table = nullptr;
    QLabel* m_error = nullptr; // why OK was refused
};
