#pragma once

#include "agent/ChatService.h"
#include "agent/ChatSessionRegistry.h"
#include "capture/recorder/AccessibilityCaptureSession.h"
#include "capture/recorder/MemoryEventQueue.h"
#include "coordinator/BackendCoordinator.h"
#include "coordinator/ModelProvisioning.h"
#include "meetings/calls/CallDetector.h"
#include "meetings/capture/MeetingCaptureSession.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "memory/MemoryService.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "repository/MemoryRepository.h"
#include "runtime/CancelledError.h"
#include "runtime/Clock.h"
#include "runtime/TimerQueue.h"
#include "store/Connection.h"
#include "support/Eventually.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace kelvor::testing {

// The record-this-call prompt as the tests see it.
class FakeCallPrompt final : public app::CallPromptPanel {
public:
    void show(const DetectedCall& call, std::function<void()> record,
              std::function<void()> dismiss) override {
        shown.push_back(call);
        this->record = std::move(record);
        this->dismiss = std::move(dismiss);
    }
    void fadeOut() override { ++fadeOuts; }

    std::vector<DetectedCall> shown;
    std::function<void()> record;
    std::function<void()> dismiss;
    int fadeOuts = 0;
};

// The live-notes widget: on screen or not, expanded or not, and what it was told in order.
class FakeLiveNotes final : public app::LiveNotesPanel {
public:
    void show(app::BackendCoordinator&) override {
        visible = true;
        log.push_back("show");
    }
    [[nodiscard]] bool isPanelVisible() const override { return visible; }
    void collapse() override {
        expanded = false;
        log.push_back("collapse");
    }
    void orderOut() override {
        visible = false;
        log.push_back("orderOut");
    }

    bool visible = false;
    bool expanded = false;
    std::vector<std::string> log;
};

// Models that are present or not; a run reports what the test scripts and can
// be held until the test lets it finish.
class FakeModels final : public app::ModelProvisioning {
public:
    [[nodiscard]] bool allModelsPresent() const override { return present; }
    void provision(const std::function<void(const Progress&)>& progress,
                   std::stop_token stop) const override {
        // A stop wakes the held run.
        const std::stop_callback wake(stop, [this] {
            const std::lock_guard guard(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ++runs_;
        lastProgress_ = progress;
        for (const Progress& report : reports) {
            progress(report);
        }
        reported_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || stop.stop_requested(); });
        if (!released_) {
            throw CancelledError();
        }
        if (failure) {
            throw std::runtime_error(*failure);
        }
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void awaitReported() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reported_; });
    }
    int runs() const {
        const std::lock_guard lock(mutex_);
        return runs_;
    }
    // Reports once more, as a report that arrives late would.
    void reportLate(const Progress& report) {
        std::function<void(const Progress&)> progress;
        {
            const std::lock_guard lock(mutex_);
            progress = lastProgress_;
        }
        progress(report);
    }

    bool present = false;
    std::vector<Progress> reports;
    std::optional<std::string> failure;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int runs_ = 0;
    mutable bool reported_ = false;
    bool released_ = false;
    mutable std::function<void(const Progress&)> lastProgress_;
};

// A coordinator over a handle of real services on a temporary store, with
// fakes for the sound system, the accessibility layer, the model and the panels.
class CoordinatorFixture : public ::testing::Test {
protected:
    CoordinatorFixture() : db(store.open()) {
        Connection::migrate(*db);
        repository = std::make_shared<MemoryRepository>(db, backend, wallClock);
        artifacts = std::make_shared<MeetingArtifacts>(
            MeetingArtifacts::Locations{files.path() / "capture", files.path() / "tracks"});
        memory = std::make_shared<MemoryService>(repository, backend, MemoryService::Hooks{}, wallClock,
                                                 artifacts);
        capture = std::make_shared<AccessibilityCaptureSession>(
            std::make_shared<MemoryServiceEventQueue>(memory), files.path() / "accessibility" / "config.json",
            files.path() / "accessibility" / "exclusions.json",
            AccessibilityCaptureSession::Dependencies{accessibility, timers, wallClock});
        ChatServiceParts parts;
        parts.memory = memory;
        parts.repository = repository;
        parts.backend = backend;
        parts.dateProvider = wallClock;
        registry = ChatSessionRegistry::make(parts, files.path() / "attachments");
        summarizer = std::make_shared<MeetingRollingSummarizer>(
            MeetingRollingSummarizer::Configuration{repository, backend, nullptr, nullptr});
        callDetector =
            std::make_shared<CallDetector>(devices, timers, std::chrono::seconds(4), [](std::int32_t pid) {
                return pid == 100 ? std::optional<std::string>("zoom") : std::nullopt;
            });
        pool.setMaxThreadCount(4);
        preferences = std::make_shared<app::Preferences>(files.path() / "config" / "Kelvor.ini");
    }

    ~CoordinatorFixture() override {
        coordinator.reset();
        pool.waitForDone();
        QCoreApplication::sendPostedEvents();
        summarizer->stop();
    }

