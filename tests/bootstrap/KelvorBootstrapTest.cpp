#include "bootstrap/KelvorBootstrap.h"

#include "bootstrap/BootstrapBackground.h"
#include "bootstrap/LocalArtifactPurge.h"
#include "capture/recorder/AccessibilityCaptureSession.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "meetings/transcription/MeetingTranscriptionRuntime.h"
#include "memory/MemoryService.h"
#include "memory/meetings/MeetingArtifacts.h"
#include "memory/scheduler/Scheduler.h"
#include "models/speech/FakeSpeechBackend.h"
#include "models/speech/Speech.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "platform/secrets/fake/InMemorySecretStore.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/FakeLLMBackend.h"
#include "support/FileContents.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"
#include "toolkit/audio/AudioFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777U;
}

// A home of its own: data, caches and state folders in a temporary directory,
// services on fakes.
class KelvorBootstrapTest : public ::testing::Test {
protected:
    TempDirectory home;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (home.path() / "data").string()};
    ScopedEnvironment cacheHome{"XDG_CACHE_HOME", (home.path() / "cache").string()};
    ScopedEnvironment stateHome{"XDG_STATE_HOME", (home.path() / "state").string()};
    ScopedEnvironment dataOverride{"KELVOR_APP_DATA_DIR", std::nullopt};
    ScopedEnvironment databaseOverride{"KELVOR_DB_PATH", std::nullopt};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    KeychainKey key{"app.kelvor.db_key.test", "default", "Kelvor DB Key", true, secrets};
    std::shared_ptr<FakeLLMBackend> backend = std::make_shared<FakeLLMBackend>();
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeSpeechBackend> speech = std::make_shared<FakeSpeechBackend>(
        Speech::resolveModelID(), std::vector<std::string>{"Hello there."}, 1000);

    [[nodiscard]] std::string databasePath() const { return (home.path() / "memory_store.db").string(); }

    KelvorBootstrap::Options options() {
        KelvorBootstrap::Options options;
        options.accessibility = accessibility;
        options.audio = std::make_shared<FakeAudioDevices>();
        options.languageModelBackend = backend;
        options.speechBackend = speech;
        return options;
    }

    KelvorBootstrap::Handle start(bool capture = false, bool scheduler = false) {
        return KelvorBootstrap::start(databasePath(), key, capture, scheduler, options());
    }

    // The text start() fails with.
    std::string failureOf(const std::optional<std::string>& path) {
        try {
            (void)KelvorBootstrap::start(path, key, false, false, options());
        } catch (const std::exception& error) {
            return error.what();
        }
        ADD_FAILURE() << "start succeeded";
        return {};
    }
};

TEST(BootstrapError, DescriptionsNameTheStepAndWrapTheUnderlyingError) {
    const std::runtime_error underlying("disk I/O error");
    using E = KelvorBootstrap::BootstrapError;
    const std::vector<std::pair<E, std::string>> cases{
        {E::keychainKeyFetchFailed(underlying), "keychain key fetch failed: disk I/O error"},
        {E::keychainKeyInitFailed(underlying), "keychain key init failed: disk I/O error"},
        {E::keychainKeyMissing("/tmp/k/memory_store.db"),
         "keychain key missing but DB file exists at /tmp/k/memory_store.db; refusing to overwrite with a "
         "new key"},
        {E::databaseOpenFailed(underlying), "database open failed: disk I/O error"},
        {E::schemaInitFailed(underlying), "schema init failed: disk I/O error"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(std::string(error.what()), text);
    }
    EXPECT_EQ(E::keychainKeyMissing("/a.db").dbPath(), "/a.db");
}

TEST_F(KelvorBootstrapTest, FirstLaunchCreatesTheKeyAndAnEncryptedDatabaseTheNextLaunchReuses) {
    {
        const auto handle = start();
        handle.background->waitForTasks();
        KelvorBootstrap::shutdown(handle);
    }
    const auto stored = secrets->item(key.service, key.account);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), KeychainKey::keyByteCount);
    ASSERT_TRUE(fs::exists(databasePath()));
    EXPECT_EQ(modeOf(databasePath()), 0600U);
    EXPECT_FALSE(
        fileContents(databasePath()).starts_with("SQLite format 3")); // ciphertext from the first page

    const auto handle = start();
    EXPECT_EQ(secrets->item(key.service, key.account), stored);
    EXPECT_NO_THROW((void)handle.repository->listMeetingPipelines(10));
    KelvorBootstrap::shutdown(handle);
}

