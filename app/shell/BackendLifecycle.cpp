#include "shell/BackendLifecycle.h"

namespace kelvor::app {

BackendLifecycle kelvorBootstrapLifecycle() {
    return {
        [](bool startCapture, std::shared_ptr<AccessibilityAPI> accessibility) {
            KelvorBootstrap::Options options;
            options.accessibility = std::move(accessibility);
            return KelvorBootstrap::start(std::nullopt, KeychainKey::defaultKey(), startCapture, true,
                                          std::move(options));
        },
        [](const KelvorBootstrap::Handle& handle) { KelvorBootstrap::shutdown(handle); },
    };
}

} // namespace kelvor::app
