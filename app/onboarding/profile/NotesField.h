#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QPlainTextEdit;

namespace kelvor::app {

// A text field that takes several lines: the chrome of the single-line fields
// (a `kelvorMist` rounded rectangle, radius 10, outlined with `kelvorBlue` at
// 1.5 while focused and `kelvorNavy` at 8 % otherwise, easing over 0.15 s)
// around a plain-text editor that grows with its text from `minimumLines` to
// `maximumLines` and scrolls beyond. Main thread only.
class NotesField final : public QWidget {
    Q_OBJECT

public:
    NotesField(const QString& placeholder, int minimumLines, int maximumLines, QWidget* parent = nullptr);

    QPlainTextEdit& editor() const { return *editor_; }
    [[nodiscard]] QString text() const;
    [[nodiscard]] int visibleLines() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeight();

    QPlainTextEdit* editor_;
    int minimumLines_;
    int maximumLines_;
    QVariantAnimation focusAnimation_;
    qreal focusProgress_ = 0.0;
};

} // namespace kelvor::app
