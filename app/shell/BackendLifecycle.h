#pragma once

#include "bootstrap/KelvorBootstrap.h"

#include <functional>

namespace kelvor::app {

// How the application starts and stops the backend. Both calls block and run
// on a worker, never on the main thread; `start` throws what the bootstrap
// throws.
struct BackendLifecycle {
    std::function<KelvorBootstrap::Handle(bool startCapture)> start;
    std::function<void(const KelvorBootstrap::Handle&)> shutdown;
};

// The real backend: the default database and key item, capture as asked,
// the scheduler on.
BackendLifecycle kelvorBootstrapLifecycle();

} // namespace kelvor::app
