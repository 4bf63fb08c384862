#pragma once

#include "bootstrap/KelvorBootstrap.h"

#include <functional>
#include <memory>

namespace kelvor {
class AccessibilityAPI;
}

namespace kelvor::app {

// How the application starts and stops the backend. Both calls block and run
// on a worker, never on the main thread; `start` throws what the bootstrap
// throws.
struct BackendLifecycle {
    // `accessibility` is the process's one accessibility layer (the
    // coordinator's); absent: the backend makes its own.
    std::function<KelvorBootstrap::Handle(bool startCapture, std::shared_ptr<AccessibilityAPI> accessibility)>
        start;
    std::function<void(const KelvorBootstrap::Handle&)> shutdown;
};

// The real backend: the default database and key item, capture as asked,
// the scheduler on.
BackendLifecycle kelvorBootstrapLifecycle();

} // namespace kelvor::app