    app::BackendCoordinator::Environment environment() {
        app::BackendCoordinator::Environment env;
        env.preferences = preferences;
        env.notifications = &notifications;
        env.applicationState = &applicationState;
        env.pool = &pool;
        env.clock = clock;
        env.timers = timers;
        env.wallClock = wallClock;
        env.accessibility = accessibility;
        env.makeCaptureSession = [this](std::shared_ptr<MemoryService> service, const std::string& pipelineID,
                                        MeetingCaptureConfig config) {
            capturesMade.fetch_add(1);
            {
                const std::lock_guard lock(offsetsMutex);
                captureOffsets.push_back(config.startOffsetMS);
            }
            return std::make_shared<MeetingCaptureSession>(
                std::move(service), pipelineID, std::move(config),
                MeetingCaptureSession::Environment{devices, nullptr, nullptr});
        };
        env.models = models;
        env.callPrompt = callPrompt;
        env.liveNotesWidget = liveNotes;
        return env;
    }

    app::BackendCoordinator& make() {
        coordinator = std::make_unique<app::BackendCoordinator>(environment());
        return *coordinator;
    }

    KelvorBootstrap::Handle handle() {
        KelvorBootstrap::Handle h;
        h.memoryService = memory;
        h.chatRegistry = registry;
        h.repository = repository;
        h.backend = backend;
        h.screenCapture = capture;
        h.rollingSummarizer = summarizer;
        h.callDetector = callDetector;
        return h;
    }

    app::BackendCoordinator& attached() {
        make().attach(handle());
        settle();
        return *coordinator;
    }

    // A finished meeting, "Design review" (session "s-design"), with its people,
    // a decision and an action item.
    void storeMeeting() {
        const MeetingPipeline pipeline = memory->startMeeting(
            std::string("Design review"), nlohmann::json{{"session_id", "s-design"}, {"segment_index", 0}});
        repository->finalizeMeeting(
            pipeline.id, std::nullopt, std::string("Design review"),
            "We agreed to cut the second onboarding step.",
            {{"people", {"Ann", "Bob"}},
             {"decisions", {"Ship the beta on Friday"}},
             {"action_items", {{{"task", "Send the deck"}, {"owner", "Ann"}, {"done", false}}}}});
    }

    // Waits (running the main loop) until `ready` holds.
    template <class Ready> static bool waitUntil(Ready ready) { return kelvor::testing::eventually(ready); }

    // Runs the work already handed to the pool and every delivery it posts.
    void settle() {
        for (int round = 0; round < 100; ++round) {
            pool.waitForDone();
            QCoreApplication::sendPostedEvents();
            const bool more = QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(
                QEventLoop::AllEvents);
            if (!more && pool.activeThreadCount() == 0) {
                return;
            }
        }
    }

    template <class V = std::monostate, class Operation> app::Outcome<V> await(Operation&& operation) {
        std::optional<app::Outcome<V>> got;
        operation(app::Reply<V>([&](app::Outcome<V> outcome) { got.emplace(std::move(outcome)); }));
        if (!waitUntil([&] { return got.has_value(); })) {
            ADD_FAILURE() << "no reply";
            return app::Outcome<V>::failure(std::make_exception_ptr(std::runtime_error("no reply")));
        }
        return std::move(*got);
    }

    template <class Operation> void awaitDone(Operation&& operation) {
        bool done = false;
        operation(std::function<void()>([&] { done = true; }));
        EXPECT_TRUE(waitUntil([&] { return done; }));
    }

    std::int64_t count(const std::string& table) {
        return db->scalar("SELECT COUNT(*) FROM " + table)->asInteger().value_or(-1);
    }

    static std::string messageOf(const std::exception_ptr& error) { return app::describeError(error); }

    TestStore store;
    std::shared_ptr<Database> db;
    std::shared_ptr<ManualWallClock> wallClock = std::make_shared<ManualWallClock>(
        std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + std::chrono::hours{10});
    std::shared_ptr<FakeLLMBackend> backend = std::make_shared<FakeLLMBackend>();
    std::shared_ptr<MemoryRepository> repository;
    TempDirectory files;
    std::shared_ptr<MeetingArtifacts> artifacts;
    std::shared_ptr<MemoryService> memory;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TimerQueue> timers = std::make_shared<TimerQueue>(clock);
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<AccessibilityCaptureSession> capture;
    std::shared_ptr<ChatSessionRegistry> registry;
    std::shared_ptr<MeetingRollingSummarizer> summarizer;
    std::shared_ptr<CallDetector> callDetector;
    std::shared_ptr<FakeCallPrompt> callPrompt = std::make_shared<FakeCallPrompt>();
    std::shared_ptr<FakeLiveNotes> liveNotes = std::make_shared<FakeLiveNotes>();
    std::shared_ptr<FakeModels> models = std::make_shared<FakeModels>();
    std::shared_ptr<app::Preferences> preferences;
    app::NotificationCenter notifications;
    app::ApplicationState applicationState{nullptr, false};
    QThreadPool pool;
    std::atomic<int> capturesMade{0};
    std::mutex offsetsMutex;
    std::vector<std::int64_t> captureOffsets; // guarded by offsetsMutex
    std::unique_ptr<app::BackendCoordinator> coordinator;
};

} // namespace kelvor::testing
