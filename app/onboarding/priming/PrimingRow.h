#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace kelvor::app {

class GrantedLabel;
class KelvorPrimaryButton;
class KelvorSpinner;

// One permission on a priming screen: on a `kelvorMist` rounded rectangle
// (radius 10, outlined with `kelvorNavy` at 8 %), the symbol's tile, the title
// over the subtitle and, at the trailing edge, the control of its state:
// "Granted", the compact "Allow" (a spinner in place of its label while a
// request runs, and then disabled) or "Open Settings". Main thread only.
class PrimingRow final : public QWidget {
    Q_OBJECT

public:
    enum class Control { allow, openSettings, granted };

    PrimingRow(const QString& symbol, const QString& title, const QString& subtitle,
               QWidget* parent = nullptr);

    void setSubtitle(const QString& subtitle);
    // Which control shows; `requesting` only matters for Allow.
    void setControl(Control control, bool requesting = false);

    [[nodiscard]] Control control() const { return control_; }
    [[nodiscard]] bool isRequesting() const { return requesting_; }
    [[nodiscard]] QString subtitle() const;
    KelvorPrimaryButton& allowButton() const { return *allow_; }
    QPushButton& openSettingsButton() const { return *openSettings_; }
    GrantedLabel& grantedLabel() const { return *granted_; }
    KelvorSpinner& spinner() const { return *spinner_; }

signals:
    void allowClicked();
    void openSettingsClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeight();

    QLabel* subtitle_;
    QStackedWidget* trailing_;
    KelvorPrimaryButton* allow_;
    KelvorSpinner* spinner_;
    QPushButton* openSettings_;
    GrantedLabel* granted_;
    Control control_ = Control::allow;
    bool requesting_ = false;
};

} // namespace kelvor::app
