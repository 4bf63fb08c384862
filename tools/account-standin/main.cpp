// The local stand-in of the account service: serves on 127.0.0.1 until it is
// stopped, and prints its base URL on the first line of its output.
//
// With --while-used-by NAME it also stops by itself once, for a few seconds,
// no process whose environment holds NAME=<its base URL> has run and no
// request has come (and when none ever does): it serves the Kelvor that
// scripts/run.sh starts for as long as that one, or the one a wipe starts
// again in its place, runs.
#include "AccountStandIn.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <time.h>

namespace {

using namespace std::chrono_literals;

// How long the stand-in waits for its first user, and how long it outlives the last.
constexpr auto firstUserWithin = 60s;
constexpr auto lastUserGrace = 3s;
constexpr auto lookEvery = 500ms;

// Whether a process of this user carries `entry` ("NAME=value") in the
// environment it started with. Other users' processes cannot be read.
bool anyProcessCarries(const std::string& entry) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* process = ::readdir(processes)) {
        const std::string id = process->d_name;
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream environ("/proc/" + id + "/environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\0', start), text.size());
            if (text.compare(start, end - start, entry) == 0) {
                found = true;
                break;
            }
            start = end + 1;
        }
        if (found) {
            break;
        }
    }
    ::closedir(processes);
    return found;
}

// Waits for SIGTERM or SIGINT (blocked in every thread), at most `period`;
// true when one came.
bool stoppedWithin(const sigset_t& signals, std::chrono::milliseconds period) {
    const timespec wait{.tv_sec = static_cast<time_t>(period.count() / 1000),
                        .tv_nsec = static_cast<long>((period.count() % 1000) * 1000000)};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string key;
    std::string email = "you@localhost";
    std::string usedBy;
    std::uint16_t port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--public-key") == 0) {
            key = argv[i + 1];
        } else if (std::strcmp(argv[i], "--email") == 0) {
            email = argv[i + 1];
        } else if (std::strcmp(argv[i], "--port") == 0) {
            port = static_cast<std::uint16_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (std::strcmp(argv[i], "--while-used-by") == 0) {
            usedBy = argv[i + 1];
        }
    }
    if (key.empty()) {
        std::fputs("usage: kelvor-account-standin --public-key KEY [--email ADDRESS] [--port N] "
                   "[--while-used-by VARIABLE]\n",
                   stderr);
        return 2;
    }
    // Whoever read the address may be gone by the time anything else is written.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        kelvor::standin::AccountStandIn standIn(key, email, port);
        std::cout << standIn.baseURL() << std::endl;
        if (usedBy.empty()) {
            int received = 0;
            sigwait(&signals, &received);
            return 0;
        }
        const std::string entry = usedBy + "=" + standIn.baseURL();
        const auto started = std::chrono::steady_clock::now();
        auto lastSeen = std::chrono::steady_clock::time_point{};
        std::size_t requests = 0;
        while (!stoppedWithin(signals, lookEvery)) {
            const auto now = std::chrono::steady_clock::now();
            const std::size_t served = standIn.requests().size();
            if (served != requests || anyProcessCarries(entry)) {
                requests = served;
                lastSeen = now;
            } else if (lastSeen == std::chrono::steady_clock::time_point{} ? now - started > firstUserWithin
                                                                           : now - lastSeen > lastUserGrace) {
                break;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvor-account-standin: %s\n", error.what());
        return 1;
    }
    return 0;
}
