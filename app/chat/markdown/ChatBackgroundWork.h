#pragma once

#include <functional>

namespace kelvor::app {

// Runs `work` on the chat's own pool of background threads (a long answer's
// parse, say). They stand below the window's thread in scheduling priority:
// on a busy machine the window's thread gets a core first, and the work
// still has any core that is free. The pool is made on first use and lives
// as long as the process (its end waits for the work under way), as Qt's
// global pool does. Thread-safe.
void runChatBackgroundWork(std::function<void()> work);

} // namespace kelvor::app
