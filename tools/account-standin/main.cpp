// The local stand-in of the account service: serves on 127.0.0.1 until it is
// stopped, and prints its base URL on the first line of its output.
#include "AccountStandIn.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    std::string key;
    std::string email = "you@localhost";
    std::uint16_t port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--public-key") == 0) {
            key = argv[i + 1];
        } else if (std::strcmp(argv[i], "--email") == 0) {
            email = argv[i + 1];
        } else if (std::strcmp(argv[i], "--port") == 0) {
            port = static_cast<std::uint16_t>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    if (key.empty()) {
        std::fputs("usage: kelvor-account-standin --public-key KEY [--email ADDRESS] [--port N]\n", stderr);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        kelvor::standin::AccountStandIn standIn(key, email, port);
        std::cout << standIn.baseURL() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvor-account-standin: %s\n", error.what());
        return 1;
    }
    return 0;
}
