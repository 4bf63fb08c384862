#pragma once

#include "meetings/model/MeetingListSource.h"

#include <deque>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kelvor::testing {

// A coordinator whose listings answer when the test says so.
class FakeMeetingSource final : public app::MeetingListSource {
public:
    std::optional<app::MeetingLiveSnapshot> live = app::MeetingLiveSnapshot{};
    std::deque<app::Reply<std::vector<MeetingNote>>> noteReplies;
    std::deque<app::Reply<std::vector<MeetingPipeline>>> pipelineReplies;
    std::vector<std::int64_t> limits;

    std::optional<app::MeetingLiveSnapshot> liveSnapshot() const override { return live; }
    void listMeetingNotes(std::int64_t limit, app::Reply<std::vector<MeetingNote>> reply) override {
        limits.push_back(limit);
        noteReplies.push_back(std::move(reply));
    }
    void listMeetingPipelines(std::int64_t limit, app::Reply<std::vector<MeetingPipeline>> reply) override {
        limits.push_back(limit);
        pipelineReplies.push_back(std::move(reply));
    }

    void answerNotes(std::vector<MeetingNote> notes) {
        take(noteReplies)(app::Outcome<std::vector<MeetingNote>>::success(std::move(notes)));
    }
    void answerPipelines(std::vector<MeetingPipeline> pipelines) {
        take(pipelineReplies)(app::Outcome<std::vector<MeetingPipeline>>::success(std::move(pipelines)));
    }
    template <class T> static void fail(std::deque<app::Reply<T>>& replies) {
        take(replies)(
            app::Outcome<T>::failure(std::make_exception_ptr(std::runtime_error("listing failed"))));
    }

private:
    template <class R> static R take(std::deque<R>& replies) {
        EXPECT_FALSE(replies.empty());
        R reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }
};

} // namespace kelvor::testing
