#include "shell/SingleInstance.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDirectory.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kelvor::app {
namespace {

using namespace std::chrono_literals;

// A running instance in a private folder, as the first launch makes it.
struct RunningInstance {
    kelvor::testing::TempDirectory root;
    QString folder = QString::fromStdString((root.path() / "Kelvor").string());
    SingleInstance instance;
    QSignalSpy shows{&instance, &SingleInstance::showWindowRequested};

    explicit RunningInstance(SingleInstanceServer::Limits limits = {}) : instance(folder, limits) {
        EXPECT_EQ(instance.claim(), SingleInstance::Role::primary);
    }

    // What a later launch does, on a thread of its own while this one serves.
    // It waits as long as the suite waits for anything: the instance may first
    // have a flood of idle connections to let go.
    bool askFromLaterLaunch() {
        auto asked = std::async(std::launch::async, [this] {
            return SingleInstance::askToShowWindow(folder, kelvor::testing::deadline);
        });
        EXPECT_TRUE(
            kelvor::testing::eventually([&] { return asked.wait_for(0s) == std::future_status::ready; }));
        return asked.get();
    }
};

// A raw client of the socket that connects without waiting (a queued
// connection counts), for a program that floods the socket.
int connectRaw(const QString& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = path.toLocal8Bit();
    std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The highest descriptor this process has open.
int highestOpenDescriptor() {
    int highest = 2;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            highest = std::max(highest, std::atoi(entry->d_name));
        }
        ::closedir(folder);
    }
    return highest;
}

TEST(SingleInstanceTest, AFloodOfIdleConnectionsIsServedAFewAtATimeAndALaterLaunchIsAnswered) {
    RunningInstance running({.maxConnections = 4,
                             .requestTimeout = std::chrono::milliseconds(100),
                             .retryAfterShortage = std::chrono::milliseconds(50)});
    // A local program holds many connections open and never writes a byte.
    // It connects between the instance's turns: while the queue is full, the
    // next connection waits for the instance to take one.
    constexpr int floodSize = 60;
    std::vector<int> flood;
    int mostServed = 0;
    const bool allConnected = kelvor::testing::eventually([&] {
        mostServed = std::max(mostServed, running.instance.server().connectionCount());
        while (static_cast<int>(flood.size()) < floodSize) {
            const int descriptor = connectRaw(running.instance.socketPath());
            if (descriptor < 0) {
                break;
            }
            flood.push_back(descriptor);
        }
        return static_cast<int>(flood.size()) == floodSize;
    });
    ASSERT_TRUE(allConnected);
    EXPECT_LE(mostServed, 4);

    // The flood still holds every connection; the instance let the idle ones go
    // and answers the next launch.
    EXPECT_TRUE(running.askFromLaterLaunch());
    EXPECT_EQ(running.shows.size(), 1);
    EXPECT_TRUE(
        kelvor::testing::eventually([&] { return running.instance.server().connectionCount() == 0; }));
    char byte = 0;
    EXPECT_EQ(::recv(flood.front(), &byte, 1, 0), 0) << "an idle connection is closed by the instance";
    for (const int descriptor : flood) {
        ::close(descriptor);
    }
    EXPECT_TRUE(running.askFromLaterLaunch());
    EXPECT_EQ(running.shows.size(), 2);
}

TEST(SingleInstanceTest, ADescriptorShortageOnlyPausesAccepting) {
    kelvor::testing::LogCapture log;
    RunningInstance running({.maxConnections = 8,
                             .requestTimeout = std::chrono::milliseconds(2000),
                             .retryAfterShortage = std::chrono::milliseconds(50)});
    // UBSan checks a member call's dynamic type once per type through a pipe,
    // which fails while no descriptor is left: the server is exercised once
    // first, so the calls it makes during the shortage are already known.
    ASSERT_TRUE(running.askFromLaterLaunch());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // A request queued while every descriptor is taken: the instance cannot accept it.
    std::vector<int> spare;
    for (int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC); descriptor >= 0;
         descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        spare.push_back(descriptor);
    }
    ASSERT_EQ(errno, EMFILE);
    ::close(spare.back());
    spare.pop_back();
    const int client = connectRaw(running.instance.socketPath());
    ASSERT_GE(client, 0);
    ASSERT_EQ(::send(client, "show\n", 5, MSG_NOSIGNAL), 5);
    const bool paused =
        kelvor::testing::eventually([&] { return running.instance.server().shortages() == 1; });

    // Descriptors come back: the queued request is answered, and later launches too.
    for (const int descriptor : spare) {
        ::close(descriptor);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(paused);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return running.shows.size() == 2; }));
    EXPECT_EQ(
        log.messages("app", spdlog::level::warn),
        std::vector<std::string>{"the instance socket could not accept for a while (Too many open files)"});
    char answer[4] = {};
    ASSERT_TRUE(
        kelvor::testing::eventually([&] { return ::recv(client, answer, 3, MSG_PEEK | MSG_DONTWAIT) == 3; }));
    EXPECT_EQ(::recv(client, answer, 3, 0), 3);
    EXPECT_STREQ(answer, "ok\n");
    ::close(client);
    EXPECT_TRUE(running.askFromLaterLaunch());
    EXPECT_EQ(running.shows.size(), 3);
}

TEST(SingleInstanceTest, UnknownOrOverlongRequestsGetNoAnswer) {
    RunningInstance running;
    const int unknown = connectRaw(running.instance.socketPath());
    ASSERT_GE(unknown, 0);
    ASSERT_EQ(::send(unknown, "quit\n", 5, MSG_NOSIGNAL), 5);
    const std::string overlong(SingleInstanceServer::maxRequestBytes + 16, 'x');
    const int flooding = connectRaw(running.instance.socketPath());
    ASSERT_GE(flooding, 0);
    ASSERT_EQ(::send(flooding, overlong.data(), overlong.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(overlong.size()));
    // Both are closed without "ok" (a reset when unread bytes were dropped).
    for (const int descriptor : {unknown, flooding}) {
        char byte = 0;
        ssize_t got = -1;
        int error = 0;
        ASSERT_TRUE(kelvor::testing::eventually([&] {
            got = ::recv(descriptor, &byte, 1, MSG_DONTWAIT);
            error = errno;
            return got >= 0 || (error != EAGAIN && error != EWOULDBLOCK);
        }));
        EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << got << " " << std::strerror(error);
        ::close(descriptor);
    }
    EXPECT_EQ(running.shows.size(), 0);
}

} // namespace
} // namespace kelvor::app
