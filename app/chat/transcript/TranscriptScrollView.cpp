#include "chat/transcript/TranscriptScrollView.h"

#include <QVBoxLayout>

namespace kelvor::app {

TranscriptScrollView::TranscriptScrollView(KelvorTranscriptPresentation presentation, qreal horizontalInset,
                                           ChatRichText* richText, QWidget* parent)
    : QWidget(parent), textView_(new KelvorTranscriptTextView(richText, this)) {
    textView_->setPresentation(presentation);
    textView_->setHorizontalInset(horizontalInset);
    follower_ = new TranscriptScrollFollower(*textView_);
    // Math and code that arrive later change the text's height: stay at the end.
    connect(textView_, &KelvorTranscriptTextView::renderedAgain, this, [this] {
        if (follower_->pinnedToBottom()) {
            follower_->followEnd();
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);
}

} // namespace kelvor::app
