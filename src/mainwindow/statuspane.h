#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class StepTimer;

// A pane of the status bar: an optional picture, an optional label and a text. It can be clicked and can
// blink (shown for a second, hidden for a second); all blinking panes follow one clock, so they blink in step.
class StatusPane final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusPane)
    Q_PROPERTY(QColor labelColor READ labelColor WRITE setLabelColor)

public:
    // Space at either end of the content, and between picture, label and text.
    static constexpr int Padding = 4;
    static constexpr int Gap = 4;

    explicit StatusPane(QWidget* parent = nullptr);
    ~StatusPane() override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    void setPixmap(const QPixmap& pixmap);
    QPixmap pixmap() const { return m_pixmap; }
    // The design's width is a minimum: a longer content widens the pane rather than being cut.
    void setMinimumPaneWidth(int width);

    QColor labelColor() const { return m_labelColor; }
    void setLabelColor(const QColor& color);

    bool isBlinking() const { return m_blinking; }
    // Test seam: the timer every blinking pane turns on and off by, a hand-driven one in a test.
    static void UseBlinkTimer(std::unique_ptr<StepTimer> timer);
    void setBlinking(bool blinking);
    // False during the dark half of a blink.
    bool isLit() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The width the picture, the label and the text take, with the pane's padding.
    int ContentWidth() const;

    QString m_text;
    QString m_label;
    QPixmap m_pixmap;
    QColor m_labelColor{0xC0, 0xDC, 0xC0}; // money green
    int m_minimumWidth = 0;
    bool m_blinking = false;
    bool m_pressed = false;
};
