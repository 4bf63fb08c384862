#pragma once

#include <QObject>
#include <QVariantAnimation>

class QLineEdit;

namespace kelvor::app {

// The chrome of the application's single-line text fields: no platform
// bezel, the system font at 14, text inset 14 left and right and 11 top and
// bottom, on a `kelvorMist` rounded rectangle (radius 10) outlined with
// `kelvorBlue` at 1.5 while the field has keyboard focus and with `kelvorNavy`
// at 8 % at 1 otherwise; focus changes ease out over 0.15 s.
//
// `apply` attaches the chrome to the field, which owns it. Main thread only.
class KelvorFieldChrome final : public QObject {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 10.0;
    static constexpr int horizontalInset = 14;
    static constexpr int verticalInset = 11;
    static constexpr qreal fontSize = 14.0;

    static KelvorFieldChrome& apply(QLineEdit& field);

    bool isFocused() const { return isFocused_; }
    // 0 = resting outline, 1 = focus ring; between the two while animating.
    qreal focusProgress() const { return progress_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KelvorFieldChrome(QLineEdit& field);
    void setFocused(bool focused);
    void paintChrome();

    QLineEdit& field_;
    QVariantAnimation animation_;
    bool isFocused_ = false;
    qreal progress_ = 0.0;
};

} // namespace kelvor::app
