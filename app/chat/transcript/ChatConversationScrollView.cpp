#include "chat/transcript/ChatConversationScrollView.h"

namespace kelvor::app {

ChatConversationScrollView::ChatConversationScrollView(ChatRichText* richText, QWidget* parent)
    : TranscriptScrollView(KelvorTranscriptPresentation::chat, 22, richText, parent) {}

ChatConversationScrollView::~ChatConversationScrollView() {
    if (boundStreaming_ != nullptr) {
        boundStreaming_->onDraftChanged = nullptr;
        boundStreaming_->onActivityChanged = nullptr;
    }
}

void ChatConversationScrollView::updateConversation(const std::vector<ChatMessage>& messages,
                                                    StreamingDisplayModel& streaming, bool isStreaming) {
    KelvorTranscriptTextView& view = textView();
    const bool wasPinned = follower().pinnedToBottom();
    view.setCachedMessages(messages);
    view.rerenderIfNeeded();
    bindStreaming(streaming);
    if (isStreaming) {
        applyActivity(streaming.visibleToolSteps(), streaming.displayedPhase());
        applyDraftUpdate(streaming.segments(), streaming.tail());
    } else {
        view.clearDraft();
    }
    if (wasPinned) {
        follower().followEnd();
    }
}

void ChatConversationScrollView::bindStreaming(StreamingDisplayModel& streaming) {
    if (boundStreaming_ == &streaming) {
        return;
    }
    if (boundStreaming_ != nullptr) {
        boundStreaming_->onDraftChanged = nullptr;
        boundStreaming_->onActivityChanged = nullptr;
    }
    boundStreaming_ = &streaming;
    const QPointer<ChatConversationScrollView> self(this);
    streaming.onDraftChanged = [self](const std::vector<AssistantSegment>& segments,
                                      const std::string& tail) {
        if (self != nullptr) {
            self->applyDraftUpdate(segments, tail);
        }
    };
    streaming.onActivityChanged = [self](const std::vector<StreamingToolStep>& steps,
                                         const std::optional<StreamingActivityPhase>& indicator) {
        if (self != nullptr) {
            self->applyActivity(steps, indicator);
        }
    };
}

void ChatConversationScrollView::applyActivity(const std::vector<StreamingToolStep>& steps,
                                               const std::optional<StreamingActivityPhase>& indicator) {
    KelvorTranscriptTextView& view = textView();
    const bool wasPinned = follower().pinnedToBottom();
    std::vector<ChatMessage::ToolStep> toolSteps;
    toolSteps.reserve(steps.size());
    for (const StreamingToolStep& step : steps) {
        toolSteps.push_back({step.toolName, step.label, step.detail});
    }
    view.setDraftToolSteps(std::move(toolSteps));
    view.setDraftIndicator(indicator);
    view.applyDraft(true);
    if (wasPinned) {
        follower().followEnd();
    }
}

void ChatConversationScrollView::applyDraftUpdate(const std::vector<AssistantSegment>& segments,
                                                  const std::string& tail) {
    KelvorTranscriptTextView& view = textView();
    const bool wasPinned = follower().pinnedToBottom();
    view.setDraftSegments(segments);
    view.setDraftTail(tail);
    view.applyDraft(false);
    if (wasPinned) {
        follower().followEnd();
    }
}

} // namespace kelvor::app
