#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QVBoxLayout;

namespace kelvor::app {

class KelvorPrimaryButton;

// The onboarding screens' symbols ("sparkles", "mic.fill", …) join the design
// system's; call before the first lookup.
void registerOnboardingSymbols();

// The platform green of granted permissions.
const QColor& onboardingGreen();

// A label for one of the screens' own texts in which a "**…**" span is bold;
// the rest is shown as written (escaped). Centred and wrapping at `width`.
QLabel* boldSpanLabel(const QString& text, qreal size, int width, QWidget* parent);

// A centred label that wraps within `width` and takes the height its text
// needs there. The text is plain text.
QLabel* wrappingLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color, int width,
                      QWidget* parent);

// A circle of `diameter` filled with a `kelvorBlue` → `kelvorTeal` gradient
// (top leading to bottom trailing), a white symbol at `symbolSize` on it.
class GradientBadge final : public QWidget {
    Q_OBJECT

public:
    GradientBadge(QString symbol, int diameter, qreal symbolSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    qreal symbolSize_;
};

// A symbol centred on a rounded square of `kelvorBlue` at 10 %.
class IconTile final : public QWidget {
    Q_OBJECT

public:
    IconTile(QString symbol, int side, qreal symbolSize, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    qreal symbolSize_;
    qreal radius_;
};

// "Granted" after a filled check circle, 12 medium, in the platform green.
class GrantedLabel final : public QWidget {
    Q_OBJECT

public:
    explicit GrantedLabel(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The priming screens' header: a 40-point symbol in `kelvorBlue`, the title
// (24 semibold, heading style) and the lead text with its bold span, 10 apart.
void addPrimingHeader(QVBoxLayout& page, const QString& symbol, const QString& title, const QString& lead);

// The priming screens' footer: "Continue" across 440 and the footnote under
// it (11, `kelvorGray`), 8 apart. Returns the button.
KelvorPrimaryButton* addPrimingFooter(QVBoxLayout& page, const QString& footnote);

} // namespace kelvor::app