TEST_F(KelvorBootstrapTest, ADatabaseWithoutItsKeyIsRefusedAndLeftUntouched) {
    { std::ofstream(databasePath(), std::ios::binary) << "encrypted pages"; }
    EXPECT_EQ(failureOf(databasePath()), "keychain key missing but DB file exists at " + databasePath() +
                                             "; refusing to overwrite with a new key");
    EXPECT_EQ(fileContents(databasePath()), "encrypted pages");
    EXPECT_FALSE(secrets->item(key.service, key.account));
}

TEST_F(KelvorBootstrapTest, KeyFailuresBecomeTheirBootstrapErrors) {
    // An item that reads as missing but exists: creating one would clobber it.
    secrets->put(key.service, key.account, std::vector<unsigned char>(32, 7));
    secrets->failReadsWith(SecretStatus::itemNotFound);
    EXPECT_EQ(failureOf(databasePath()), std::string("keychain key init failed: ") +
                                             KeychainKeyError(KeychainKeyError::Case::alreadyExists).what());

    secrets->failReadsWith(SecretStatus::authFailed);
    EXPECT_EQ(failureOf(databasePath()),
              std::string("keychain key fetch failed: ") +
                  KeychainKeyError(KeychainKeyError::Case::authDenied, SecretStatus::authFailed).what());
    EXPECT_FALSE(fs::exists(databasePath()));
}

TEST_F(KelvorBootstrapTest, AnInMemoryDatabaseGetsAFreshKey) {
    const auto handle =
        KelvorBootstrap::start(std::string(Connection::inMemoryPath), key, false, false, options());
    EXPECT_TRUE(secrets->item(key.service, key.account));
    KelvorBootstrap::shutdown(handle);
}

TEST_F(KelvorBootstrapTest, WithoutCaptureAndSchedulerNothingRunsButRecoveryAndCatchUp) {
    const LogCapture log;
    const auto handle = start(false, false);
    for (const bool present : {!!handle.scheduler, !!handle.memoryService, !!handle.chatRegistry,
                               !!handle.chatAttachmentIndexer, !!handle.gate, !!handle.repository,
                               !!handle.backend, !!handle.screenCapture, !!handle.transcriptionRuntime,
                               !!handle.speechBackend, !!handle.rollingSummarizer, !!handle.callDetector}) {
        EXPECT_TRUE(present);
    }
    EXPECT_EQ(handle.backend, backend);
    EXPECT_FALSE(handle.screenCapture->isRunning());
    EXPECT_FALSE(handle.scheduler->isStarted());
    EXPECT_EQ(handle.memoryService->runPipelineBurst(8),
              (nlohmann::json{
                  {"events_processed", 0}, {"more_pending", false}, {"aborted", false}, {"batch_size", 8}}));
    handle.background->waitForTasks(); // recovery and catch-up ran to their end
    KelvorBootstrap::shutdown(handle); // capture never started: every step still runs
    EXPECT_TRUE(log.messages("bootstrap", spdlog::level::err).empty());
}

TEST_F(KelvorBootstrapTest, CaptureStartsWhenAllowedAndAMissingPermissionIsNotAnError) {
    {
        const auto handle = start(true, true);
        EXPECT_TRUE(handle.screenCapture->isRunning());
        EXPECT_TRUE(handle.scheduler->isStarted());
        EXPECT_TRUE(fs::is_directory(LocalArtifactPurge::appDataDirectory() / "accessibility"));
        KelvorBootstrap::shutdown(handle);
        EXPECT_FALSE(handle.screenCapture->isRunning());
        EXPECT_FALSE(handle.scheduler->isStarted());
    }
    const LogCapture log;
    accessibility->setTrusted(false);
    const auto handle = start(true, false);
    EXPECT_FALSE(handle.screenCapture->isRunning());
    KelvorBootstrap::shutdown(handle);
    EXPECT_TRUE(log.messages("bootstrap", spdlog::level::err).empty());
}

