// A fresh process in which a keyring lookup and a session-bus connection start
// at the same moment on two threads, as the account's session restore and the
// accessibility thread do at launch. GLib registers its types once per process,
// so only new processes can race their registration. Exits 0 once both calls
// have returned; a run that deadlocks ends by SIGALRM at the deadline given
// as the first argument (seconds). "--unprepared" as the second argument skips
// the start-up registration, to show the race it prevents.

#include "platform/secrets/linux/LibsecretSecretStore.h"
#include "platform/system/GLibTypes.h"

#include <barrier>
#include <cstdlib>
#include <gio/gio.h>
#include <string_view>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    const unsigned deadline = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 120U;
    ::alarm(deadline);
    if (argc <= 2 || std::string_view(argv[2]) != "--unprepared") {
        kelvor::registerGLibTypes();
    }
    std::barrier start(2);
    std::thread lookup([&start] {
        kelvor::LibsecretSecretStore store;
        start.arrive_and_wait();
        (void)store.read("app.kelvor.race", "session");
    });
    std::thread bus([&start] {
        start.arrive_and_wait();
        GError* error = nullptr;
        if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
            g_object_unref(connection);
        }
        if (error != nullptr) {
            g_error_free(error);
        }
    });
    lookup.join();
    bus.join();
    return 0;
}
