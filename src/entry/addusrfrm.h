#pragma once

#include "entry/banentry.h"

#include <QDialog>

#include <array>

class Clock;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QLabel;

// The dialog through which a ban is entered or changed. It writes nothing: on OK it leaves its values in its
// outcome, and the command that opened it writes them.
class TAddUserForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAddUserForm)

public:
    static constexpr int ResultOk = 1;
    static constexpr int ResultCancel = 2;

    // checkText refuses on OK a text the ban file could not hold; the dialog then stays open.
    TAddUserForm(QWidget* owner, const Clock& clock, EntryStart start, TextCheck checkText);

    // Complete once the dialog closed with ResultOk.
    const EntryOutcome& Outcome() const { return m_outcome; }

    void reject() override;
    // Opens centred over the main window.
    void setVisible(bool visible) override;

private:
    void FillFromRecord(const BanRecord& record);
    void Prefill(const NicknameAndAddress& prefill);
    void RzBitBtn1Click();
    void RzCheckBox1Click(bool checked);
    void DurationClick(bool checked);
    void SteamIdEdited(const QString& text);
    void SetMatch(IdMatch match);
    void PrefillFromClipboard();
    bool TextFits(const QString& field, const QString& text);

    const Clock& m_clock;
    EntryStart m_start;
    TextCheck m_checkText;
    EntryOutcome m_outcome;

    QLineEdit* m_nickname = nullptr;
    QLineEdit* m_address = nullptr;
    std::array<QSpinBox*, 4> m_octets{};
    std::array<QLabel*, 3> m_dots{};
    std::array<QRadioButton*, 6> m_durations{}; // in the order of DurationChoice
    QButtonGroup* m_durationGroup = nullptr;
    std::array<QCheckBox*, ReasonCount> m_reasons{};
    QCheckBox* m_commentBox = nullptr;
    QLineEdit* m_comment = nullptr;
    QLineEdit* m_steamId = nullptr;
    QComboBox* m_match = nullptr; // in the order of IdMatch
};
