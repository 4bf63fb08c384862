#include "account/wipe/LocalDataWipe.h"

#include "AccountFixture.h"
#include "WipeFixture.h"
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
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {
namespace {

using testing::holdsFileNamed;
using testing::holdsWipeFolder;
using testing::kelvorDataFiles;
using testing::ScopedEnvironment;
using testing::touch;
using testing::WipeFixture;
namespace fs = std::filesystem;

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
    EXPECT_FALSE(kept->id.empty());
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
        // The system's folders and what lies inside them.
        {"/etc", false},
        {"/usr", false},
        {"/usr/share/doc/", false},
        {"/var/lib", false},
        {"/boot", false},
        {"/opt/kelvor", false},
        // Every user's temporary folders, but not what lies inside them.
        {"/tmp", false},
        {"/dev/shm/", false},
        {"/var/tmp", false},
        {"/tmp/kelvor-data-that-does-not-exist", true},
        {"/var/tmp/kelvor-data-that-does-not-exist", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalDataWipe::isRemovableDataDirectory(c.folder, h), c.removable) << c.folder;
    }
    // A link to the home folder is the home folder.
    fs::create_directory_symlink(h, root.path() / "link");
    EXPECT_FALSE(LocalDataWipe::isRemovableDataDirectory(root.path() / "link", h));
    // A folder another user owns, as the system's are.
    const fs::path theirs = root.path() / "theirs";
    fs::create_directory(theirs);
    if (::chown(theirs.c_str(), 65534, 65534) == 0) {
        EXPECT_FALSE(LocalDataWipe::isRemovableDataDirectory(theirs, h));
    }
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

// Where the data folder lies and what else it holds: the wipe removes
// Kelvor's entries wherever they are, and the user's files never.
struct FolderShape {
    const char* name;
    enum class Kind {
        // $XDG_DATA_HOME/Kelvor: goes whole.
        own,
        // $XDG_DATA_HOME/Kelvor a link to a folder on another disk.
        ownBehindALink,
        // A folder KELVOR_APP_DATA_DIR names.
        named,
        // KELVOR_APP_DATA_DIR names a link to such a folder.
        namedBehindALink,
        // KELVOR_APP_DATA_DIR names a folder another user owns, as the system's are.
        theirs,
    } kind;
    // The folder holding Kelvor's entries holds the user's files too.
    bool usersFilesBeside;
};

// Files of the user's beside Kelvor's, some with names close to Kelvor's.
const std::vector<std::string>& usersFiles() {
    static const std::vector<std::string> files = {
        "thesis.odt", "memory_store.db.bak", "background-activities.json.bak", "accessibility/my notes.txt"};
    return files;
}

class FolderShapeTest : public WipeFixture, public ::testing::WithParamInterface<FolderShape> {};

TEST_P(FolderShapeTest, KelvorsEntriesGoTheUsersFilesStay) {
    using Kind = FolderShape::Kind;
    const FolderShape& shape = GetParam();
    const fs::path own = data() / "Kelvor";
    // The folder the entries lie in, and the one the settings name.
    fs::path entries = own;
    std::optional<fs::path> named;
    switch (shape.kind) {
    case Kind::own:
        break;
    case Kind::ownBehindALink:
        entries = root.path() / "disk" / "Kelvor";
        fs::remove_all(own);
        fs::create_directories(entries);
        fs::create_directory_symlink(entries, own);
        break;
    case Kind::named:
    case Kind::theirs:
        entries = root.path() / "Documents";
        named = entries;
        break;
    case Kind::namedBehindALink:
        entries = root.path() / "Documents";
        fs::create_directories(entries);
        named = root.path() / "linked";
        fs::create_directory_symlink(entries, *named);
        break;
    }
    for (const std::string& file : kelvorDataFiles()) {
        touch(entries / file);
    }
    if (shape.usersFilesBeside) {
        for (const std::string& file : usersFiles()) {
            touch(entries / file);
        }
    }
    if (shape.kind == Kind::theirs && ::chown(entries.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "only a privileged user can give a folder to another";
    }
    std::optional<ScopedEnvironment> dataFolder;
    if (named) {
        dataFolder.emplace("KELVOR_APP_DATA_DIR", named->string());
    }
    kelvor::testing::LogCapture log;
    wipeNow(false);

    const bool refused = shape.kind == Kind::theirs;
    for (const std::string& file : kelvorDataFiles()) {
        // The database in use goes whatever happens to its folder.
        const bool databaseInUse = file.starts_with("memory_store.db");
        EXPECT_EQ(fs::exists(entries / file), refused && !databaseInUse) << file;
    }
    for (const std::string& file : usersFiles()) {
        EXPECT_EQ(fs::exists(entries / file), shape.usersFilesBeside && shape.kind != Kind::own) << file;
    }
    // A folder goes once empty: Kelvor's own always, the user's when it held only Kelvor's.
    EXPECT_EQ(fs::exists(entries), refused || (shape.usersFilesBeside && shape.kind != Kind::own));
    if (fs::exists(entries) && !refused) {
        EXPECT_FALSE(holdsWipeFolder(entries));
    }
    if (shape.kind == Kind::ownBehindALink || shape.kind == Kind::namedBehindALink) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(named.value_or(own)))) << "the link goes";
    }
    EXPECT_EQ(log.messages("local-wipe", spdlog::level::err).size(), refused ? 1U : 0U);
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    LocalDataWipe, FolderShapeTest,
    ::testing::Values(FolderShape{"OwnFolder", FolderShape::Kind::own, true},
                      FolderShape{"OwnFolderBehindALink", FolderShape::Kind::ownBehindALink, true},
                      FolderShape{"OwnFolderBehindALinkHoldingKelvorsOnly", FolderShape::Kind::ownBehindALink,
                                  false},
                      FolderShape{"NamedFolderHoldingTheUsersFiles", FolderShape::Kind::named, true},
                      FolderShape{"NamedFolderHoldingKelvorsOnly", FolderShape::Kind::named, false},
                      FolderShape{"NamedFolderBehindALink", FolderShape::Kind::namedBehindALink, true},
                      FolderShape{"FolderAnotherUserOwns", FolderShape::Kind::theirs, true}),
    [](const ::testing::TestParamInfo<FolderShape>& info) { return std::string(info.param.name); });

