#include "chat/transcript/MeetingTranscriptScrollView.h"

namespace kelvor::app {

MeetingTranscriptScrollView::MeetingTranscriptScrollView(QWidget* parent)
    : TranscriptScrollView(KelvorTranscriptPresentation::transcript, 28, nullptr, parent) {}

void MeetingTranscriptScrollView::updateTranscript(const std::vector<ChatMessage>& messages,
                                                   std::map<std::string, QString> sideLabels,
                                                   bool autoFollow) {
    KelvorTranscriptTextView& view = textView();
    view.setSideLabels(std::move(sideLabels));
    const bool wasPinned = follower().pinnedToBottom();
    view.setCachedMessages(messages);
    view.rerenderIfNeeded();
    if (autoFollow && wasPinned) {
        follower().followEnd();
    }
}

} // namespace kelvor::app
