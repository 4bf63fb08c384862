#include "CaptureHarness.h"
#include "capture/config/CaptureSettingsError.h"
#include "capture/recorder/AccessibilityCaptureError.h"
#include "capture/recorder/AccessibilityCaptureSession.h"
#include "support/Deadline.h"
#include "support/TempDirectory.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace kelvor {
namespace {

using testing::fakeNode;
using State = AccessibilityCaptureState;
using Case = AccessibilityCaptureState::Case;

constexpr ProcessID editorPID = 10;

// Holds every queued event until released.
class GatedEventQueue final : public MemoryEventQueue {
public:
    void queueEvent(const EventCreateRequest& request) override {
        arrived_.count_down();
        released_.wait();
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    void awaitFirst() { arrived_.wait(); }
    void release() { released_.count_down(); }
    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    std::latch arrived_{1};
    std::latch released_{1};
    std::mutex mutex_;
    std::vector<EventCreateRequest> requests_;
};

class CaptureSessionTest : public ::testing::Test {
protected:
    testing::CaptureHarness h;
    testing::TempDirectory directory;
    std::filesystem::path configPath = directory.path() / "accessibility" / "config.json";
    std::filesystem::path exclusionsPath = directory.path() / "accessibility" / "exclusions.json";
    std::shared_ptr<testing::RecordingEventQueue> events = std::make_shared<testing::RecordingEventQueue>();
    std::vector<State> changes;
    RunningApplication editor{editorPID, std::string("org.example.Editor"), std::string("Editor")};

    void SetUp() override { h.api->addApplication(editor); }

    std::unique_ptr<AccessibilityCaptureSession> makeSession(std::shared_ptr<MemoryEventQueue> queue) {
        auto session = std::make_unique<AccessibilityCaptureSession>(
            std::move(queue), configPath, exclusionsPath,
            AccessibilityCaptureSession::Dependencies{h.api, h.timers, h.wallClock});
        session->setOnStateChange([this](const State& state) { changes.push_back(state); });
        return session;
    }

    void openWindow(const std::string& title, const std::string& text,
                    std::optional<std::string> url = std::nullopt) {
        std::vector<AccessibilityElement> children = {
            fakeNode(*h.api, editorPID, "AXStaticText", {{"AXValue", text}})};
        if (url) {
            children = {
                fakeNode(*h.api, editorPID, "AXWebArea", {{"AXURL", AccessibilityURL{*url}}}, children)};
        }
        const auto window = fakeNode(*h.api, editorPID, "AXWindow", {{"AXTitle", title}}, children);
        h.api->setFocusedWindow(editorPID, window);
        if (h.api->frontmostApplication()) {
            h.api->notify(window, AXName::focusedWindowChanged);
        } else {
            h.api->activate(editorPID);
        }
        h.drain();
    }

