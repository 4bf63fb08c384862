#include "memory/pipeline/EventPipeline.h"
#include "models/MLXBackend.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"
#include "support/models/TinyChatModel.h"
#include "toolkit/ThreadPool.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

// The pipeline over the real backend with tiny random models: their replies
// are noise and their embeddings have the wrong width, so events end parked or
// skipped. What matters is that every run ends soundly and the inbox drains.
TEST(EventPipelineMLXIntegrationTest, NoiseFromRealModelsLeavesTheStoreSound) {
    TempDirectory temp;
    const ScopedEnvironment cache{"XDG_CACHE_HOME", temp.path().string()};
    const ScopedEnvironment hub{"KELVOR_HUB_ENDPOINT", "http://127.0.0.1:9"};
    const auto models = temp.path() / "Kelvor" / "models";
    writeTinyChatModel(models / "Qwen3.5-4B-4bit", 7);
    writeTinyChatModel(models / "Qwen3.5-9B-4bit", 11);
    writeTinyChatModel(models / "Qwen3-Embedding-4B-4bit-DWQ", 13, true);

    MLXBackendOptions options;
    options.threadPool = std::make_shared<toolkit::ThreadPool>(2);
    auto backend = std::make_shared<MLXBackend>(options);

    TestStore store;
    const auto db = store.open();
    Connection::migrate(*db);
    auto repository = std::make_shared<MemoryRepository>(db, backend);
    for (int i = 0; i < 3; ++i) {
        repository->enqueueInboxEvent("Notes", "2024-05-06T10:0" + std::to_string(i) + ":00Z",
                                      "Meeting notes " + std::to_string(i), "compose", {{"n", i}},
                                      {{"text", "Ada met Grace about the compiler"}});
    }
    EventPipeline pipeline(repository, backend, std::make_shared<SchedulerGate>(nullptr, [] { return 1; }));
    for (int run = 0; run < 6 && repository->countInboxEvents() > 0; ++run) {
        try {
            const auto result = pipeline.run(20);
            if (!result.batchID) {
                break;
            }
        } catch (const std::invalid_argument& error) {
            // The tiny embedding model's vectors have the wrong width: projection
            // parks the row and ends the run, as it must.
            EXPECT_NE(std::string(error.what()).find("an embedding must be 10240 bytes"), std::string::npos);
        }
    }
    const auto pending =
        db->scalar("SELECT COUNT(*) FROM raw_event_inbox WHERE finalization_state != 'failed'")->asInteger();
    const auto filed = db->scalar("SELECT COUNT(*) FROM raw_events")->asInteger();
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(*filed + *db->scalar("SELECT COUNT(*) FROM raw_event_inbox")->asInteger(), 3);
    EXPECT_EQ(db->scalar("PRAGMA integrity_check")->asText(), "ok");
}

} // namespace
} // namespace kelvor::testing