TEST_F(KelvorBootstrapTest, AnInterruptedMeetingIsRecoveredTranscribedAndFinalisedAfterStart) {
    KelvorBootstrap::shutdown(start()); // the key and the schema
    const fs::path captureRoot = MeetingArtifacts::defaultLocations().captureRoot;
    const fs::path orphan = captureRoot / "kelvor-meeting-capture-6F9619FF-8B86-D011-B42D-00C04FC964FF";
    fs::create_directories(orphan);
    std::string pipelineID;
    {
        // The previous run ended while recording: a pipeline and one registered chunk.
        auto db = Connection::openWriter(databasePath(), key.read(), key);
        auto repository = std::make_shared<MemoryRepository>(db, nullptr);
        MemoryService previousRun(repository, nullptr);
        pipelineID =
            previousRun.startMeeting(std::string("Standup"), nlohmann::json{{"session_id", "S1"}}).id;
        const fs::path chunk = home.path() / "chunk.wav";
        toolkit::writeMonoWav(chunk, std::vector<float>(16000, 0.1F), 16000);
        previousRun.recordMeetingChunk(pipelineID, "me", 0, 1000, chunk.string());
    }
    backend->scriptStream({"Final summary of the standup."});
    LLMResponse structure;
    structure.content = R"({"title":"Standup","decisions":[]})";
    backend->setDefaultReply(structure);

    const auto handle = start();
    const fs::path live =
        handle.memoryService->meetingArtifacts().beginCapture(); // a recording right after start
    handle.background->waitForTasks();
    ASSERT_TRUE(handle.transcriptionRuntime->waitUntilIdle(std::chrono::seconds(60)));
    handle.rollingSummarizer->awaitFinalizations();

    const auto note = handle.repository->meetingNote(pipelineID);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->summary, "Final summary of the standup.");
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::is_directory(live));
    handle.memoryService->meetingArtifacts().endCapture(live);
    KelvorBootstrap::shutdown(handle);
}

TEST(LocalArtifactPurge, FoldersAndPurges) {
    const TempDirectory home;
    const ScopedEnvironment cacheHome("XDG_CACHE_HOME", (home.path() / "cache").string());
    const ScopedEnvironment dataHome("XDG_DATA_HOME", (home.path() / "data").string());
    {
        const ScopedEnvironment empty("KELVOR_APP_DATA_DIR", "");
        EXPECT_EQ(LocalArtifactPurge::appDataDirectory(), home.path() / "data" / "Kelvor");
    }
    const fs::path data = LocalArtifactPurge::appDataDirectory();
    const fs::path config = LocalArtifactPurge::directory(data, {"accessibility", "config.json"});
    EXPECT_EQ(config, data / "accessibility" / "config.json");
    EXPECT_TRUE(fs::is_directory(data / "accessibility"));
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(modeOf(data), 0700U);

    // No models folder: nothing to remove, and the caches folder is there, owner-only.
    LocalArtifactPurge::purgeModelCache();
    EXPECT_TRUE(fs::is_directory(LocalArtifactPurge::cachesDirectory()));
    EXPECT_EQ(modeOf(LocalArtifactPurge::cachesDirectory()), 0700U);
    const fs::path caches = LocalArtifactPurge::cachesDirectory();
    for (const fs::path& made :
         {caches / "models" / "m" / "weights", caches / "model-downloads" / "m.download" / "part",
          caches / "model-downloads" / "m.replaced-1", caches / "hub" / "o--m" / "main"}) {
        fs::create_directories(made);
    }
    std::ofstream(caches / "model-downloads" / "m.download.lock") << "";
    fs::create_directories(caches / "meeting-capture");
    LocalArtifactPurge::purgeModelCache();
    for (const char* gone : {"models", "model-downloads", "hub"}) {
        EXPECT_FALSE(fs::exists(caches / gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(caches / "meeting-capture")) << "only the models and their downloads go";

    // A base that cannot be created still gives the composed path.
    std::ofstream(home.path() / "file") << "in the way";
    EXPECT_EQ(LocalArtifactPurge::directory(home.path() / "file" / "base", {"a", "b"}),
              home.path() / "file" / "base" / "a" / "b");

    // A folder the user names keeps its mode.
    const fs::path shared = home.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(0755));
    const ScopedEnvironment named("KELVOR_APP_DATA_DIR", shared.string());
    (void)LocalArtifactPurge::directory(LocalArtifactPurge::appDataDirectory(),
                                        {"accessibility", "config.json"});
    EXPECT_EQ(modeOf(shared), 0755U);

    const auto locations = MeetingArtifacts::defaultLocations();
    fs::create_directories(locations.diarizationDirectory);
    fs::create_directories(locations.captureRoot /
                           "kelvor-meeting-capture-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    LocalArtifactPurge::purgeMeetingCaptureArtifacts();
    EXPECT_FALSE(fs::exists(locations.diarizationDirectory));
    EXPECT_TRUE(fs::is_empty(locations.captureRoot));
}

} // namespace
} // namespace kelvor::testing
