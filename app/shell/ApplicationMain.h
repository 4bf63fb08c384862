#pragma once

#include "shell/BackendLifecycle.h"

namespace kelvor::app {

// The process: one instance per user (a second launch shows the running
// one's window, or hands it the kelvor: URL it was started with, and exits 0), logs to the logs folder, the
// application with its window and tray item, SIGTERM and SIGINT through the normal termination. After the
// event loop ends it waits at most a few seconds for the backend shutdown before the process exits. Without a
// display it says so in one line and returns non-zero.
int runApplication(int argc, char** argv, BackendLifecycle lifecycle);

class KelvorApp;
class SingleInstance;

// What later launches ask of the running instance: showing the window, and
// handing over a sign-in callback URL (taken only by a pending browser
// sign-in, which then brings the window forward).
void routeInstanceRequests(SingleInstance& instance, KelvorApp& kelvor);

} // namespace kelvor::app
