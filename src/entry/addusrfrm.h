#pragma once

#include "entry/banentry.h"

#include <QDialog>

#include <array>

class Clock;
class IniFile;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QLabel;

// The dialog through which a ban is entered or changed. It writes nothing: on OK it leaves its values in the
// pending ban, and the command that opened it writes them.
class TAddUserForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAddUserForm)

public:
    static constexpr int ResultOk = 1;
    static constexpr int ResultCancel = 2;

    // currentDate and durationChanged belong to the main window and stay valid while the dialog lives.
    TAddUserForm(QWidget* owner, bool subnetMode, PendingBan& pending, const Clock& clock, const QDate& currentDate,
                 bool& durationChanged, const IniFile& banFile);

    // Shows a stored ban for viewing and editing, in place of whatever the clipboard put in.
    void FillFromRecord(const BanRecord& record);
    // Puts a player's nickname and address in, in place of whatever the clipboard put in.
    void Prefill(const QString& nickname, const QString& address);

    void reject() override;
    // Opens centred over the main window.
    void setVisible(bool visible) override;

private:
    void RzBitBtn1Click();
    void RzCheckBox1Click(bool checked);
    void DurationClick(bool checked);
    void PrefillFromClipboard();
    bool TextFits(const QString& field, const QString& text);

    PendingBan& m_pending;
    const Clock& m_clock;
    const QDate& m_currentDate;
    bool& m_durationChanged;
    const IniFile& m_banFile;
    bool m_subnetMode = false;

    QLineEdit* m_nickname = nullptr;
    QLineEdit* m_address = nullptr;
    std::array<QSpinBox*, 4> m_octets{};
    std::array<QLabel*, 3> m_dots{};
    std::array<QRadioButton*, 6> m_durations{}; // in the order of DurationChoice
    QButtonGroup* m_durationGroup = nullptr;
    std::array<QCheckBox*, ReasonCount> m_reasons{};
    QCheckBox* m_commentBox = nullptr;
    QLineEdit* m_comment = nullptr;
};
