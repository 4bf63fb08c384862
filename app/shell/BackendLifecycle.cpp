#include "shell/BackendLifecycle.h"

namespace kelvor::app {

BackendLifecycle kelvorBootstrapLifecycle() {
    return {
        [](bool startCapture) {
            return KelvorBootstrap::start(std::nullopt, KeychainKey::defaultKey(), startCapture, true);
        },
        [](const KelvorBootstrap::Handle& handle) { KelvorBootstrap::shutdown(handle); },
    };
}

} // namespace kelvor::app
