// How long the meetings screen waits for a two-hour transcript, and how much
// of that the main thread spends (the call and the delivery of the turns).
#include "coordinator/BackendCoordinator.h"
#include "memory/MemoryService.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "repository/MemoryRepository.h"
#include "runtime/TimerQueue.h"
#include "store/Connection.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>

namespace kelvor {
namespace {

using Steady = std::chrono::steady_clock;

// One stored meeting of `lines` lines, 3 s each, the two sides taking turns
// every four lines, as two hours of talk give about 2,400.
struct StoredMeeting {
    testing::TestStore store;
    testing::TempDirectory files;
    std::shared_ptr<Database> db = store.open();
    std::shared_ptr<testing::FakeLLMBackend> backend = std::make_shared<testing::FakeLLMBackend>();
    std::shared_ptr<MemoryRepository> repository;
    std::shared_ptr<MemoryService> memory;

    explicit StoredMeeting(std::int64_t lines) {
        Connection::migrate(*db);
        repository = std::make_shared<MemoryRepository>(db, backend);
        memory =
            std::make_shared<MemoryService>(repository, backend, MemoryService::Hooks{}, systemWallClock(),
                                            std::make_shared<MeetingArtifacts>(MeetingArtifacts::Locations{
                                                files.path() / "capture", files.path() / "tracks"}));
        db->run("INSERT INTO meeting_notes (id, started_at, ended_at, metadata_json) VALUES "
                "('N', '2024-05-06T10:00:00Z', '2024-05-06T12:00:00Z', '{\"session_id\":\"S\"}')");
        db->execute("BEGIN");
        for (std::int64_t i = 0; i < lines; ++i) {
            const bool mine = (i / 4) % 2 == 0;
            db->run("INSERT INTO meeting_transcript (meeting_id, lane, start_ms, end_ms, text, speaker) "
                    "VALUES ('N', ?, ?, ?, ?, ?)",
                    {std::string(mine ? "me" : "them"), i * 3000, i * 3000 + 2800,
                     std::string("we should look at the numbers for the third quarter again"),
                     mine ? SQLValue::null() : SQLValue(std::int64_t{1})});
        }
        db->execute("COMMIT");
    }
};

void BM_LoadMeetingTranscript(benchmark::State& state) {
    StoredMeeting meeting(state.range(0));
    testing::TempDirectory config;
    app::NotificationCenter notifications;
    app::ApplicationState applicationState(nullptr, false);
    app::BackendCoordinator::Environment env;
    env.preferences = std::make_shared<app::Preferences>(config.path() / "Kelvor.ini");
    env.notifications = &notifications;
    env.applicationState = &applicationState;
    env.accessibility = std::make_shared<FakeAccessibility>();
    app::BackendCoordinator coordinator(env);
    KelvorBootstrap::Handle handle;
    handle.repository = meeting.repository;
    handle.memoryService = meeting.memory;
    coordinator.attach(handle);

    double mainThreadSeconds = 0;
    std::size_t turns = 0;
    for (auto _ : state) {
        bool delivered = false;
        const auto begin = Steady::now();
        coordinator.loadMeetingTranscript(
            "S", [&](app::Outcome<std::vector<app::MeetingTranscriptEntry>> loaded) {
                const auto arrived = Steady::now();
                turns = loaded.value().size();
                delivered = true;
                mainThreadSeconds += std::chrono::duration<double>(Steady::now() - arrived).count();
            });
        mainThreadSeconds += std::chrono::duration<double>(Steady::now() - begin).count();
        while (!delivered) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["main_thread_ms"] =
        benchmark::Counter(mainThreadSeconds * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadMeetingTranscript)->Arg(2400)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kelvor
