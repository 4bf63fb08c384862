#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;

namespace kelvor::app {

// The application's one confirmation of a destructive action: a `kelvorNavy`
// backdrop at 22 % over the whole presenter and, centred on it, a white card
// 380 wide with the title, the message (wrapped, never cut) and the buttons
// "Cancel" and the red `confirmTitle` at its trailing edge. Texts are shown
// verbatim as plain text.
//
// Answers: a button; Escape (cancel) or Return/Enter (confirm) while shown; a
// click on the backdrop (cancel). Clicks on the card itself do nothing. The
// dialog holds no state and never removes itself: the presenter decides when
// it shows and goes, and must not delete it from inside a callback (use
// deleteLater). It covers its parent and follows its size; created over a
// presenter already on screen it needs show(), and shown it takes the
// keyboard focus. Presenters fade it in and out over
// `motion::confirmationDialog`. Main thread only.
class KelvorConfirmDialog final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 380;

    KelvorConfirmDialog(const QString& title, const QString& message, const QString& confirmTitle,
                        std::function<void()> onCancel, std::function<void()> onConfirm, QWidget* presenter);

    QWidget& card() const { return *card_; }
    QAbstractButton& cancelButton() const { return *cancel_; }
    QAbstractButton& confirmButton() const { return *confirm_; }
    QString title() const;
    QString message() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placeCard();

    std::function<void()> onCancel_;
    std::function<void()> onConfirm_;
    QWidget* card_;
    QLabel* title_;
    QLabel* message_;
    QAbstractButton* cancel_;
    QAbstractButton* confirm_;
    bool backdropPressed_ = false;
};

} // namespace kelvor::app
