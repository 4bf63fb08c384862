#include "account/wipe/LocalDataWipe.h"

#include "AccountFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <QProcess>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace kelvor::app {
namespace {

namespace fs = std::filesystem;
using kelvor::testing::ScopedEnvironment;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// A home folder of temporary XDG folders holding everything Kelvor keeps, a
// sibling application's data beside it, and the database key in an in-memory
// keyring. The wipe's relaunch and termination only record.
class WipeFixture : public ::testing::Test {
protected:
    fs::path home() const { return root.path() / "home"; }
    fs::path data() const { return home() / ".local" / "share"; }
    fs::path caches() const { return home() / ".cache" / "Kelvor"; }
    fs::path logs() const { return home() / ".local" / "state" / "Kelvor" / "logs"; }

    void SetUp() override {
        for (const fs::path& file :
             {data() / "Kelvor" / "memory_store.db", data() / "Kelvor" / "memory_store.db-wal",
              data() / "Kelvor" / "memory_store.db-shm", data() / "Kelvor" / "memory_store.db-lock",
              data() / "Kelvor" / "accessibility" / "exclusions.json",
              data() / "Kelvor" / "accessibility" / "config.json",
              data() / "Kelvor" / "chat_attachments" / "1" / "report.pdf", data() / "Other" / "keep.txt",
              caches() / "models" / "chat" / "model.safetensors",
              caches() / "model-downloads" / "chat.download" / "model.safetensors",
              caches() / "model-downloads" / "chat.download.lock",
              caches() / "model-downloads" / "vision.replaced-1" / "config.json",
              caches() / "hub" / "org--chat" / "main" / "config.json",
              caches() / "meeting-capture" / "kelvor-meeting-capture-1" / "mic.wav",
              caches() / "meeting-diarization" / "track.bin", logs() / "kelvor.log",
              logs() / "kelvor.1.log"}) {
            touch(file);
        }
        key.store = secrets;
        secrets->put(key.service, key.account, std::vector<unsigned char>(32, 7));
    }

    LocalDataWipe wipe() {
        LocalDataWipe::Environment environment;
        environment.afterStep = [this](std::string_view step) { steps.emplace_back(step); };
        environment.databaseKey = key;
        environment.executable = QStringLiteral("/opt/kelvor/kelvor");
        environment.processID = 4242;
        environment.relaunch = [this](qint64 processID, const QString& executable) {
            relaunched.emplace_back(processID, executable);
            return true;
        };
        environment.terminate = [this] { ++terminations; };
        return LocalDataWipe(std::move(environment));
    }

    bool keyStored() const { return secrets->item(key.service, key.account).has_value(); }

    // Asks for the wipe and ends the process, as the settings do.
    void wipeNow(bool includeModels) {
        const LocalDataWipe asked = wipe();
        asked.run(includeModels);
        EXPECT_TRUE(asked.finishRequested());
    }

    kelvor::testing::TempDirectory root;
    ScopedEnvironment homeVariable{"HOME", (root.path() / "home").string()};
    ScopedEnvironment dataVariable{"XDG_DATA_HOME", (root.path() / "home" / ".local" / "share").string()};
    ScopedEnvironment cacheVariable{"XDG_CACHE_HOME", (root.path() / "home" / ".cache").string()};
    ScopedEnvironment stateVariable{"XDG_STATE_HOME", (root.path() / "home" / ".local" / "state").string()};
    ScopedEnvironment dataDirVariable{"KELVOR_APP_DATA_DIR", std::nullopt};
    ScopedEnvironment databaseVariable{"KELVOR_DB_PATH", std::nullopt};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    KeychainKey key = KeychainKey::defaultKey();
    std::vector<std::pair<qint64, QString>> relaunched;
    std::vector<std::string> steps;
    int terminations = 0;
};

TEST_F(WipeFixture, AskingRecordsTheWipeAndEndsTheAppTheEndOfTheProcessRemovesEverythingKelvorMade) {
    LocalDataWipe asked = wipe();
    asked.run(true);
    // Nothing goes while the application shuts down; the wipe is on record.
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(fs::exists(data() / "Kelvor" / "memory_store.db"));
    EXPECT_TRUE(keyStored());
    EXPECT_TRUE(relaunched.empty());
    const auto kept = WipeIntent::recorded({});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->request, (WipeRequest{data() / "Kelvor", data() / "Kelvor" / "memory_store.db", true}));
    EXPECT_EQ(kept->database, fileIdentity(data() / "Kelvor" / "memory_store.db"));
    EXPECT_EQ(kept->pending, std::nullopt);

