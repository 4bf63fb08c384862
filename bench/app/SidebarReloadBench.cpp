// How long the sidebar takes from a reload of 200 chat threads until the list
// is painted: from an empty sidebar (every row made) and with the rows
// already there (one title changed).
#include "account/AccountService.h"
#include "agent/ChatSessionRegistry.h"
#include "chat/store/ChatStore.h"
#include "coordinator/BackendCoordinator.h"
#include "memory/MemoryService.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "repository/MemoryRepository.h"
#include "shell/sidebar/SidebarView.h"
#include "shell/window/MainViewState.h"
#include "store/Connection.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"

#include <QApplication>
#include <QPixmap>
#include <benchmark/benchmark.h>

namespace kelvor {
namespace {

constexpr int threads = 200;

std::string threadID(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// A coordinator attached to a store of 200 threads, three of them pinned.
struct StoredThreads {
    testing::TestStore store;
    testing::TempDirectory files;
    std::shared_ptr<Database> db = store.open();
    std::shared_ptr<testing::FakeLLMBackend> backend = std::make_shared<testing::FakeLLMBackend>();
    std::shared_ptr<MemoryRepository> repository;
    std::shared_ptr<MemoryService> memory;
    app::NotificationCenter notifications;
    app::ApplicationState applicationState{nullptr, false};
    std::unique_ptr<app::BackendCoordinator> coordinator;

    StoredThreads() {
        Connection::migrate(*db);
        repository = std::make_shared<MemoryRepository>(db, backend);
        memory =
            std::make_shared<MemoryService>(repository, backend, MemoryService::Hooks{}, systemWallClock(),
                                            std::make_shared<MeetingArtifacts>(MeetingArtifacts::Locations{
                                                files.path() / "capture", files.path() / "tracks"}));
        db->execute("BEGIN");
        for (int n = 0; n < threads; ++n) {
            db->run("INSERT INTO chat_sessions (id, title, pinned_at, updated_at) VALUES (?, ?, ?, ?)",
                    {threadID(n), "A conversation about the plans for week " + std::to_string(n),
                     n < 3 ? SQLValue(std::string("2024-05-06 08:00:00")) : SQLValue::null(),
                     "2024-05-06 09:" + std::to_string(10 + n / 60) + ":" + std::to_string(10 + n % 50)});
        }
        db->execute("COMMIT");
        app::BackendCoordinator::Environment env;
        env.preferences = std::make_shared<app::Preferences>(files.path() / "Kelvor.ini");
        env.notifications = &notifications;
        env.applicationState = &applicationState;
        env.accessibility = std::make_shared<FakeAccessibility>();
        coordinator = std::make_unique<app::BackendCoordinator>(env);
        ChatServiceParts parts;
        parts.memory = memory;
        parts.repository = repository;
        parts.backend = backend;
        parts.dateProvider = systemWallClock();
        KelvorBootstrap::Handle handle;
        handle.repository = repository;
        handle.memoryService = memory;
        handle.chatRegistry = ChatSessionRegistry::make(parts, files.path() / "attachments");
        coordinator->attach(handle);
    }
};

// A signed-in account that does nothing: the sidebar only reads its name.
class SignedInAccount final : public app::AccountService {
public:
    [[nodiscard]] bool hasSession() const override { return true; }
    [[nodiscard]] std::optional<QString> accessToken() const override { return QStringLiteral("token"); }
    [[nodiscard]] std::optional<QString> displayName() const override { return QStringLiteral("Ada"); }
    void beginSignIn() override {}
    void signOut() override {}
    void recordLegalConsent(const QString&, const QString&) override {}
};

// One sidebar over its own store, sized as the window shows it.
struct Sidebar {
    app::MainViewState state;
    app::ChatStore chats;
    SignedInAccount auth;
    std::unique_ptr<app::SidebarView> view;

    explicit Sidebar(app::BackendCoordinator& coordinator) {
        chats.attachCoordinator(coordinator);
        view =
            std::make_unique<app::SidebarView>(app::SidebarView::Services{state, chats, coordinator, auth});
        view->resize(220, 900);
        view->show();
    }

    // Reloads and waits for the list, then paints the sidebar.
    void reloadAndPaint() {
        bool done = false;
        chats.reload([&] { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::sendPostedEvents(); // the layout of the new rows
        benchmark::DoNotOptimize(view->grab());
    }
};

void BM_SidebarFirstReload(benchmark::State& state) {
    StoredThreads stored;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sidebar = std::make_unique<Sidebar>(*stored.coordinator);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        sidebar->reloadAndPaint();
        rows = sidebar->view->rows().size();
        state.PauseTiming();
        sidebar.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SidebarFirstReload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SidebarReloadOneTitleChanged(benchmark::State& state) {
    StoredThreads stored;
    Sidebar sidebar(*stored.coordinator);
    sidebar.reloadAndPaint();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stored.db->run("UPDATE chat_sessions SET title = ? WHERE id = ?",
                       {"Renamed " + std::to_string(++round), threadID(100)});
        state.ResumeTiming();
        sidebar.reloadAndPaint();
    }
    state.counters["rows"] = static_cast<double>(sidebar.view->rows().size());
}
BENCHMARK(BM_SidebarReloadOneTitleChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kelvor
