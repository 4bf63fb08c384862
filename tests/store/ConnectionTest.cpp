#include "store/Connection.h"

#include "platform/paths/AppDirectories.h"
#include "support/ScopedEnvironment.h"
#include "support/TestStore.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kelvor {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempDirectory;
using testing::TestStore;

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 0777;
}

const std::string keyA(64, 'a');
const std::string keyB = std::string(63, 'b') + "c";

template <typename E, typename F> E errorOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("expected error was not raised");
}

TEST(ConnectionTest, ValidateHexKeyTable) {
    struct Case {
        std::string key;
        std::optional<std::int64_t> failureLength;
    };
    const std::vector<Case> cases = {
        {std::string(64, 'f'), std::nullopt}, {std::string(64, 'F'), std::nullopt}, // upper case passes
        {std::string(63, '0'), 63},           {std::string(63, '0') + "g", 64},     {"", 0},
        {std::string(62, '0') + "é", 63}, // counted in characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (!c.failureLength) {
            EXPECT_NO_THROW(Connection::validateHexKey(c.key));
            continue;
        }
        const auto e = errorOf<ConnectionError>([&] { Connection::validateHexKey(c.key); });
        EXPECT_EQ(e.which(), ConnectionError::Case::invalidHexKey);
        EXPECT_EQ(e.length(), *c.failureLength);
        EXPECT_EQ(std::string(e.what()), "DB key must be 64 lowercase hex chars (32 bytes / 256 bits); got " +
                                             std::to_string(*c.failureLength) + " chars");
    }
}

TEST(ConnectionTest, ResolvePathPrefersExplicitThenEnvironmentThenDefault) {
    const TempDirectory dir;
    const ScopedEnvironment data("KELVOR_APP_DATA_DIR", (dir.path() / "data").string());
    {
        const ScopedEnvironment env("KELVOR_DB_PATH", "~/relative.db");
        EXPECT_EQ(Connection::resolvePath(std::string("/x/y.db")), "/x/y.db");
        EXPECT_EQ(Connection::resolvePath(std::string()), "");
        EXPECT_EQ(Connection::resolvePath(), "~/relative.db");
    }
    const ScopedEnvironment empty("KELVOR_DB_PATH", "");
    EXPECT_EQ(Connection::resolvePath(), (dir.path() / "data" / "memory_store.db").string());
    EXPECT_EQ(modeOf(dir.path() / "data"), 0700u);
}

TEST(ConnectionTest, OpenedStoreHasForeignKeysWalAndVectorAndTrigramTables) {
    const TestStore store;
    const auto db = store.open();
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys"), SQLValue::integer(1));
    EXPECT_EQ(db->scalar("PRAGMA journal_mode"), SQLValue::text("wal"));
    EXPECT_EQ(db->scalar("PRAGMA cipher_version"), SQLValue::text("4.6.1 community"));
    EXPECT_EQ(db->scalar("SELECT vec_version()"), SQLValue::text("v0.1.9"));

    db->execute("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='trigram')");
    db->run("INSERT INTO docs (body) VALUES (?)", {"the quarterly roadmap review"});
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM docs WHERE docs MATCH ?", {"\"roadma\""}),
              SQLValue::integer(1));

    db->execute("CREATE VIRTUAL TABLE vecs USING vec0(embedding float[2], day integer, +note text)");
    const auto vec = [](float a, float b) {
        Blob blob(8);
        std::memcpy(blob.data(), &a, 4);
        std::memcpy(blob.data() + 4, &b, 4);
        return SQLValue::blob(blob);
    };
    db->run("INSERT INTO vecs (rowid, embedding, day, note) VALUES (1, ?, 20260101, 'a')", {vec(1, 0)});
    db->run("INSERT INTO vecs (rowid, embedding, day, note) VALUES (2, ?, 20260202, 'b')", {vec(0.9f, 0.1f)});
    const auto rows = db->query(
        "SELECT rowid, note FROM vecs WHERE embedding MATCH ? AND k = ? AND day >= ? ORDER BY distance",
        {vec(1, 0), SQLValue(5), SQLValue(20260201)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().int64("rowid"), 2);
    EXPECT_EQ(rows.front().string("note"), "b");
}

