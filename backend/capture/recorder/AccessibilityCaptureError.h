#pragma once

#include "util/Error.h"

namespace kelvor {

class AccessibilityCaptureError : public Error {
public:
    enum class Case { permissionNotGranted, alreadyRunning, notRunning };

    explicit AccessibilityCaptureError(Case which) : Error(text(which)), case_(which) {}
    [[nodiscard]] Case which() const noexcept { return case_; }

    static const char* text(Case which) {
        switch (which) {
        case Case::permissionNotGranted:
            return "Accessibility permission is not granted for Kelvor.";
        case Case::alreadyRunning:
            return "accessibility capture is already running";
        case Case::notRunning:
            return "accessibility capture is not running";
        }
        return "";
    }

private:
    Case case_;
};

} // namespace kelvor
