#pragma once

#include "util/Error.h"

namespace kelvor {

// A capture settings file (configuration or exclusions) that cannot be
// created, read, parsed or decoded; the text says which and why.
class CaptureSettingsError : public Error {
public:
    using Error::Error;
};

} // namespace kelvor
