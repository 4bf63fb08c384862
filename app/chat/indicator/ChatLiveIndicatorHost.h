#pragma once

#include "chat/streaming/StreamingDisplayModel.h"

#include <QPointer>
#include <QWidget>

namespace kelvor::app {

// The live activity indicator under a streaming answer: for `queued` the
// grey "Queued" row, for `thinking` the shimmering "Thinking" row in
// `kelvorBlue`, for `runningTool` the tool's card. It is exactly
// max(width, 1) wide with its content at the leading edge, and as high as
// its content at that width (`fittingHeight`), which the transcript reserves
// under the text. The content is rebuilt only when the phase changes; its
// motion comes from the animation clock. Mouse events pass through.
// Main thread only.
class ChatLiveIndicatorHost final : public QWidget {
    Q_OBJECT

public:
    explicit ChatLiveIndicatorHost(QWidget* parent = nullptr);

    void setPhase(const StreamingActivityPhase& phase, qreal width);

    [[nodiscard]] const StreamingActivityPhase& phase() const { return phase_; }
    [[nodiscard]] int indicatorWidth() const { return width_; }
    // The content's height at the host's width.
    [[nodiscard]] int fittingHeight() const;
    // The row or card now shown.
    [[nodiscard]] QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeContent();

    StreamingActivityPhase phase_ = StreamingActivityPhase::thinking();
    int width_ = 1;
    QPointer<QWidget> content_;
};

} // namespace kelvor::app