    ASSERT_TRUE(asked.finishRequested());
    for (const fs::path& gone : {data() / "Kelvor", caches(), home() / ".local" / "state" / "Kelvor"}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    EXPECT_FALSE(keyStored());
    EXPECT_TRUE(fs::exists(data() / "Other" / "keep.txt"));
    EXPECT_TRUE(fs::exists(home()));
    ASSERT_EQ(relaunched.size(), 1U);
    EXPECT_EQ(relaunched.front(), std::make_pair(qint64{4242}, QStringLiteral("/opt/kelvor/kelvor")));
    EXPECT_EQ(steps, (std::vector<std::string>{"database", "data folder", "meeting capture", "models",
                                               "database key", "relaunch", "logs"}));
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
    // Asked once, done once.
    EXPECT_FALSE(asked.finishRequested());
    EXPECT_EQ(relaunched.size(), 1U);
}

TEST_F(WipeFixture, WithoutModelsTheModelsAndTheirDownloadsStay) {
    wipeNow(false);
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    for (const fs::path& kept : {caches() / "models" / "chat" / "model.safetensors",
                                 caches() / "model-downloads" / "chat.download" / "model.safetensors"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(caches() / "meeting-capture"));
    EXPECT_FALSE(fs::exists(logs()));
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(terminations, 1);
}

TEST_F(WipeFixture, AWipeKilledAfterTheDatabaseIsGoneIsFinishedAtTheNextStart) {
    ASSERT_TRUE(WipeIntent::record(LocalDataWipe::currentRequest(false)));
    // The run ends by a kill right after its first step.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            LocalDataWipe::Environment environment;
            environment.databaseKey = key;
            environment.afterStep = [](std::string_view step) {
                if (step == "database") {
                    ::raise(SIGKILL);
                }
            };
            LocalDataWipe(std::move(environment)).finishRecorded();
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_FALSE(fs::exists(data() / "Kelvor" / "memory_store.db"));
    EXPECT_TRUE(fs::exists(data() / "Kelvor" / "chat_attachments" / "1" / "report.pdf"));
    EXPECT_TRUE(fs::exists(data() / "Kelvor" / "accessibility" / "config.json"));
    EXPECT_TRUE(keyStored());

    // The next start, before anything opens.
    ASSERT_TRUE(wipe().finishRecorded());
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    EXPECT_FALSE(fs::exists(logs()));
    EXPECT_FALSE(keyStored());
    EXPECT_TRUE(relaunched.empty()) << "a start does not start itself again";
    EXPECT_TRUE(fs::exists(caches() / "models" / "chat" / "model.safetensors"));
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
    EXPECT_FALSE(wipe().finishRecorded());
}

TEST_F(WipeFixture, AnUnreadableRecordStillWipesTodaysDataButKeepsTheModels) {
    fs::create_directories(WipeIntent::file().parent_path());
    std::ofstream(WipeIntent::file()) << "{\"data_directory\": 7";
    kelvor::testing::LogCapture log;
    ASSERT_TRUE(wipe().finishRecorded());
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    EXPECT_TRUE(fs::exists(caches() / "models" / "chat" / "model.safetensors"));
    EXPECT_FALSE(keyStored());
    EXPECT_FALSE(fs::exists(WipeIntent::file()));
    EXPECT_EQ(log.messages("local-wipe", spdlog::level::err),
              std::vector<std::string>{"local wipe: the record of an unfinished wipe cannot be read"});
}

TEST_F(WipeFixture, ADataFolderThatHoldsTheHomeFolderIsRefusedButTheDatabaseGoes) {
    kelvor::testing::LogCapture log;
    for (const fs::path& file : {home() / "memory_store.db", home() / "memory_store.db-wal",
                                 home() / "memory_store.db-shm", home() / "memory_store.db-lock"}) {
        touch(file);
    }
    touch(home() / "Documents" / "thesis.txt");
    {
        const ScopedEnvironment dataFolder("KELVOR_APP_DATA_DIR", home().string() + "/");
        wipeNow(false);
    }
    EXPECT_TRUE(fs::exists(home() / "Documents" / "thesis.txt"));
    for (const char* name :
         {"memory_store.db", "memory_store.db-wal", "memory_store.db-shm", "memory_store.db-lock"}) {
        EXPECT_FALSE(fs::exists(home() / name)) << name;
    }
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(terminations, 1);
    const auto errors = log.messages("local-wipe", spdlog::level::err);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors.front().find("refused"), std::string::npos);
    // Refused again at every start: not tried again.
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
}

TEST_F(WipeFixture, RemovableDataFolders) {
    struct Case {
        fs::path folder;
        bool removable;
    };
    const fs::path h = home();
    const std::vector<Case> cases = {
        {"/", false},
        {h, false},
        {h.string() + "/", false},
        {h / "..", false},
        {h.parent_path(), false},
        {h / "a" / ".." / ".", false},
        {h / ".local" / "share" / "Kelvor", true},
        {h.string() + "-other", true},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalDataWipe::isRemovableDataDirectory(c.folder, h), c.removable) << c.folder;
    }
    // A link to the home folder is the home folder.
    fs::create_directory_symlink(h, root.path() / "link");
    EXPECT_FALSE(LocalDataWipe::isRemovableDataDirectory(root.path() / "link", h));
}

