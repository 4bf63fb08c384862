#pragma once

#include <string>

namespace kelvor::app {

// Whether the on-device models are in place, as the model setup screen and
// the root gate read it. `downloading` carries a fraction (0 to 1) and a
// message, `failed` the error's description; equal when the payloads are.
struct ModelSetupState {
    enum class Case { downloading, failed, idle, ready };
    Case which = Case::idle;
    double fraction = 0.0;
    std::string message;

    static ModelSetupState idle() { return {}; }
    static ModelSetupState ready() { return {Case::ready, 0.0, {}}; }
    static ModelSetupState downloading(double fraction, std::string message) {
        return {Case::downloading, fraction, std::move(message)};
    }
    static ModelSetupState failed(std::string message) { return {Case::failed, 0.0, std::move(message)}; }

    friend bool operator==(const ModelSetupState&, const ModelSetupState&) = default;
};

} // namespace kelvor::app
