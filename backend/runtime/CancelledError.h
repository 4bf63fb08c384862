#pragma once

#include "util/Error.h"

namespace kelvor {

// Thrown by a wait or an operation that gave up because its stop token fired
// (or had fired before it began).
class CancelledError : public Error {
public:
    CancelledError() : Error("The operation was cancelled.") {}
};

} // namespace kelvor