TEST_F(WipeFixture, AnOutsideDatabaseIsRemovedWithItsSidecars) {
    const fs::path outside = root.path() / "elsewhere" / "my db.sqlite";
    for (const char* suffix : {"", "-wal", "-shm", "-lock"}) {
        fs::path file = outside;
        file += suffix;
        touch(file);
    }
    touch(root.path() / "elsewhere" / "unrelated.txt");
    {
        const ScopedEnvironment database("KELVOR_DB_PATH", outside.string());
        EXPECT_EQ(LocalDataWipe::databaseInUse(), outside);
        wipeNow(false);
    }
    for (const char* suffix : {"", "-wal", "-shm", "-lock"}) {
        fs::path file = outside;
        file += suffix;
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::exists(root.path() / "elsewhere" / "unrelated.txt"));
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
}

TEST_F(WipeFixture, ADatabaseBehindALinkedDataFolderGoesToo) {
    const fs::path target = root.path() / "disk" / "KelvorData";
    touch(target / "memory_store.db");
    touch(target / "memory_store.db-wal");
    fs::create_directory_symlink(target, root.path() / "linked");
    {
        const ScopedEnvironment dataFolder("KELVOR_APP_DATA_DIR", (root.path() / "linked").string());
        wipeNow(false);
    }
    EXPECT_FALSE(fs::exists(target / "memory_store.db"));
    EXPECT_FALSE(fs::exists(target / "memory_store.db-wal"));
    EXPECT_FALSE(keyStored());
}

TEST_F(WipeFixture, AFailingStepIsLoggedAndTheRestStillRuns) {
    kelvor::testing::LogCapture log;
    secrets->failRemovesWith(SecretStatus::interactionNotAllowed);
    fs::remove_all(data() / "Kelvor");
    wipeNow(true);
    EXPECT_EQ(log.messages("local-wipe", spdlog::level::err),
              std::vector<std::string>{"local wipe: failed to remove database key"});
    EXPECT_FALSE(fs::exists(logs()));
    EXPECT_EQ(relaunched.size(), 1U);
    EXPECT_EQ(terminations, 1);
    // The failed step waits for the next start.
    const auto kept = WipeIntent::recorded({});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->pending, std::vector<std::string>{"database key"});
    EXPECT_EQ(kept->failedRuns, 1);
}

