// What a wipe leaves undone is tried again at later starts, and those never
// touch what a later run made; the keyring the key's removal waits for
// holds neither the quit nor the next start.
#include "WipeFixture.h"
#include "runtime/AbandonedTasks.h"
#include "runtime/Task.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/fs.h>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvor::app {
namespace {

using testing::holdsFileNamed;
using testing::holdsWipeFolder;
using testing::ScopedEnvironment;
using testing::touch;
using testing::WipeFixture;
namespace fs = std::filesystem;

// A file nobody may delete or rename (the immutable attribute, as
// `chattr +i` sets it) until released, wherever a wipe moves its folder.
class Undeletable {
public:
    Undeletable(fs::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {
        held_ = setImmutable(true);
    }
    ~Undeletable() { release(); }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    [[nodiscard]] bool held() const { return held_; }
    void release() {
        if (held_) {
            held_ = !setImmutable(false);
        }
    }

private:
    bool setImmutable(bool on) const;

    fs::path folder_;
    std::string name_;
    bool held_ = false;
};

// The file under `folder` of that name.
std::optional<fs::path> findFile(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == name) {
            return it->path();
        }
    }
    return std::nullopt;
}

ino_t inodeOf(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Makes `file` under the inode number `inode` when the file system hands
// that number out again (ext4 gives a freed number to the next file made
// in its folder), as a later run's database meets the number of the one a
// wipe deleted. True when it did.
bool makeWithInodeNumber(const fs::path& file, ino_t inode, const std::string& contents) {
    std::vector<fs::path> others;
    bool made = false;
    for (int i = 0; i < 64 && !made; ++i) {
        const fs::path candidate = file.parent_path() / ("made-" + std::to_string(i));
        touch(candidate, contents);
        if (inodeOf(candidate) == inode) {
            fs::rename(candidate, file);
            made = true;
        } else {
            others.push_back(candidate);
        }
    }
    for (const fs::path& other : others) {
        fs::remove(other);
    }
    if (!made) {
        touch(file, contents);
    }
    return made;
}

bool Undeletable::setImmutable(bool on) const {
    const std::optional<fs::path> file = findFile(folder_, name_);
    const int descriptor = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (descriptor < 0) {
        return false;
    }
    int flags = 0;
    bool set = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    set = set && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return set;
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder on the disk the temporary folder lies on (a file system that
// reuses inode numbers), not the memory-backed one of the other tests.
class DiskFolder {
public:
    DiskFolder() {
        std::string pattern = (fs::temp_directory_path() / "kelvor-wipe-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~DiskFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    DiskFolder(const DiskFolder&) = delete;
    DiskFolder& operator=(const DiskFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One file of the wiped run can't be deleted, and the keyring refuses to
// delete the key, at the wipe and at the next start; that start's run then
// makes its database (with the key it found) beside what the wipe moved
// aside, under the inode number the wiped database had where the file system
// hands it out again. The starts after try again, three in all: they leave
// the later run's database, files and key alone, and the wiped run's file
// goes once it can.
TEST_F(WipeFixture, AStepThatKeepsFailingIsTriedAtThreeLaterStartsAndNeverTouchesALaterRunsData) {
    const DiskFolder disk;
    const ScopedEnvironment dataHome("XDG_DATA_HOME", (disk.path() / "share").string());
    const fs::path kelvor = disk.path() / "share" / "Kelvor";
    for (const char* file : {"memory_store.db", "memory_store.db-wal", "accessibility/config.json",
                             "chat_attachments/1/report.pdf"}) {
        touch(kelvor / file, "old");
    }
    const ino_t wipedDatabase = inodeOf(kelvor / "memory_store.db");
    Undeletable stuck(disk.path(), "report.pdf");
    if (!stuck.held()) {
        GTEST_SKIP() << "the file system or the user can't make a file immutable";
    }
    secrets->failRemovesWith(SecretStatus::interactionNotAllowed);
    wipeNow(false);
    EXPECT_FALSE(fs::exists(kelvor / "memory_store.db"));
    EXPECT_TRUE(keyStored());

    // The relaunched start: both still fail.
    auto report = wipe().finishRecorded();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->undone, (std::vector<std::string>{"data folder", "database key"}));
    EXPECT_EQ(report->failedRuns, 2);

    // That start's run: its database, made with the key it found, and a chat's file.
    secrets->failRemovesWith(std::nullopt);
    const bool sameNumber = makeWithInodeNumber(kelvor / "memory_store.db", wipedDatabase, "new");
    touch(kelvor / "chat_attachments" / "2" / "new.pdf", "new");
    RecordProperty("database under the wiped one's inode number", sameNumber ? "yes" : "no");

    for (int start = 3; start <= 1 + LocalDataWipe::maxRetries; ++start) {
        SCOPED_TRACE(start);
        const bool last = start == 1 + LocalDataWipe::maxRetries;
        if (last) {
            stuck.release();
            ASSERT_FALSE(stuck.held());
        }
        report = wipe().finishRecorded();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->undone,
                  last ? std::vector<std::string>{} : std::vector<std::string>{"data folder"});
        EXPECT_EQ(report->superseded,
                  start == 3 ? std::vector<std::string>{"database key"} : std::vector<std::string>{});
        EXPECT_EQ(report->gaveUp, false);
        EXPECT_EQ(contentsOf(kelvor / "memory_store.db"), "new");
        EXPECT_EQ(contentsOf(kelvor / "chat_attachments" / "2" / "new.pdf"), "new");
        EXPECT_TRUE(keyStored());
        EXPECT_EQ(holdsFileNamed(kelvor, "report.pdf"), !last);
    }
    EXPECT_FALSE(holdsWipeFolder(kelvor));
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
}

// Once a later run has begun, a key the wipe could not remove goes only
// while it is still the one the wipe found and no database uses it.
TEST_F(WipeFixture, AKeyAWipeLeftGoesOnlyWhileItIsTheWipedRunsAndNoDatabaseUsesIt) {
    struct Case {
        const char* name;
        // The later run stored a key of its own (the wiped one had gone meanwhile).
        bool laterRunsOwnKey;
        bool laterDatabase;
        bool removed;
    };
    const fs::path database = data() / "Kelvor" / "memory_store.db";
    const std::vector<unsigned char> laterKey(32, 9);
    for (const Case& c : {Case{"no database yet", false, false, true},
                          Case{"a later run's own key and database", true, true, false},
                          Case{"the wiped run's key, taken up by a later database", false, true, false}}) {
        SCOPED_TRACE(c.name);
        touch(database);
        secrets->put(key.service, key.account, oldKey);
        secrets->failRemovesWith(SecretStatus::interactionNotAllowed);
        wipeNow(false);
        ASSERT_TRUE(wipe().finishRecorded().has_value());
        // The run that start began.
        if (c.laterRunsOwnKey) {
            secrets->put(key.service, key.account, laterKey);
        }
        if (c.laterDatabase) {
            touch(database, "later");
        }
        secrets->failRemovesWith(std::nullopt);

        const auto report = wipe().finishRecorded();
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(report->undone.empty());
        EXPECT_EQ(report->superseded, c.removed || c.laterRunsOwnKey
                                          ? std::vector<std::string>{}
                                          : std::vector<std::string>{"database key"});
        EXPECT_EQ(secrets->item(key.service, key.account),
                  c.removed ? std::nullopt : std::optional(c.laterRunsOwnKey ? laterKey : oldKey));
        EXPECT_EQ(fs::exists(database), c.laterDatabase);
        EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
        fs::remove(database);
    }
}

// A keyring that does not answer until told to, as one stopped (SIGSTOP)
// does: a read given a stop token ends with userCanceled once it fires;
// every other call waits.
class SilentKeyring final : public SecretStore {
public:
    explicit SilentKeyring(std::shared_ptr<InMemorySecretStore> items) : items_(std::move(items)) {}

    SecretReadResult read(const std::string& service, const std::string& account) override {
        awaitAnswer({});
        return items_->read(service, account);
    }
    SecretReadResult read(const std::string& service, const std::string& account,
                          const std::stop_token& stop) override {
        if (!awaitAnswer(stop)) {
            return {SecretStatus::userCanceled, std::nullopt};
        }
        return items_->read(service, account);
    }
    std::int32_t exists(const std::string& service, const std::string& account) override {
        awaitAnswer({});
        return items_->exists(service, account);
    }
    std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                     const std::vector<unsigned char>& data) override {
        awaitAnswer({});
        return items_->add(service, account, label, data);
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        awaitAnswer({});
        return items_->remove(service, account);
    }

    void answer() {
        {
            const std::lock_guard lock(mutex_);
            silent_ = false;
        }
        changed_.notify_all();
    }

private:
    bool awaitAnswer(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [this] { return !silent_; });
    }

    std::shared_ptr<InMemorySecretStore> items_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool silent_ = true;
};

// Answers the keyring when the test ends, so that no call to it outlives the test.
struct AnswerAtTheEnd {
    SilentKeyring& keyring;
    ~AnswerAtTheEnd() { keyring.answer(); }
};

// The keyring stops answering before the wipe: the quit does not wait for
// it past its bound, the relaunched start not at all, and the backend's
// start, which reads the key, waits for the removal once the keyring is back.
TEST_F(WipeFixture, ASilentKeyringHoldsNeitherTheQuitNorTheRelaunchedStart) {
    const auto keyring = std::make_shared<SilentKeyring>(secrets);
    key.store = keyring;
    // Only the quit's own bound limits its wait.
    keyringTimeout = std::chrono::hours(1);
    const LocalDataWipe asked = wipe();
    asked.run(false);
    Task quit;
    Task start;
    const AnswerAtTheEnd answered{*keyring};

    // The quit's bound has passed by the time the wipe reaches the key.
    quit = spawn([&] { asked.finishRequested(true, std::chrono::steady_clock::now()); });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return quit.finished(); }));
    EXPECT_FALSE(fs::exists(data() / "Kelvor"));
    EXPECT_FALSE(fs::exists(logs()));
    EXPECT_EQ(relaunched.size(), 1U);
    EXPECT_TRUE(keyStored());
    auto kept = WipeIntent::recorded({});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->pending, std::vector<std::string>{"database key"});

    // The relaunched start, the keyring still silent: its window comes at once.
    std::optional<LocalDataWipe::Report> report;
    start = spawn([&] { report = wipe().finishRecorded(std::chrono::steady_clock::now()); });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return start.finished(); }));
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->keyPending);
    EXPECT_TRUE(report->undone.empty());
    EXPECT_TRUE(keyStored());
    kept = WipeIntent::recorded({});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->pending, std::vector<std::string>{"database key"});

    // The keyring answers; the backend's start waits for the removal.
    keyring->answer();
    wipe().awaitKeyRemoval();
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
}

// A keyring still silent when the backend starts: the removal is given up
// after the bound and left, logged, to the next start, which removes the key.
TEST_F(WipeFixture, AKeyringSilentPastTheBoundLeavesTheKeyToTheNextStart) {
    const auto keyring = std::make_shared<SilentKeyring>(secrets);
    key.store = keyring;
    keyringTimeout = std::chrono::milliseconds(1);
    const AnswerAtTheEnd answered{*keyring};
    wipeNow(false);
    ASSERT_TRUE(wipe().finishRecorded(std::chrono::steady_clock::now()).has_value());
    kelvor::testing::LogCapture log;
    wipe().awaitKeyRemoval();
    EXPECT_TRUE(keyStored());
    const auto kept = WipeIntent::recorded({});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->pending, std::vector<std::string>{"database key"});
    EXPECT_EQ(kept->failedRuns, 2);
    const auto errors = log.messages("local-wipe", spdlog::level::err);
    EXPECT_NE(std::ranges::find(errors, "local wipe: failed to remove database key"), errors.end());

    keyring->answer();
    const auto report = wipe().finishRecorded();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->undone.empty());
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(WipeIntent::recorded({}), std::nullopt);
}

} // namespace
} // namespace kelvor::app