    void writeConfig(const std::string& text) {
        std::filesystem::create_directories(configPath.parent_path());
        std::ofstream(configPath) << text;
    }
};

TEST_F(CaptureSessionTest, StartRunsAndASecondStartIsRefused) {
    auto session = makeSession(events);
    session->start();
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(changes, (std::vector<State>{State::of(Case::starting), State::of(Case::running)}));
    try {
        session->start();
        FAIL() << "a second start must be refused";
    } catch (const AccessibilityCaptureError& error) {
        EXPECT_EQ(error.which(), AccessibilityCaptureError::Case::alreadyRunning);
        EXPECT_STREQ(error.what(), "accessibility capture is already running");
    }
    EXPECT_EQ(session->state(), State::of(Case::running));
    EXPECT_TRUE(std::filesystem::exists(configPath));
    EXPECT_TRUE(std::filesystem::exists(exclusionsPath));
}

TEST_F(CaptureSessionTest, NothingIsReadOrCapturedWithoutTheUsersOptIn) {
    h.api->setTrusted(false);
    h.api->setFrontmost(editorPID);
    auto session = makeSession(events);
    try {
        session->start();
        FAIL() << "start must be refused";
    } catch (const AccessibilityCaptureError& error) {
        EXPECT_EQ(error.which(), AccessibilityCaptureError::Case::permissionNotGranted);
        EXPECT_STREQ(error.what(), "Accessibility permission is not granted for Kelvor.");
    }
    EXPECT_EQ(session->state(), State::of(Case::permissionMissing));
    EXPECT_FALSE(std::filesystem::exists(configPath));
    h.drain();
    EXPECT_EQ(h.api->attachedObserverCount(), 0U);
    EXPECT_EQ(h.api->promptCount(), 0);
    h.api->setTrusted(true);
    session->start();
    EXPECT_TRUE(session->isRunning());
}

TEST_F(CaptureSessionTest, PasswordManagersStayBlockedWhenTheFileEmptiesTheList) {
    writeConfig(R"({"app_blocklist_bundle_ids": []})");
    const RunningApplication keepass{50, std::string("org.keepassxc.KeePassXC"), std::string("KeePassXC")};
    h.api->addApplication(keepass);
    h.api->setFocusedWindow(
        50, fakeNode(*h.api, 50, "AXWindow", {{"AXTitle", std::string("Passwords")}},
                     {fakeNode(*h.api, 50, "AXStaticText", {{"AXValue", std::string("bank login")}})}));
    h.api->setFrontmost(50);
    auto session = makeSession(events);
    session->start();
    h.drain();
    EXPECT_TRUE(session->manager()->sessions().empty());
    EXPECT_EQ(h.api->attachedObserverCount(), 0U);
}

TEST_F(CaptureSessionTest, UnreadableSettingsFailTheStart) {
    writeConfig(R"({"min_dwell_seconds": "30"})");
    auto session = makeSession(events);
    EXPECT_THROW(session->start(), CaptureSettingsError);
    EXPECT_EQ(session->state(), State::failed("Kelvor couldn't read its capture settings."));
    EXPECT_NE(session->state(), State::failed("another message"));
    EXPECT_FALSE(session->manager());
    session->stop();
    EXPECT_EQ(session->state(), State::of(Case::stopped));
}

TEST_F(CaptureSessionTest, StoppingAnIdleSessionChangesNothing) {
    auto session = makeSession(events);
    session->stop();
    EXPECT_TRUE(changes.empty());
}

TEST_F(CaptureSessionTest, StopClosesSessionsAndQueuesTheirEvents) {
    auto session = makeSession(events);
    session->start();
    h.drain();
    openWindow("Report", "The quarterly report covers river ecology.");
    openWindow("Tiny", "short");                                       // below the gate, no address
    openWindow("Tiny page", "x", std::string("https://example.com/")); // a page is recorded regardless
    session->stop();
    EXPECT_EQ(session->state(), State::of(Case::stopped));
    const auto requests = events->requests();
    ASSERT_EQ(requests.size(), 2U);
    std::set<std::string> titles;
    for (const auto& request : requests) {
        titles.insert(request.title);
        EXPECT_EQ(request.criticalData["close_reason"], "capture_stopped");
        EXPECT_EQ(request.appName, "Editor");
        EXPECT_EQ(request.timestamp, EventTimestamp::unixSeconds(1'772'355'600.0));
    }
    EXPECT_EQ(titles, (std::set<std::string>{"Report", "Tiny page"}));
    EXPECT_EQ(changes.back(), State::of(Case::stopped));
    EXPECT_EQ(changes[changes.size() - 2], State::of(Case::stopping));
    EXPECT_FALSE(session->recorder());
}

TEST_F(CaptureSessionTest, StopWaitsForRecordsInFlight) {
    auto gated = std::make_shared<GatedEventQueue>();
    auto session = makeSession(gated);
    session->start();
    h.drain();
    openWindow("One", "The first article is long enough to record.");
    openWindow("Two", "The second article is long enough to record.");
    openWindow("Three", "The third article is long enough to record.");
    std::jthread stopper([&] { session->stop(); });
    gated->awaitFirst();
    EXPECT_EQ(session->state(), State::of(Case::stopping));
    gated->release();
    stopper.join();
    EXPECT_EQ(gated->count(), 3U);
    EXPECT_EQ(session->state(), State::of(Case::stopped));
}

TEST_F(CaptureSessionTest, FailedRecordsAreKeptUpToTheLastHundred) {
    events->failWith("title must not be empty");
    AccessibilityEventRecorder recorder(events, 20);
    const CapturePayload payload = {{"text", "enough text to pass the gate"}, {"app", "Editor"}};
    recorder.handle(payload);
    recorder.waitForPendingRecords();
    EXPECT_EQ(recorder.pendingCount(), 0);
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"title must not be empty"});
    for (int i = 0; i < 104; ++i) {
        events->failWith("failure " + std::to_string(i));
        recorder.record(payload);
    }
    const auto errors = recorder.errors();
    ASSERT_EQ(errors.size(), AccessibilityEventRecorder::errorLimit);
    EXPECT_EQ(errors.front(), "failure 4");
    EXPECT_EQ(errors.back(), "failure 103");
}

TEST(RecorderGateTest, TextOrAddress) {
    const std::vector<std::pair<CapturePayload, bool>> cases = {
        {{{"text", std::string(19, 'a')}}, false},
        {{{"text", std::string(20, 'a')}}, true},
        {{{"text", ""}, {"url", "https://a.example"}}, true},
        {{{"text", ""}, {"url", ""}}, false},
        {{{"text", 12345678901234567890.0}}, false},
    };
    for (const auto& [payload, expected] : cases) {
        EXPECT_EQ(AccessibilityEventRecorder::shouldEmit(payload, 20), expected) << payload.dump();
    }
}

TEST_F(CaptureSessionTest, ExclusionsUpdateWritesTheFileAndAppliesItWhileRunning) {
    auto session = makeSession(events);
    session->updateExclusions({{"Org.Example.Editor ", ""}}, {{"www.example.com"}});
    EXPECT_EQ(session->loadExclusions(),
              (TrackingExclusions{{{"org.example.editor", "org.example.editor"}}, {{"example.com"}}}));
    session->updateExclusions({}, {});
    session->start();
    h.drain();
    openWindow("Report", "The quarterly report covers river ecology.");
    ASSERT_EQ(session->manager()->sessions().size(), 1U);
    session->updateExclusions({{"org.example.editor", "Editor"}}, {});
    h.drain();
    EXPECT_TRUE(session->manager()->sessions().empty());
    session->stop();
    const auto requests = events->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].criticalData["close_reason"], "excluded");
}