TEST_F(WipeFixture, ARefusedAccountDeletionTouchesNothing) {
    testing::AccountFixture account;
    auto& auth = account.make();
    account.signIn();
    account.service.setDeleteMode(standin::AccountStandIn::DeleteMode::serverError);
    deleteAccountAndWipeLocalData(auth, wipe());
    account.waitIdle();
    EXPECT_TRUE(auth.hasSession());
    EXPECT_TRUE(auth.errorMessage().has_value());
    EXPECT_TRUE(fs::exists(data() / "Kelvor" / "memory_store.db"));
    EXPECT_TRUE(fs::exists(caches() / "models" / "chat" / "model.safetensors"));
    EXPECT_TRUE(fs::exists(logs() / "kelvor.log"));
    EXPECT_TRUE(keyStored());
    EXPECT_TRUE(relaunched.empty());
    EXPECT_EQ(terminations, 0);

    // Accepted, the account goes first, then everything with the models.
    account.service.setDeleteMode(standin::AccountStandIn::DeleteMode::succeed);
    deleteAccountAndWipeLocalData(auth, wipe());
    ASSERT_TRUE(kelvor::testing::eventually([&] { return terminations == 1; }));
    EXPECT_FALSE(auth.hasSession());
    EXPECT_EQ(account.service.deletedAccounts(), 1);
    ASSERT_TRUE(wipe().finishRequested());
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    EXPECT_FALSE(fs::exists(caches() / "models"));
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(relaunched.size(), 1U);
}

TEST_F(WipeFixture, WhileTheBackendMayStillWriteTheRecordStaysAndTheRelaunchedStartWipes) {
    LocalDataWipe asked = wipe();
    asked.run(true);
    ASSERT_TRUE(asked.finishRequested(false));
    EXPECT_TRUE(fs::exists(data() / "Kelvor" / "memory_store.db"));
    EXPECT_TRUE(fs::exists(caches() / "models" / "chat" / "model.safetensors"));
    EXPECT_TRUE(fs::exists(logs() / "kelvor.log"));
    EXPECT_TRUE(keyStored());
    EXPECT_EQ(relaunched.size(), 1U);
    EXPECT_TRUE(steps.empty());
    ASSERT_TRUE(WipeIntent::recorded({}).has_value());

    // The start the relaunch makes, before the store opens.
    const auto report = wipe().finishRecorded();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->undone.empty());
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    EXPECT_FALSE(fs::exists(caches() / "models"));
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(relaunched.size(), 1U);
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
}

TEST_F(WipeFixture, AStepThatFailedIsTriedAloneAtTheNextStartUntilItSucceeds) {
    // The keyring is still locked when the wipe runs.
    secrets->failRemovesWith(SecretStatus::interactionNotAllowed);
    wipeNow(false);
    EXPECT_TRUE(keyStored());
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));

    steps.clear();
    const auto again = wipe().finishRecorded();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->undone, std::vector<std::string>{"database key"});
    EXPECT_EQ(again->failedRuns, 2);
    EXPECT_FALSE(again->gaveUp);
    EXPECT_EQ(steps, std::vector<std::string>{"database key"});
    EXPECT_TRUE(WipeIntent::recorded({}).has_value());

    // Unlocked by the next start.
    secrets->failRemovesWith(std::nullopt);
    steps.clear();
    const auto done = wipe().finishRecorded();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->undone.empty());
    EXPECT_EQ(steps, std::vector<std::string>{"database key"});
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
    EXPECT_TRUE(relaunched.size() == 1U) << "a start does not start itself again";
}

TEST_F(WipeFixture, AStepThatKeepsFailingIsGivenUpAfterThreeMoreStarts) {
    secrets->failRemovesWith(SecretStatus::interactionNotAllowed);
    wipeNow(false);
    for (int run = 2; run <= 1 + LocalDataWipe::maxRetries; ++run) {
        const auto report = wipe().finishRecorded();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->failedRuns, run);
        EXPECT_EQ(report->gaveUp, run == 1 + LocalDataWipe::maxRetries);
        kelvor::testing::LogCapture log;
        LocalDataWipe::logReport(*report);
        EXPECT_EQ(
            log.messages("local-wipe", spdlog::level::err),
            std::vector<std::string>{
                run == 1 + LocalDataWipe::maxRetries
                    ? "local wipe: gave up after 4 runs on: database key"
                    : fmt::format("local wipe: still undone after {} runs, tried again at the next start: "
                                  "database key",
                                  run)});
    }
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
    EXPECT_FALSE(wipe().finishRecorded());
    EXPECT_TRUE(keyStored());
}

