#pragma once

#include "agent/ChatEvent.h"
#include "chat/session/ChatSessionModel.h"
#include "inference/Vocabulary.h"
#include "runtime/CancelledError.h"
#include "runtime/Stream.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

namespace kelvor::testing {

// One turn's stream whose items the test hands over one at a time.
class ScriptedTurn {
public:
    void push(ChatEvent event) { add(std::move(event)); }
    void finish() { add(End{}); }
    void fail(std::exception_ptr error) { add(std::move(error)); }

    // Whether the reader stopped the stream (a cancelled turn).
    [[nodiscard]] bool wasStopped() const {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

    void run(Stream<ChatEvent>::Sink& sink) {
        for (;;) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, sink.stopToken(), [&] { return !items_.empty(); })) {
                stopped_ = true;
                throw CancelledError();
            }
            Item item = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            if (auto* event = std::get_if<ChatEvent>(&item)) {
                sink.yield(std::move(*event));
            } else if (auto* error = std::get_if<std::exception_ptr>(&item)) {
                std::rethrow_exception(*error);
            } else {
                return;
            }
        }
    }

private:
    struct End {};
    using Item = std::variant<ChatEvent, std::exception_ptr, End>;

    void add(Item item) {
        const std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Item> items_;
    bool stopped_ = false;
};

// Opens a scripted turn for every send and remembers what was sent.
class ScriptedTurns {
public:
    struct Sent {
        std::string text;
        std::vector<ChatAttachmentRef> attachments;
    };

    app::ChatSessionModel::TurnOpener opener() {
        return [this](ChatService&, const std::string& text, std::vector<ChatAttachmentRef> attachments) {
            auto turn = std::make_shared<ScriptedTurn>();
            {
                const std::lock_guard lock(mutex_);
                turns_.push_back(turn);
                sent_.push_back({text, std::move(attachments)});
            }
            return Stream<ChatEvent>::create([turn](Stream<ChatEvent>::Sink& sink) { turn->run(sink); });
        };
    }

    [[nodiscard]] std::size_t opened() const {
        const std::lock_guard lock(mutex_);
        return turns_.size();
    }
    [[nodiscard]] std::shared_ptr<ScriptedTurn> turn(std::size_t index) const {
        const std::lock_guard lock(mutex_);
        return turns_.at(index);
    }
    [[nodiscard]] Sent sent(std::size_t index) const {
        const std::lock_guard lock(mutex_);
        return sent_.at(index);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedTurn>> turns_;
    std::vector<Sent> sent_;
};

} // namespace kelvor::testing
