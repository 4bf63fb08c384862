#pragma once

// The private records of ChatSessionModel, shared by its source files.

#include "chat/session/ChatSessionModel.h"
#include "inference/Vocabulary.h"

#include <stop_token>

namespace kelvor::app {

// One turn, from the send until its endTurn: what it sends, how its answer
// text is being coalesced, and the stop of the worker reading its stream.
struct ChatSessionModel::TurnState {
    std::uint64_t id = 0;
    std::string text;
    std::vector<ChatAttachmentRef> attachments;
    bool isFirstTurn = false;
    bool cancelled = false;
    std::string pending; // answer text received, not yet delivered
    std::optional<Clock::TimePoint> lastDelivery;
    std::stop_source reading;
};

// The one creation of a stored session in flight; everyone who needs the
// session meanwhile waits for it.
struct ChatSessionModel::SessionCreation {
    std::vector<ServiceReply> waiters;
};

struct ChatSessionModel::AttachmentPoll {
    bool cancelled = false;
};

struct ChatSessionModel::ImportBatch {
    std::vector<QUrl> urls;
    std::size_t next = 0;
    Done done;
};

// Wraps a reply so that it runs only while `model` exists.
template <class F> auto guardedBy(ChatSessionModel* model, F action) {
    return
        [guard = QPointer<ChatSessionModel>(model), action = std::move(action)](auto&&... arguments) mutable {
            if (guard) {
                action(std::forward<decltype(arguments)>(arguments)...);
            }
        };
}

} // namespace kelvor::app
