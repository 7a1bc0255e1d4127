#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTextEdit;

// The About window: what the program is for, its credits, a link to the user's manual, one button and the folder
// the ban files are kept in.
class TAbout_form final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAbout_form)

public:
    explicit TAbout_form(QWidget* owner = nullptr, const QString& dataDir = QString());
    ~TAbout_form() override;

    // The description shown in the window, line by line.
    static QStringList DescriptionLines();

    // A close request from the window manager ends the window as "Закрыть" does.
    void reject() override;
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void RzBitBtn1Click();
    void RzURLLabel1Click();

    QTextEdit* m_description = nullptr;
    QLabel* m_credits = nullptr;
    QLabel* m_link = nullptr;
    QLabel* m_dataDir = nullptr;
    QPushButton* m_close = nullptr;
};
