// Start-up on a store of 100,000 events, migrations already applied: the time
// from the start call to the handle, which is the wait before the app can chat.
// The event vectors load in the background afterwards; that load's time is a
// counter of its own. The store is built once and kept in the temporary folder.
#include "bootstrap/BootstrapBackground.h"
#include "bootstrap/KelvorBootstrap.h"
#include "models/speech/FakeSpeechBackend.h"
#include "models/speech/Speech.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "platform/secrets/fake/InMemorySecretStore.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/FakeLLMBackend.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace kelvor {
namespace {

namespace fs = std::filesystem;

constexpr int eventCount = 100'000;

fs::path seededStore(const std::string& key) {
    const fs::path path = fs::temp_directory_path() / "kelvor-bootstrap-bench.db";
    const auto db = Connection::openWriter(path.string(), key);
    Connection::migrate(*db);
    if (db->scalar("SELECT count(*) FROM raw_events")->asInteger() != eventCount) {
        db->execute("DELETE FROM raw_events");
        db->transaction([&] {
            for (int i = 0; i < eventCount; ++i) {
                const nlohmann::json critical = {{"app", i % 3 == 0 ? "Mail" : "Firefox"},
                                                 {"url", "https://example.org/" + std::to_string(i)}};
                db->run("INSERT INTO raw_events (app_name, occurred_at, title, critical_data_json) "
                        "VALUES ('Firefox', '2026-04-08T09:00:00Z', ?, ?)",
                        {"Page " + std::to_string(i) + " about the quarterly roadmap", critical.dump()});
            }
        });
        db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return path;
}

void BM_StartToHandle(benchmark::State& state) {
    const std::string keyText(64, 'd');
    const fs::path store = seededStore(keyText);
    const fs::path home = fs::temp_directory_path() / "kelvor-bootstrap-bench-home";
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::unsetenv("KELVOR_APP_DATA_DIR");
    auto secrets = std::make_shared<InMemorySecretStore>();
    secrets->put("app.kelvor.db_key.bench", "default", std::vector<unsigned char>(32, 0xdd));
    const KeychainKey key{"app.kelvor.db_key.bench", "default", "Kelvor DB Key", true, secrets};
    double vectorLoadSeconds = 0.0;
    for (auto _ : state) {
        KelvorBootstrap::Options options;
        options.accessibility = std::make_shared<FakeAccessibility>();
        options.audio = std::make_shared<FakeAudioDevices>();
        options.languageModelBackend = std::make_shared<testing::FakeLLMBackend>();
        options.speechBackend =
            std::make_shared<FakeSpeechBackend>(Speech::resolveModelID(), std::vector<std::string>{}, 1000);
        const auto handle = KelvorBootstrap::start(store.string(), key, false, true, std::move(options));
        state.PauseTiming();
        const auto loadStart = std::chrono::steady_clock::now();
        handle.repository->waitForEventVectorLoad();
        vectorLoadSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
        handle.background->waitForTasks();
        KelvorBootstrap::shutdown(handle);
        state.ResumeTiming();
    }
    state.counters["vector_load_after_s"] =
        benchmark::Counter(vectorLoadSeconds, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_StartToHandle)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace kelvor
