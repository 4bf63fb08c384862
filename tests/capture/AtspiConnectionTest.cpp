#include "platform/accessibility/linux/AtspiAccessibility.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvor {
namespace {

// The layer reaches its bus on its own thread; these runs point libatspi at a
// bus that is absent or never answers, so the session's own bus is never used.
AtspiAccessibility::Options optedIn() {
    return AtspiAccessibility::Options{[] { return true; }};
}

TEST(AtspiConnectionTest, WithoutABusEveryMemberAnswersEmptyAndNothingIsTrusted) {
    testing::TempDirectory directory;
    const testing::ScopedEnvironment bus("AT_SPI_BUS_ADDRESS",
                                         "unix:path=" + (directory.path() / "absent").string());
    AtspiAccessibility api(optedIn());
    EXPECT_FALSE(api.isProcessTrusted());
    EXPECT_FALSE(api.isProcessTrustedWithPrompt());
    api.queue().runSync([&] {
        EXPECT_FALSE(api.isBusReachable());
        EXPECT_TRUE(api.systemWideElement().isNull());
        EXPECT_TRUE(api.applicationElement(api.currentProcessID()).isNull());
        EXPECT_FALSE(api.frontmostApplication());
        EXPECT_FALSE(api.runningApplication(api.currentProcessID()));
        EXPECT_EQ(api.createObserver(api.currentProcessID(),
                                     [](const AccessibilityElement&, const std::string&) {}),
                  nullptr);
        EXPECT_NE(api.observeWorkspace({}), nullptr);
    });
    EXPECT_FALSE(api.isProcessTrusted());
}

TEST(AtspiConnectionTest, LayersDestroyedRightAfterTheirCreationWithoutABusStop) {
    testing::TempDirectory directory;
    const testing::ScopedEnvironment bus("AT_SPI_BUS_ADDRESS",
                                         "unix:path=" + (directory.path() / "absent").string());
    for (int round = 0; round < 20; ++round) {
        const AtspiAccessibility api(optedIn());
    }
}

// A bus socket that accepts connections and never answers.
class SilentBus {
public:
    explicit SilentBus(const std::filesystem::path& path) : listener_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0) {
            ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
        }
    }
    ~SilentBus() { close(); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    // Waits for the client.
    void accept() { client_ = ::accept(listener_, nullptr, nullptr); }

    // Whether the client still holds its connection (it has not given up).
    bool clientIsWaiting() const {
        char buffer[256];
        for (;;) {
            const ssize_t read = ::recv(client_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (read > 0) {
                continue;
            }
            return read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    void close() {
        for (int* socket : {&client_, &listener_}) {
            if (*socket >= 0) {
                ::close(*socket);
                *socket = -1;
            }
        }
    }

private:
    int listener_;
    int client_ = -1;
};

TEST(AtspiConnectionTest, CreationReturnsWhileTheBusIsStillConnectingAndDestructionStopsIt) {
    testing::TempDirectory directory;
    const auto socketPath = directory.path() / "bus";
    SilentBus silent(socketPath);
    const testing::ScopedEnvironment bus("AT_SPI_BUS_ADDRESS", "unix:path=" + socketPath.string());
    auto api = std::make_unique<AtspiAccessibility>(optedIn());
    silent.accept();
    // The layer's thread is now waiting for the bus's answer, and the layer answers meanwhile.
    EXPECT_TRUE(silent.clientIsWaiting());
    EXPECT_FALSE(api->isBusReachable());
    EXPECT_FALSE(api->isProcessTrusted());
    EXPECT_FALSE(api->isProcessTrustedWithPrompt());
    silent.close(); // the call in flight fails at once
    api.reset();
}

} // namespace
} // namespace kelvor