// A new store keeps a pointer map (a read deep inside a long blob goes straight to
// its page); a store made without one opens as it is and keeps its rows.
TEST(ConnectionTest, NewStoresKeepAPointerMapAndOlderStoresAreLeftAsTheyAre) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a store made without one" : "a new store");
        const TestStore store;
        const std::string path = store.databasePath();
        if (existing) {
            const std::string key = Connection::startupKey(path, store.keychainKey());
            const auto old = Database::open(path, false);
            old->executeSensitive("PRAGMA key = \"x'" + key + "'\"");
            old->execute("PRAGMA journal_mode = WAL");
            old->execute("CREATE TABLE kept (value TEXT)");
            old->run("INSERT INTO kept (value) VALUES ('row')");
            ASSERT_EQ(old->scalar("PRAGMA auto_vacuum"), SQLValue::integer(0));
        }
        {
            const auto db = store.open();
            Connection::migrate(*db);
            EXPECT_EQ(db->scalar("PRAGMA auto_vacuum"), SQLValue::integer(existing ? 0 : 2));
        }
        const auto reopened = store.open();
        EXPECT_EQ(reopened->scalar("PRAGMA auto_vacuum"), SQLValue::integer(existing ? 0 : 2));
        if (existing) {
            EXPECT_EQ(reopened->scalar("SELECT value FROM kept"), SQLValue::text("row"));
        }
        EXPECT_EQ(reopened->scalar("PRAGMA integrity_check"), SQLValue::text("ok"));
    }
}

TEST(ConnectionTest, FileOnDiskIsCiphertext) {
    const TestStore store;
    {
        const auto db = store.open();
        db->execute("CREATE TABLE t (s TEXT)");
        db->run("INSERT INTO t VALUES ('plain words that must not show')");
        db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::ifstream in(store.databasePath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(bytes.find("plain words"), std::string::npos);
}

TEST(ConnectionTest, WrongKeyFailsWithNotADatabaseAndNeverShowsTheKey) {
    const TempDirectory dir;
    const std::string path = (dir.path() / "memory_store.db").string();
    const KeychainKey unused{"s", "a", "l", true, std::make_shared<InMemorySecretStore>()};
    {
        const auto db = Connection::openWriter(path, keyA, unused);
        db->execute("CREATE TABLE t (a)");
    }
    const auto e = errorOf<DatabaseError>([&] { Connection::openWriter(path, keyB, unused); });
    EXPECT_EQ(e.code(), 26);
    EXPECT_EQ(std::string(e.what()).find(keyB), std::string::npos);
    // Upper-case hex opens the same database.
    std::string upper = keyA;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(c));
    }
    EXPECT_NO_THROW(Connection::openWriter(path, upper, unused)->execute("SELECT * FROM t"));
}

TEST(ConnectionTest, ReaderSeesTheStoreButCannotWrite) {
    const TempDirectory dir;
    const std::string path = (dir.path() / "memory_store.db").string();
    const KeychainKey unused{"s", "a", "l", true, std::make_shared<InMemorySecretStore>()};
    {
        const auto writer = Connection::openWriter(path, keyA, unused);
        writer->execute("CREATE TABLE t (a); INSERT INTO t VALUES (1)");
    }
    const auto reader = Connection::openReader(path, keyA, unused);
    EXPECT_EQ(reader->scalar("SELECT a FROM t"), SQLValue::integer(1));
    EXPECT_EQ(reader->scalar("SELECT vec_version()"), SQLValue::text("v0.1.9"));
    EXPECT_THROW(reader->run("INSERT INTO t VALUES (2)"), DatabaseError);
    // A reader never touches the file while opening: a wrong key shows on the first read.
    const auto wrong = Connection::openReader(path, keyB, unused);
    EXPECT_EQ(errorOf<DatabaseError>([&] { wrong->query("SELECT a FROM t"); }).code(), 26);
}