TEST_F(CaptureSessionTest, AnUnreadableExclusionsFileIsAnErrorAndIsKept) {
    std::filesystem::create_directories(exclusionsPath.parent_path());
    const std::string broken =
        "{\"apps\": [{\"bundleID\": \"org.example.bank\", \"displayName\": \"Bank\"}]}";
    std::ofstream(exclusionsPath) << broken;
    auto session = makeSession(events);
    // Never an empty list: settings would save it over the user's own entries.
    EXPECT_THROW((void)session->loadExclusions(), CaptureSettingsError);
    EXPECT_THROW(session->start(), CaptureSettingsError);
    EXPECT_EQ(session->state().which, Case::failed);
    std::ifstream file(exclusionsPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), broken);
}

// Whether thread `thread` of this process is asleep in a futex: waiting for
// a lock or a condition.
bool asleepOnALock(pid_t thread) {
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && number == SYS_futex;
}

TEST_F(CaptureSessionTest, AnExclusionSavedWhileStartIsUnderWayIsKeptAndApplied) {
    auto session = makeSession(events);
    std::jthread saver;
    std::atomic<pid_t> saverThread = 0;
    std::atomic<bool> saved = false;
    // The start has read the exclusions and hands its new manager the work of
    // going live: a save made now is held until the start is done, or it would
    // miss the lists the capture runs with. The start goes on once the save
    // has either ended or sleeps.
    h.api->manualQueue().setOnPost([&] {
        if (saver.joinable()) {
            return;
        }
        saver = std::jthread([&] {
            saverThread = static_cast<pid_t>(::gettid());
            session->updateExclusions({{"org.example.editor", "Editor"}}, {});
            saved = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + testing::deadline;
        while (!saved && !(saverThread != 0 && asleepOnALock(saverThread)) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    });
    session->start();
    h.api->manualQueue().setOnPost({});
    saver.join();
    EXPECT_EQ(session->loadExclusions().apps, (std::vector<ExcludedApp>{{"org.example.editor", "Editor"}}));
    h.drain();
    openWindow("Report", "The quarterly report covers river ecology.");
    EXPECT_TRUE(session->manager()->sessions().empty()) << "the running capture misses the saved exclusion";
    session->stop();
    EXPECT_TRUE(events->requests().empty());
}

} // namespace
} // namespace kelvor
