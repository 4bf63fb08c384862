#pragma once

#include "chat/ChatMessage.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <vector>

namespace kelvor::app {

class ChatActivityWaveBars;

// The dictation levels: one 3-wide capsule per level (0…1), 3 apart, from the
// left, each max(height × level, 4) high and centred vertically, in
// `kelvorBlue` at 0.85. New levels ease out over 0.12 s. Accessible as
// "Recording". Main thread only.
class SpeechWaveformView final : public QWidget {
    Q_OBJECT

public:
    explicit SpeechWaveformView(QWidget* parent = nullptr);

    void setLevels(std::vector<qreal> levels);
    [[nodiscard]] const std::vector<qreal>& levels() const { return levels_; }
    // A bar's height once its animation has ended.
    [[nodiscard]] qreal barHeight(qreal level) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<qreal> levels_;
    std::vector<qreal> shown_; // the heights' levels as drawn at the animation's start
    qreal progress_ = 1;
    QVariantAnimation animation_;
};

// The chip's small plain "xmark" button in `kelvorGray`.
class ChipRemoveButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ChipRemoveButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One file attached to the next message: its kind's symbol, its name and
// status caption (red when "failed"), moving bars while it is processed, and
// a remove button ("Remove <name>") that calls `onRemove`, on a hairline
// capsule outlined red when failed. The name is plain text. Main thread only.
class ChatAttachmentChip final : public QWidget {
    Q_OBJECT

public:
    ChatAttachmentChip(ChatAttachmentItem attachment, std::function<void()> onRemove,
                       QWidget* parent = nullptr);

    void setAttachment(ChatAttachmentItem attachment);
    [[nodiscard]] const ChatAttachmentItem& attachment() const { return attachment_; }
    [[nodiscard]] QAbstractButton& removeButton() const { return *remove_; }
    [[nodiscard]] ChatActivityWaveBars& bars() const { return *bars_; }
    [[nodiscard]] bool isFailed() const { return attachment_.status == "failed"; }
    [[nodiscard]] QString caption() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    [[nodiscard]] qreal textWidth() const;

    ChatAttachmentItem attachment_;
    std::function<void()> onRemove_;
    ChatActivityWaveBars* bars_;
    ChipRemoveButton* remove_;
};

} // namespace kelvor::app