// Numbers in a record that no wipe writes: the record is unreadable, which
// wipes this run's folders and keeps the models, and no count overflows.
struct CraftedRecord {
    const char* name;
    // The record's fields beside its paths.
    const char* fields;
    // The key's removal fails on the way (a count is then taken one further).
    bool keyRemovalFails = false;
};

class CraftedRecordTest : public WipeFixture, public ::testing::WithParamInterface<CraftedRecord> {};

TEST_P(CraftedRecordTest, IsUnreadable) {
    if (GetParam().keyRemovalFails) {
        secrets->failRemovesWith(SecretStatus::interactionNotAllowed);
    }
    // Gone already, as after a wipe cut short: nothing tells the record's count to stop.
    fs::remove(data() / "Kelvor" / "memory_store.db");
    fs::create_directories(WipeIntent::file().parent_path());
    std::ofstream(WipeIntent::file()) << fmt::format(
        R"({{"data_directory": {}, "database": {}, "include_models": true, {}}})",
        nlohmann::json((data() / "Kelvor").string()).dump(),
        nlohmann::json((data() / "Kelvor" / "memory_store.db").string()).dump(), GetParam().fields);
    kelvor::testing::LogCapture log;
    const auto report = wipe().finishRecorded();
    ASSERT_TRUE(report.has_value());
    const auto errors = log.messages("local-wipe", spdlog::level::err);
    EXPECT_NE(std::ranges::find(errors, "local wipe: the record of an unfinished wipe cannot be read"),
              errors.end());
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    EXPECT_TRUE(fs::exists(caches() / "models" / "chat" / "model.safetensors"));
    EXPECT_EQ(keyStored(), GetParam().keyRemovalFails);
    EXPECT_LE(report->failedRuns, 1);
}

INSTANTIATE_TEST_SUITE_P(
    LocalDataWipe, CraftedRecordTest,
    ::testing::Values(
        CraftedRecord{"CountAtTheLargestInt", R"("failed_runs": 2147483647, "pending": ["database key"])",
                      true},
        CraftedRecord{"CountAboveThree", R"("failed_runs": 4, "pending": ["database key"])", true},
        CraftedRecord{"NegativeCount", R"("failed_runs": -1)"},
        CraftedRecord{"FractionalCount", R"("failed_runs": 1.5)"},
        CraftedRecord{"HugeCount", R"("failed_runs": 1e300)"},
        CraftedRecord{"CountAsText", R"("failed_runs": "2")"},
        CraftedRecord{"HugeInode", R"("failed_runs": 1, "database_file": {"device": 1, "inode": 1e300})"},
        CraftedRecord{"NegativeDevice", R"("database_file": {"device": -1, "inode": 2})"}),
    [](const ::testing::TestParamInfo<CraftedRecord>& info) { return std::string(info.param.name); });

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
