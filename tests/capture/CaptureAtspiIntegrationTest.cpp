#include "capture/recorder/AccessibilityCaptureSession.h"
#include "memory/MemoryService.h"
#include "platform/accessibility/linux/AtspiAccessibility.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "store/Timestamps.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelvor {
namespace {

using namespace std::chrono_literals;

constexpr const char* windowTitle = "Kelvor Capture Probe";
constexpr const char* visibleText = "The quarterly report discusses river ecology in detail.";
constexpr const char* secret = "hunter2-secret";

// A GTK 3 window with a title, a text view and a password field.
constexpr const char* windowScript = R"(import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib
window = Gtk.Window(title=sys.argv[1])
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
view = Gtk.TextView()
view.get_buffer().set_text(sys.argv[2])
password = Gtk.Entry()
password.set_visibility(False)
password.set_text(sys.argv[3])
box.pack_start(view, True, True, 0)
box.pack_start(password, False, False, 0)
window.add(box)
window.connect('destroy', Gtk.main_quit)
window.show_all()
window.present()
def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    buffer = view.get_buffer()
    buffer.insert(buffer.get_end_iter(), ' More notes.')
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.timeout_add_seconds(90, Gtk.main_quit)
GLib.idle_add(lambda: print('ready', flush=True) and False)
Gtk.main()
)";

// The memory service's queue operation over the repository's inbox.

