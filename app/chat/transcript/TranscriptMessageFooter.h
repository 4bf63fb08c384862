#pragma once

#include <QPushButton>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace kelvor::app {

// The transcript's copy button, 26 × 22: the "square.on.square" symbol
// (11.5 pt) in `kelvorGray`, `kelvorNavy` with a `kelvorMist` back while
// hovered; after `showCopied` a "checkmark" on a light blue back for 1.2 s
// (a second copy restarts the 1.2 s). Tool tip "Copy message". Main thread
// only.
class KelvorTranscriptCopyButton final : public QPushButton {
    Q_OBJECT

public:
    explicit KelvorTranscriptCopyButton(QWidget* parent = nullptr);

    static constexpr int copiedMilliseconds = 1200;

    [[nodiscard]] bool isHovering() const { return isHovering_; }
    [[nodiscard]] bool showsCopiedState() const { return showsCopiedState_; }
    // "checkmark" while copied, else "square.on.square".
    [[nodiscard]] QString symbolName() const;

    void showCopied();
    // Back to the normal look at once (the hover was cleared).
    void resetLook();

    QSize sizeHint() const override { return {26, 22}; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateLook();

    bool isHovering_ = false;
    bool showsCopiedState_ = false;
    QTimer copiedReset_;
};

// The footer under a hovered message: its date (11-point `kelvorGray`) and,
// 8 to the right, the copy button; or, in a meeting transcript, only the
// side label. Sized by `fittedSize`. Main thread only.
class KelvorTranscriptMessageFooter final : public QWidget {
    Q_OBJECT

public:
    explicit KelvorTranscriptMessageFooter(QWidget* parent = nullptr);

    static constexpr int itemSpacing = 8;

    QLabel& dateLabel() const { return *dateLabel_; }
    KelvorTranscriptCopyButton& copyButton() const { return *copyButton_; }

    void setCopyButtonShown(bool shown);
    [[nodiscard]] bool copyButtonShown() const { return copyButtonShown_; }
    // Label width w, height h: (w + 8 + 26, max(h, 22)) with the button,
    // (w, max(h, 1)) without.
    [[nodiscard]] QSize fittedSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutItems();

    QLabel* dateLabel_;
    KelvorTranscriptCopyButton* copyButton_;
    bool copyButtonShown_ = true;
};

} // namespace kelvor::app
