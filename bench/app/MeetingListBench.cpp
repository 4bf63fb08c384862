// A reload of the meetings list at its largest: 100 stored notes and 200
// pipelines (about 150 sessions). Grouping the records (conversion included)
// and applying the groups to the list with its cards kept are measured apart.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "meetings/list/MeetingListView.h"
#include "meetings/model/MeetingGrouping.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

namespace {

using namespace kelvor;
using app::MeetingDate;

std::string stamp(int minutesBack) {
    const std::time_t t = 1767628800 - static_cast<std::time_t>(minutesBack) * 60; // 2026-01-05 16:00 UTC
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

struct Records {
    std::vector<MeetingNote> notes;
    std::vector<MeetingPipeline> pipelines;
};

Records records() {
    Records r;
    for (int i = 0; i < 100; ++i) {
        MeetingNote note;
        note.id = "note-" + std::to_string(i);
        note.title = "Weekly sync " + std::to_string(i);
        note.startedAt = stamp(i * 300);
        note.endedAt = stamp(i * 300 - 45);
        note.summary = "We agreed on the launch plan and the owners of each step.";
        note.sourceApp = "Zoom";
        note.structured = {{"decisions", {"Ship Friday", "Freeze Thursday"}},
                           {"people", {"Ann", "Bob"}},
                           {"action_items", {{{"task", "Send deck"}, {"owner", "Ann"}}, "Book room"}}};
        note.metadata = {{"session_id", "session-" + std::to_string(i)}, {"segment_index", 0}};
        r.notes.push_back(std::move(note));
    }
    static const char* statuses[] = {"stopped", "transcribing", "summarizing", "failed"};
    for (int i = 0; i < 200; ++i) {
        MeetingPipeline pipeline;
        pipeline.id = "pipeline-" + std::to_string(i);
        pipeline.status = statuses[i % 4];
        pipeline.startedAt = stamp(i * 150 + 20);
        pipeline.rollingSummary = "Rolling summary so far.";
        // Fifty sessions in flight, four segments each.
        pipeline.metadata = {{"session_id", "in-flight-" + std::to_string(i / 4)}, {"segment_index", i % 4}};
        r.pipelines.push_back(std::move(pipeline));
    }
    return r;
}

std::vector<app::MeetingGroup> group(const Records& r, const app::MeetingLiveSnapshot& live,
                                     MeetingDate now) {
    std::vector<app::MeetingNoteItem> items;
    items.reserve(r.notes.size());
    for (const MeetingNote& note : r.notes) {
        items.push_back(app::MeetingGrouping::makeMeetingNoteItem(note, now));
    }
    return app::MeetingGrouping::buildMeetingGroups(items, r.pipelines, live, now);
}

void BM_GroupMeetings(benchmark::State& state) {
    const Records r = records();
    app::MeetingLiveSnapshot live;
    live.meetingSessionID = "in-flight-0";
    live.meetingRecording = app::MeetingRecordingState::recording;
    const MeetingDate now = std::chrono::system_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(group(r, live, now));
    }
}
BENCHMARK(BM_GroupMeetings)->Unit(benchmark::kMicrosecond);

// Applying a refreshed list (the live preview changed) to a list whose cards exist.
void BM_ApplyToList(benchmark::State& state) {
    const Records r = records();
    app::MeetingLiveSnapshot live;
    live.meetingSessionID = "in-flight-0";
    live.meetingRecording = app::MeetingRecordingState::recording;
    const MeetingDate now = std::chrono::system_clock::now();
    app::MeetingListView list({});
    list.resize(900, 1000);
    list.show();
    app::MeetingListView::Content content;
    content.groups = group(r, live, now);
    content.hasLoaded = true;
    content.hasLiveSession = true;
    list.setContent(content);
    QApplication::processEvents();
    int tick = 0;
    for (auto _ : state) {
        live.liveSummary = "Live summary " + std::to_string(++tick);
        state.PauseTiming();
        auto groups = group(r, live, now);
        state.ResumeTiming();
        content.groups = std::move(groups);
        list.setContent(content);
        // The layout pass that follows, as the next paint would run it.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    state.counters["groups"] = static_cast<double>(group(r, live, now).size());
}
BENCHMARK(BM_ApplyToList)->Unit(benchmark::kMillisecond);

} // namespace