TEST(ConnectionTest, MissingKeyIsReportedEvenForMemoryPath) {
    const KeychainKey empty{"s", "a", "l", true, std::make_shared<InMemorySecretStore>()};
    const auto e = errorOf<ConnectionError>([&] { Connection::openWriter(":memory:", std::nullopt, empty); });
    EXPECT_EQ(e.which(), ConnectionError::Case::noDBKeyAvailable);
    EXPECT_EQ(std::string(e.what()),
              "No DB key available in the Keychain. Call KeychainKey.default.initialize() to provision one "
              "(Bootstrap handles this automatically on first launch).");
}

TEST(ConnectionTest, StartupProvisionsOnFirstLaunchAndRefusesToRekeyAnExistingFile) {
    TestStore store;
    const std::string path = store.databasePath();
    const std::string first = Connection::startupKey(path, store.keychainKey());
    EXPECT_EQ(first.size(), 64u);
    Connection::openWriter(path, first, store.keychainKey())->execute("CREATE TABLE t (a)");
    EXPECT_EQ(Connection::startupKey(path, store.keychainKey()), first);

    store.keychainKey().remove();
    const auto e = errorOf<ConnectionError>([&] { (void)Connection::startupKey(path, store.keychainKey()); });
    EXPECT_EQ(e.which(), ConnectionError::Case::existingDatabaseWithoutKey);
    EXPECT_FALSE(store.keychainKey().exists());
}

TEST(ConnectionTest, PermissionsOfADatabaseTwoFoldersDown) {
    const TempDirectory dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path folder = dir.path() / "one" / "two";
    const fs::path file = folder / "memory_store.db";
    const ScopedEnvironment env("KELVOR_DB_PATH", file.string());
    const KeychainKey unused{"s", "a", "l", true, std::make_shared<InMemorySecretStore>()};
    {
        const auto db = Connection::openWriter(std::nullopt, keyA, unused);
        db->execute("CREATE TABLE t (a)");
    }
    // Sidecars left with a wider mode and an unrelated look-alike file.
    std::ofstream(folder / "memory_store.db-wal") << "";
    std::ofstream(folder / "memory_store.dbx") << "";
    ::chmod((folder / "memory_store.db-wal").c_str(), 0644);
    ::chmod((folder / "memory_store.dbx").c_str(), 0644);
    ::chmod(file.c_str(), 0644);

    const auto db = Connection::openWriter(std::nullopt, keyA, unused);
    EXPECT_EQ(modeOf(dir.path()), 0755u) << "a folder the app did not create keeps its mode";
    EXPECT_EQ(modeOf(dir.path() / "one"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder / "memory_store.db-wal"), 0600u);
    EXPECT_EQ(modeOf(folder / "memory_store.db-shm"), 0600u);
    EXPECT_EQ(modeOf(folder / "memory_store.dbx"), 0644u);
}

TEST(ConnectionTest, PageCacheSizeComesFromTheSettingOrItsDefault) {
    struct Case {
        std::optional<std::string> setting;
        std::int64_t kibibytes;
    };
    for (const Case& c : {Case{std::nullopt, -65536}, Case{"256", -262144}, Case{"0", -65536},
                          Case{"12abc", -65536}, Case{"99999999", -65536}}) {
        SCOPED_TRACE(c.setting.value_or("unset"));
        const ScopedEnvironment env(Connection::pageCacheVariable, c.setting);
        const TestStore store;
        EXPECT_EQ(store.open()->scalar("PRAGMA cache_size")->asInteger(), c.kibibytes);
    }
}

TEST(ConnectionTest, AFileThatCannotBeLookedAtIsNoFirstLaunch) {
    const TestStore store;
    const fs::path notAFolder = store.directory().path() / "plain-file";
    std::ofstream(notAFolder) << "x";
    const std::string path = (notAFolder / "memory_store.db").string();
    const auto e = errorOf<ConnectionError>([&] { (void)Connection::startupKey(path, store.keychainKey()); });
    EXPECT_EQ(e.which(), ConnectionError::Case::databaseFileUnavailable);
    EXPECT_FALSE(store.keychainKey().exists()) << "no key is provisioned for it";
}