// What a start that tries undone steps again takes, by the database it finds:
// the one the wipe was asked for, none, or one a later run made.
TEST_F(WipeFixture, UndoneStepsAreDroppedOnceALaterRunHasADatabaseOfItsOwn) {
    struct Case {
        const char* name;
        bool databaseIsTheWipes;
        bool databaseExists;
        bool removed;
    };
    const fs::path database = data() / "Kelvor" / "memory_store.db";
    for (const Case& c :
         {Case{"the wipe's database", true, true, true}, Case{"no database", false, false, true},
          Case{"a later run's database", false, true, false}}) {
        SCOPED_TRACE(c.name);
        touch(database);
        secrets->put(key.service, key.account, std::vector<unsigned char>(32, 7));
        const std::optional<FileIdentity> wipes =
            c.databaseIsTheWipes ? fileIdentity(database) : FileIdentity{1, 2};
        if (!c.databaseExists) {
            fs::remove(database);
        }
        ASSERT_TRUE(
            WipeIntent::record(WipeRecord{.request = LocalDataWipe::currentRequest(false),
                                          .pending = std::vector<std::string>{"database", "database key"},
                                          .failedRuns = 1,
                                          .database = wipes}));
        const auto report = wipe().finishRecorded();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->superseded, !c.removed);
        EXPECT_EQ(fs::exists(database), c.databaseExists && !c.removed);
        EXPECT_EQ(keyStored(), !c.removed);
        // Only the undone steps ran: the rest of the folder stays.
        EXPECT_TRUE(fs::exists(data() / "Kelvor" / "accessibility" / "config.json"));
        EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
    }
}

// A record an earlier run left, in any state: nothing outside Kelvor's own
// folders goes and the start is never held.
struct TamperedRecord {
    const char* name;
    // Puts something at the record's place; `home` and `root` name the test's folders.
    std::function<void(const fs::path& record, const fs::path& home, const fs::path& root)> make;
    // The record's paths are read but differ from this run's.
    bool foreign = false;
};

void writeRecord(const fs::path& file, const fs::path& dataDirectory, const fs::path& database,
                 std::size_t padding = 0) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << nlohmann::json{{"data_directory", dataDirectory.string()},
                                          {"database", database.string()},
                                          {"include_models", true}}
                               .dump()
                        << std::string(padding, ' ');
}

class TamperedRecordTest : public WipeFixture, public ::testing::WithParamInterface<TamperedRecord> {};

TEST_P(TamperedRecordTest, OnlyKelvorsOwnFoldersGo) {
    const fs::path documents = home() / "Documents";
    const fs::path elsewhere = root.path() / "elsewhere";
    std::vector<fs::path> outside = {documents / "thesis.txt", elsewhere / "notes.txt"};
    for (const char* suffix : {"", "-wal", "-shm", "-lock"}) {
        outside.push_back(documents / (std::string("memory_store.db") + suffix));
        outside.push_back(elsewhere / (std::string("notes.db") + suffix));
    }
    for (const fs::path& file : outside) {
        touch(file);
    }
    kelvor::testing::LogCapture log;
    GetParam().make(WipeIntent::file(), home(), root.path());

    const auto report = wipe().finishRecorded();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->foreignPaths, GetParam().foreign);
    for (const fs::path& file : outside) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::exists(data() / "Other" / "keep.txt"));
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    EXPECT_FALSE(fs::exists(logs()));
    EXPECT_FALSE(keyStored());
    EXPECT_FALSE(fs::exists(fs::symlink_status(WipeIntent::file())));
    // Models go only when a record Kelvor wrote asked for them.
    EXPECT_EQ(fs::exists(caches() / "models" / "chat" / "model.safetensors"), !GetParam().foreign);
    EXPECT_FALSE(log.messages("local-wipe", spdlog::level::err).empty());
}

