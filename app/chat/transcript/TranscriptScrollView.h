#pragma once

#include "chat/transcript/KelvorTranscriptTextView.h"
#include "chat/transcript/TranscriptScrollFollower.h"

#include <QWidget>

namespace kelvor::app {

class ChatRichText;

// What the chat and meeting transcript hosts share: a transcript text view
// filling the widget (its own vertical scroll bar always shown) and the
// follower that keeps it at the end while the user has not scrolled away.
// Main thread only.
class TranscriptScrollView : public QWidget {
    Q_OBJECT

public:
    [[nodiscard]] KelvorTranscriptTextView& textView() const { return *textView_; }
    [[nodiscard]] TranscriptScrollFollower& follower() const { return *follower_; }
    [[nodiscard]] bool pinnedToBottom() const { return follower_->pinnedToBottom(); }

protected:
    TranscriptScrollView(KelvorTranscriptPresentation presentation, qreal horizontalInset,
                         ChatRichText* richText, QWidget* parent);

private:
    KelvorTranscriptTextView* textView_;
    TranscriptScrollFollower* follower_;
};

} // namespace kelvor::app
