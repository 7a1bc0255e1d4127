#pragma once

#include "steptimer.h"

#include <QDialog>
#include <QString>

#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

// The program's own message box: a borderless black window centred over its owner that fades in and is
// answered with the mouse only. It is built for one question, run modally once and then thrown away.
class TMsgFrm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMsgFrm)

public:
    // Icon: 1 shows the error glyph, every other value the warning glyph.
    enum Icon : quint8 { IconWarning = 0, IconError = 1 };
    // Buttons: the sets "OK"; "Yes", "No"; "Retry", "Abort"; "ОК", "Cancel". Any other value shows "OK".
    enum ButtonSet : int { ButtonsOk = 0, ButtonsYesNo = 1, ButtonsRetryAbort = 2, ButtonsOkCancel = 3 };

    // What a caller asked; kept for tests of the windows that ask.
    struct Question {
        QString caption;
        QString text;
        quint8 icon = IconWarning;
        int buttons = ButtonsOk;
    };

    // fadeTimer paces the fade; without one the window makes its own precise timer.
    TMsgFrm(QWidget* owner, const QString& caption, const QString& text, quint8 icon, int buttons,
            std::unique_ptr<StepTimer> fadeTimer = nullptr);

    // The fade: ten steps of this length from the showing on, evenly over a fifth of a second, about what the
    // design's 1 ms timer gave on Windows, whose timers tick every 15.6 ms.
    static constexpr int FadeStepMs = 20;
    ~TMsgFrm() override;

    // Builds a window owned by owner, runs it modally and returns the result of the button pressed
    // (ModalResult: Ok 1, Cancel 2, Abort 3, Retry 4, Yes 6, No 7). Returns ModalResult::None if the
    // window went away without an answer (its owner was destroyed).
    static int Ask(QWidget* owner, const QString& caption, const QString& text, quint8 icon, int buttons);

    // Test seam: the next Ask returns this result at once instead of showing a window. Answers queue up
    // and are taken oldest first.
    static void setNextAnswer(int result);
    static void clearNextAnswers();
    // The last question passed to Ask, answered by the seam or by a window.
    static Question lastQuestion();

    // The whole-window alpha the fade has reached, 0 (invisible) to 255 (opaque).
    int alpha() const { return m_alpha; }

    // Only a button ends the window: Escape and close requests do nothing.
    void reject() override;
    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void Timer1Timer();
    void SetAlpha(int alpha);
    // Grows the window downwards until the text fits, up to the screen's height; beyond that the text scrolls.
    void LayOutText();

    QFrame* m_panel = nullptr;
    QScrollArea* m_textArea = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_warningGlyph = nullptr;
    QLabel* m_errorGlyph = nullptr;
    QFrame* m_buttonStrip = nullptr;
    QPushButton* m_pairFirst = nullptr;
    QPushButton* m_pairSecond = nullptr;
    QPushButton* m_single = nullptr;
    std::unique_ptr<StepTimer> m_fadeTimer;
    int m_opacity = 0;
    int m_alpha = 0;
};

// Shows message in the message window with the error glyph and "OK", over owner.
void ShowErrorBox(QWidget* owner, const QString& message);
