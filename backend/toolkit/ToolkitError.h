#pragma once

#include "util/Error.h"

#include <string>

namespace kelvor::toolkit {

// Raised for malformed model files, unsupported configurations and misuse of the engine.
class ToolkitError : public Error {
public:
    explicit ToolkitError(const std::string& text) : Error("toolkit: " + text) {}
};

} // namespace kelvor::toolkit