// A store whose add replaces an item, as a bare Secret Service store does, and
// whose reads wait a moment for a second reader: two starts that are not kept
// apart both find no key and the second overwrites the first.
class RacySecretStore final : public SecretStore {
public:
    SecretReadResult read(const std::string& service, const std::string& account) override {
        {
            std::unique_lock lock(mutex_);
            ++readers_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return readers_ >= 2; });
        }
        return inner_.read(service, account);
    }
    std::int32_t exists(const std::string& service, const std::string& account) override {
        return inner_.exists(service, account);
    }
    std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                     const std::vector<unsigned char>& data) override {
        inner_.remove(service, account);
        return inner_.add(service, account, label, data);
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        return inner_.remove(service, account);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_ = 0;
    InMemorySecretStore inner_;
};

TEST(ConnectionTest, TwoFirstLaunchesAgreeOnOneKey) {
    const TempDirectory dir;
    const std::string path = (dir.path() / "data" / "memory_store.db").string();
    const KeychainKey key{"s", "a", "l", true, std::make_shared<RacySecretStore>()};
    std::vector<std::shared_ptr<Database>> opened(2);
    std::vector<std::thread> launches;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        launches.emplace_back([&, i] { opened[i] = Connection::openAtStartup(path, key); });
    }
    for (std::thread& launch : launches) {
        launch.join();
    }
    opened[0]->execute("CREATE TABLE IF NOT EXISTS t (a)");
    opened[1]->execute("INSERT INTO t VALUES (1)");
    opened.clear();
    const auto again = Connection::openAtStartup(path, key);
    EXPECT_EQ(again->scalar("SELECT count(*) FROM t")->asInteger(), 1);
    EXPECT_EQ(modeOf(path + "-lock"), 0600u);
}

TEST(ConnectionTest, UnderTheUsersUmaskTheStoreIsOwnerOnlyAndTheUmaskStaysTheUsers) {
    const TempDirectory dir;
    const mode_t before = ::umask(022);
    const fs::path folder = dir.path() / "data";
    const std::string path = (folder / "memory_store.db").string();
    const KeychainKey key{"s", "a", "l", true, std::make_shared<InMemorySecretStore>()};
    {
        const auto db = Connection::openAtStartup(path, key);
        db->execute("CREATE TABLE t (a)");
        db->execute("INSERT INTO t VALUES (1)");
        const mode_t during = ::umask(022);
        EXPECT_EQ(during, 022u) << "opening the store leaves the process's umask alone";
        EXPECT_EQ(modeOf(folder), 0700u);
        for (const char* suffix : {"", "-wal", "-shm", "-lock"}) {
            EXPECT_EQ(modeOf(path + suffix), 0600u) << suffix;
        }
    }
    ::umask(before);
}

TEST(ConnectionTest, HardeningFollowsNoLinkAndKeepsANamedDataFolder) {
    const TempDirectory dir;
    const fs::path data = dir.path() / "named";
    fs::create_directory(data);
    ::chmod(data.c_str(), 0750);
    const fs::path outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "not the app's";
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink(outside, data / "memory_store.db-extra");
    const ScopedEnvironment env("KELVOR_APP_DATA_DIR", data.string());
    const ScopedEnvironment path("KELVOR_DB_PATH", std::nullopt);
    const KeychainKey unused{"s", "a", "l", true, std::make_shared<InMemorySecretStore>()};

    EXPECT_EQ(Connection::defaultDatabaseURL(), data / "memory_store.db");
    const auto db = Connection::openWriter(std::nullopt, keyA, unused);
    EXPECT_EQ(modeOf(data), 0750u) << "a folder the user named keeps its mode";
    EXPECT_EQ(modeOf(data / "memory_store.db"), 0600u);
    EXPECT_EQ(modeOf(outside), 0644u) << "a link is not followed";
}

} // namespace
} // namespace kelvor