// The window's process, ended with the test.
class WindowProcess {
public:
    WindowProcess(const std::filesystem::path& script) {
        int fds[2];
        int inputFds[2];
        if (::pipe(fds) != 0 || ::pipe(inputFds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, inputFds[1]);
        const std::string scriptPath = script.string();
        std::vector<std::string> arguments = {"/usr/bin/python3", scriptPath, windowTitle, visibleText,
                                              secret};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(inputFds[0]);
        output_ = fds[0];
        input_ = inputFds[1];
    }
    ~WindowProcess() {
        ::close(input_); // the window quits at the end of its input
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(output_);
    }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Ends the window's process and waits for it.
    void terminate() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    // Asks the window to append text to its text view.
    void type() { (void)!::write(input_, "type\n", 5); }

    // Waits (bounded) for the window to say it is shown.
    bool awaitReady(std::chrono::milliseconds limit) {
        pollfd descriptor{output_, POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        char buffer[16] = {};
        return ::read(output_, buffer, sizeof buffer - 1) > 0 &&
               std::string_view(buffer).starts_with("ready");
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
};

// Polls `condition` on the accessibility queue until it holds or `limit` passes.
bool eventually(AccessibilityQueue& queue, const std::function<bool()>& condition,
                std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool holds = false;
        queue.runSync([&] { holds = condition(); });
        if (holds) {
            return true;
        }
        std::this_thread::sleep_for(50ms); // waiting on another process, not on our own behaviour
    }
    return false;
}

TEST(CaptureAtspiIntegrationTest, CapturesTheWindowTextButNeverThePasswordAndQueuesTheEvent) {
    testing::TempDirectory directory;
    const auto script = directory.path() / "window.py";
    std::ofstream(script) << windowScript;
    WindowProcess window(script);
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(window.awaitReady(30s)) << "the GTK window did not start";

    std::atomic<bool> optedIn = false;
    auto api =
        std::make_shared<AtspiAccessibility>(AtspiAccessibility::Options{[&] { return optedIn.load(); }});
    api->queue().runSync([] {}); // the bus is reached on the layer's thread, before its queue runs
    ASSERT_TRUE(api->isBusReachable());
    EXPECT_FALSE(api->isProcessTrusted()); // nothing before the user's opt-in
    optedIn = true;
    ASSERT_TRUE(api->isProcessTrustedWithPrompt());

    ASSERT_TRUE(eventually(
        api->queue(),
        [&] {
            const auto frontmost = api->frontmostApplication();
            return frontmost && frontmost->processID == window.pid();
        },
        30s))
        << "the window never became the active one on the accessibility bus";

    // The layer reports the password field as a secure field and refuses its text.
    api->queue().runSync([&] {
        const AccessibilityValue focused =
            api->copyAttributeValue(api->applicationElement(window.pid()), AXName::focusedWindow);
        ASSERT_TRUE(std::holds_alternative<AccessibilityElement>(focused));
        std::vector<AccessibilityElement> pending = {std::get<AccessibilityElement>(focused)};
        int secureFields = 0;
        while (!pending.empty()) {
            const AccessibilityElement element = pending.back();
            pending.pop_back();
            if (api->copyAttributeValue(element, AXName::role) ==
                AccessibilityValue(std::string("AXSecureTextField"))) {
                ++secureFields;
                EXPECT_TRUE(
                    std::holds_alternative<std::monostate>(api->copyAttributeValue(element, AXName::value)));
            }
            const AccessibilityValue children = api->copyAttributeValue(element, AXName::children);
            if (const auto* list = std::get_if<std::vector<AccessibilityElement>>(&children)) {
                pending.insert(pending.end(), list->begin(), list->end());
            }
        }
        EXPECT_EQ(secureFields, 1);
    });

    testing::TestStore store;
    const auto db = store.open();
    Connection::migrate(*db);
    const auto repositoryPointer = std::make_shared<MemoryRepository>(
        db, std::make_shared<testing::FakeLLMBackend>(), systemWallClock());
    MemoryRepository& repository = *repositoryPointer;
    auto events = std::make_shared<MemoryServiceEventQueue>(
        std::make_shared<MemoryService>(repositoryPointer, nullptr, MemoryService::Hooks{}));

    AccessibilityCaptureSession session(events, directory.path() / "accessibility" / "config.json",
                                        directory.path() / "accessibility" / "exclusions.json",
                                        {api, nullptr, nullptr});
    session.start();
    ASSERT_TRUE(session.isRunning());
    const auto manager = session.manager();
    ASSERT_TRUE(eventually(
        api->queue(), [&] { return manager->sessions().size() == 1; }, 30s))
        << "no session was opened for the window";
    window.type(); // a value change reaches the session as activity through the event listener
    ASSERT_TRUE(eventually(
        api->queue(),
        [&] {
            const auto sessions = manager->sessions();
            return sessions.size() == 1 && sessions[0].inputValueChanges > 0;
        },
        30s))
        << "the text change never reached the session";
    const pid_t windowPID = window.pid();
    window.terminate(); // its bus name leaves the accessibility bus: the session closes
    ASSERT_TRUE(eventually(
        api->queue(), [&] { return manager->sessions().empty(); }, 30s))
        << "the end of the application was not noticed";
    api->queue().runSync([&] { EXPECT_FALSE(api->runningApplication(windowPID)); });
    session.stop();

    ASSERT_EQ(repository.countInboxEvents(), 1);
    const auto claim = repository.claimInboxBatch(10);
    ASSERT_TRUE(claim);
    const auto rows = repository.pendingInboxEventsOfBatch(claim->batchID);
    ASSERT_EQ(rows.size(), 1U);
    const RawEventInbox& event = rows[0];
    EXPECT_EQ(event.title, windowTitle);
    const std::string text = event.largeData.value("text", "");
    EXPECT_NE(text.find(visibleText), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find("\u25CF"), std::string::npos); // not even the masked form
    EXPECT_EQ(event.criticalData["close_reason"], "app_terminated");
    EXPECT_FALSE(event.criticalData.value("bundle_id", "").empty());
    EXPECT_EQ(event.category, "compose"); // typed into its text view
    EXPECT_EQ(event.criticalData.dump().find(secret), std::string::npos);
}

} // namespace
} // namespace kelvor

namespace kelvor {
namespace {

// The layer's loop thread may not have entered its loop yet when the layer goes:
// the destructor's quit must still reach it.
TEST(CaptureAtspiIntegrationTest, ALayerDestroyedRightAfterItsCreationStops) {
    for (int round = 0; round < 20; ++round) {
        const AtspiAccessibility api(AtspiAccessibility::Options{[] { return false; }});
    }
}

} // namespace
} // namespace kelvor
