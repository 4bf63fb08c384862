#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace kelvor::app {

struct KelvorPrimaryButtonStyle {
    bool isDisabled = false; // only the look: dimmed to 0.5
    bool isCompact = false;  // smaller type and hugging its label
};

// The application's primary button: a white semibold label (14, compact 12)
// on a `kelvorNavy` → `kelvorBlue` gradient with rounded corners (10, compact
// 8). A regular button fills its container's width; a compact one is as wide
// as its label plus 14 on each side. Opacity 0.5 when the style is disabled
// (or the widget is), else 0.85 while pressed; scaled to 0.98 about its
// centre while pressed; press changes ease out over 0.12 s.
//
// The title is shown and named to assistive technology as written ("Agree &
// Continue"); a caller that changes the text later also sets the name.
//
// The style only draws: a caller that must block the action also disables
// the widget. Main thread only.
class KelvorPrimaryButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit KelvorPrimaryButton(const QString& title, KelvorPrimaryButtonStyle style = {},
                                 QWidget* parent = nullptr);

    KelvorPrimaryButtonStyle buttonStyle() const { return style_; }
    void setButtonStyle(KelvorPrimaryButtonStyle style);

    // The look at this moment (for tests and for whoever composes it).
    qreal currentOpacity() const;
    qreal currentScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followPressedState();
    QFont labelFont() const;

    KelvorPrimaryButtonStyle style_;
    QVariantAnimation pressAnimation_;
    bool shownPressed_ = false;
    qreal pressProgress_ = 0.0;
};

} // namespace kelvor::app
