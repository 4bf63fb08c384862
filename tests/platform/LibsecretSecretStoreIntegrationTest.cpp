#include "platform/secrets/linux/LibsecretSecretStore.h"
#include "platform/system/GLibTypes.h"
#include "store/Connection.h"
#include "support/TempDirectory.h"

#include <algorithm>
#include <csignal>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

namespace kelvor {
namespace {

// Runs against a real Secret Service (a private gnome-keyring session).
TEST(LibsecretSecretStoreIntegrationTest, StoresReadsAndDeletesBinaryItems) {
    LibsecretSecretStore store;
    const std::vector<unsigned char> bytes = {0x00, 0x0A, 0xFF, 0x00, 0x7F};
    EXPECT_EQ(store.exists("app.kelvor.test", "acct"), SecretStatus::itemNotFound);
    EXPECT_EQ(store.read("app.kelvor.test", "acct").status, SecretStatus::itemNotFound);

    ASSERT_EQ(store.add("app.kelvor.test", "acct", "Kelvor Test", bytes), SecretStatus::success);
    EXPECT_EQ(store.exists("app.kelvor.test", "acct"), SecretStatus::success);
    const SecretReadResult read = store.read("app.kelvor.test", "acct");
    EXPECT_EQ(read.status, SecretStatus::success);
    EXPECT_EQ(read.data, bytes);
    EXPECT_EQ(store.exists("app.kelvor.test", "other"), SecretStatus::itemNotFound);

    EXPECT_EQ(store.add("app.kelvor.test", "acct", "Kelvor Test", bytes), SecretStatus::duplicateItem);
    EXPECT_EQ(store.remove("app.kelvor.test", "acct"), SecretStatus::success);
    EXPECT_EQ(store.remove("app.kelvor.test", "acct"), SecretStatus::itemNotFound);
}

// Storing would replace an item: two adds racing for one item leave the first.
TEST(LibsecretSecretStoreIntegrationTest, ConcurrentAddsNeverOverwriteAnItem) {
    LibsecretSecretStore store;
    // The private keyring may still be setting up its default collection when the
    // program begins; the race is only meaningful once an item can be stored.
    const std::vector<unsigned char> probe = {1};
    int attempts = 1;
    while (store.add("app.kelvor.race.ready", "acct", "Kelvor Test", probe) == SecretStatus::notAvailable &&
           attempts < 100) {
        ++attempts;
    }
    ASSERT_EQ(store.remove("app.kelvor.race.ready", "acct"), SecretStatus::success);
    std::vector<std::int32_t> statuses(4);
    std::vector<std::thread> adders;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        adders.emplace_back([&, i] {
            statuses[i] = store.add("app.kelvor.race", "acct", "Kelvor Test",
                                    std::vector<unsigned char>(32, static_cast<unsigned char>(i)));
        });
    }
    for (std::thread& adder : adders) {
        adder.join();
    }
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), SecretStatus::success), 1)
        << statuses[0] << " " << statuses[1] << " " << statuses[2] << " " << statuses[3];
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SecretStatus::duplicateItem), 3);
    const auto winner = static_cast<unsigned char>(
        std::find(statuses.begin(), statuses.end(), SecretStatus::success) - statuses.begin());
    EXPECT_EQ(store.read("app.kelvor.race", "acct").data, std::vector<unsigned char>(32, winner));
    EXPECT_EQ(store.remove("app.kelvor.race", "acct"), SecretStatus::success);
}

TEST(LibsecretSecretStoreIntegrationTest, ProvisionedKeyOpensTheStore) {
    const testing::TempDirectory dir;
    const std::string path = (dir.path() / "memory_store.db").string();
    const KeychainKey key{"app.kelvor.db_key.itest", "default", "Kelvor DB Key", true,
                          std::make_shared<LibsecretSecretStore>()};
    const std::string text = Connection::startupKey(path, key);
    Connection::openWriter(path, std::nullopt, key)->execute("CREATE TABLE t (a)");
    EXPECT_EQ(Connection::startupKey(path, key), text);
    key.remove();
    EXPECT_FALSE(key.exists());
}

// The process that owns the Secret Service's name on the session bus; 0 when none does.
pid_t keyringProcess() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return 0;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// The keyring stopped (SIGSTOP) while it lives: calls to it get no answer.
class FrozenKeyring {
public:
    explicit FrozenKeyring(pid_t pid) : pid_(pid) { frozen_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
    ~FrozenKeyring() {
        if (frozen_) {
            ::kill(pid_, SIGCONT);
        }
    }
    FrozenKeyring(const FrozenKeyring&) = delete;
    FrozenKeyring& operator=(const FrozenKeyring&) = delete;
    [[nodiscard]] bool frozen() const { return frozen_; }

private:
    pid_t pid_;
    bool frozen_ = false;
};

// Without the stop the read would wait out D-Bus's own time-out (25 s) and
// report the keyring unavailable.
TEST(LibsecretSecretStoreIntegrationTest, AReadOfAKeyringThatDoesNotAnswerEndsOnceItsStopFires) {
    registerGLibTypes();
    LibsecretSecretStore store;
    // Answered once, so the stop meets the lookup's own call, not the connection's set-up.
    ASSERT_EQ(store.read("app.kelvor.frozen", "acct").status, SecretStatus::itemNotFound);
    const FrozenKeyring keyring(keyringProcess());
    ASSERT_TRUE(keyring.frozen());

    std::stop_source stop;
    std::latch calling(1);
    SecretReadResult result;
    std::thread reader([&] {
        calling.count_down();
        result = store.read("app.kelvor.frozen", "acct", stop.get_token());
    });
    calling.wait();
    stop.request_stop();
    reader.join();
    EXPECT_EQ(result.status, SecretStatus::userCanceled);
    EXPECT_EQ(result.data, std::nullopt);
    // A stop that fired before the read makes no call at all.
    EXPECT_EQ(store.read("app.kelvor.frozen", "acct", stop.get_token()).status, SecretStatus::userCanceled);
}

} // namespace
} // namespace kelvor
