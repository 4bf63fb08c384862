#include "chat/indicator/ChatLiveIndicatorHost.h"

#include "chat/indicator/ChatActiveToolCard.h"
#include "chat/indicator/ChatAmbientStatusRow.h"
#include "design/Palette.h"

#include <QLayout>
#include <cmath>

namespace kelvor::app {

ChatLiveIndicatorHost::ChatLiveIndicatorHost(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    rebuild();
}

void ChatLiveIndicatorHost::setPhase(const StreamingActivityPhase& phase, qreal width) {
    width_ = std::max(1, static_cast<int>(std::floor(width)));
    if (!(phase == phase_) || content_ == nullptr) {
        phase_ = phase;
        rebuild();
    }
    placeContent();
}

void ChatLiveIndicatorHost::rebuild() {
    delete content_;
    switch (phase_.kind) {
    case StreamingActivityPhase::Kind::queued:
        content_ = new ChatAmbientStatusRow(QStringLiteral("Queued"), kelvorGray(), false, this);
        break;
    case StreamingActivityPhase::Kind::thinking:
        content_ = new ChatAmbientStatusRow(QStringLiteral("Thinking"), kelvorBlue(), true, this);
        break;
    case StreamingActivityPhase::Kind::runningTool: {
        std::optional<QString> query;
        if (phase_.query) {
            query = QString::fromStdString(*phase_.query);
        }
        content_ = new ChatActiveToolCard(QString::fromStdString(phase_.toolName),
                                          QString::fromStdString(phase_.label), query, this);
        break;
    }
    }
    content_->show();
}

int ChatLiveIndicatorHost::fittingHeight() const {
    if (content_ == nullptr) {
        return 0;
    }
    QLayout* layout = content_->layout();
    const int contentWidth = std::min(width_, std::max(1, content_->width()));
    if (layout != nullptr && layout->hasHeightForWidth()) {
        return layout->heightForWidth(contentWidth);
    }
    return content_->sizeHint().height();
}

void ChatLiveIndicatorHost::placeContent() {
    if (content_ == nullptr) {
        return;
    }
    // The status rows hug their content; the tool card takes the whole width.
    const bool fills = phase_.kind == StreamingActivityPhase::Kind::runningTool;
    const int contentWidth = fills ? width_ : std::min(width_, content_->sizeHint().width());
    content_->resize(contentWidth, 1);
    QLayout* layout = content_->layout();
    const int height = layout != nullptr && layout->hasHeightForWidth() ? layout->heightForWidth(contentWidth)
                                                                        : content_->sizeHint().height();
    content_->setGeometry(0, 0, contentWidth, height);
}

void ChatLiveIndicatorHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}

} // namespace kelvor::app
