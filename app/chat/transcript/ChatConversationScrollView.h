#pragma once

#include "chat/streaming/StreamingDisplayModel.h"
#include "chat/transcript/TranscriptScrollView.h"

#include <QPointer>
#include <vector>

namespace kelvor::app {

// The chat pane's conversation: the committed messages and, while a turn
// streams, the answer's draft and live indicator under them, following the
// end until the user scrolls away (`TranscriptScrollFollower`).
//
// It listens to one `StreamingDisplayModel` at a time: binding a model sets
// its two callbacks (which hold this view weakly and hand each draft and
// activity change to the text view at once); binding another model first
// removes the previous one's callbacks; binding the same model again changes
// nothing. Main thread only.
class ChatConversationScrollView final : public TranscriptScrollView {
    Q_OBJECT

public:
    // `richText` null: the process's shared caches.
    explicit ChatConversationScrollView(ChatRichText* richText = nullptr, QWidget* parent = nullptr);
    ~ChatConversationScrollView() override;

    // The chat view's update: the committed conversation, its display model
    // and whether a turn is running. Follows the end when it was pinned.
    void updateConversation(const std::vector<ChatMessage>& messages, StreamingDisplayModel& streaming,
                            bool isStreaming);

    void bindStreaming(StreamingDisplayModel& streaming);
    [[nodiscard]] StreamingDisplayModel* boundStreaming() const { return boundStreaming_; }

    // Hands the visible tool steps and the indicator to the text view.
    void applyActivity(const std::vector<StreamingToolStep>& steps,
                       const std::optional<StreamingActivityPhase>& indicator);
    // Hands the draft's segments and tail to the text view.
    void applyDraftUpdate(const std::vector<AssistantSegment>& segments, const std::string& tail);

private:
    QPointer<StreamingDisplayModel> boundStreaming_;
};

} // namespace kelvor::app