INSTANTIATE_TEST_SUITE_P(
    LocalDataWipe, TamperedRecordTest,
    ::testing::Values(TamperedRecord{"FolderOutside",
                                     [](const fs::path& record, const fs::path& home, const fs::path&) {
                                         writeRecord(record, home / "Documents",
                                                     home / "Documents" / "memory_store.db");
                                     },
                                     true},
                      TamperedRecord{"FileOutside",
                                     [](const fs::path& record, const fs::path& home, const fs::path& root) {
                                         writeRecord(record, home / ".local" / "share" / "Kelvor",
                                                     root / "elsewhere" / "notes.db");
                                     },
                                     true},
                      TamperedRecord{"HomeFolder",
                                     [](const fs::path& record, const fs::path& home, const fs::path&) {
                                         writeRecord(record, home, home / "Documents" / "memory_store.db");
                                     },
                                     true},
                      TamperedRecord{"RootFolder",
                                     [](const fs::path& record, const fs::path&, const fs::path&) {
                                         writeRecord(record, "/", "/etc/passwd");
                                     },
                                     true},
                      // Larger than any record: not read at all, so its wish for the models is not taken
                      // either.
                      TamperedRecord{"Padded",
                                     [](const fs::path& record, const fs::path& home, const fs::path&) {
                                         writeRecord(record, home / ".local" / "share" / "Kelvor",
                                                     home / ".local" / "share" / "Kelvor" / "memory_store.db",
                                                     64 * 1024);
                                     }},
                      TamperedRecord{"Huge",
                                     [](const fs::path& record, const fs::path&, const fs::path&) {
                                         fs::create_directories(record.parent_path());
                                         std::ofstream(record).close();
                                         fs::resize_file(record, std::uintmax_t{1} << 30);
                                     }},
                      TamperedRecord{"Fifo",
                                     [](const fs::path& record, const fs::path&, const fs::path&) {
                                         fs::create_directories(record.parent_path());
                                         ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
                                     }},
                      TamperedRecord{"LinkToARecord",
                                     [](const fs::path& record, const fs::path& home, const fs::path& root) {
                                         writeRecord(root / "forged.json", home / "Documents",
                                                     home / "Documents" / "memory_store.db");
                                         fs::create_directories(record.parent_path());
                                         fs::create_symlink(root / "forged.json", record);
                                     }},
                      TamperedRecord{"LinkToZeros",
                                     [](const fs::path& record, const fs::path&, const fs::path&) {
                                         fs::create_directories(record.parent_path());
                                         fs::create_symlink("/dev/zero", record);
                                     }},
                      TamperedRecord{"Folder", [](const fs::path& record, const fs::path&,
                                                  const fs::path&) { touch(record / "inside.json"); }}),
    [](const ::testing::TestParamInfo<TamperedRecord>& info) { return std::string(info.param.name); });

// The relaunch with real processes: a stand-in "application" at a path with
// spaces, quotes and a dollar sign records whether the process it waited for
// still existed when it started.
TEST(LocalDataWipeRelaunch, TheProgramStartsOnlyAfterItsParentExited) {
    kelvor::testing::TempDirectory root;
    const fs::path folder = root.path() / "Kelvor \"Apps\" $HOME 'x'";
    fs::create_directories(folder);
    const fs::path program = folder / "kel vor $1.sh";
    const fs::path marker = root.path() / "marker";

    QProcess parent;
    parent.start(QStringLiteral("/bin/cat"), {});
    ASSERT_TRUE(parent.waitForStarted());
    const qint64 parentID = parent.processId();
    {
        std::ofstream script(program);
        script << "#!/bin/sh\n"
               << "if kill -0 " << parentID << " 2>/dev/null; then state=alive; else state=gone; fi\n"
               << "echo \"$state $0\" > '" << marker.string() << "'\n";
    }
    fs::permissions(program, fs::perms::owner_all);

    ASSERT_TRUE(LocalDataWipe::startRelaunchShell(parentID, QString::fromStdString(program.string())));
    // The parent still runs: nothing may have started. Ending it lets the program run.
    EXPECT_FALSE(fs::exists(marker));
    parent.closeWriteChannel();
    ASSERT_TRUE(parent.waitForFinished(kelvor::testing::eventuallyMilliseconds));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    std::ifstream in(marker);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "gone " + program.string() + "\n");
}

} // namespace
} // namespace kelvor::app
