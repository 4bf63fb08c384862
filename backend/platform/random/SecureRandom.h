#pragma once

#include "util/Uuid.h"

#include <cstdint>
#include <span>

namespace kelvor {

// Fills the buffer from the kernel's secure random generator; 0 on success,
// otherwise the errno of the failure.
std::int32_t secureRandomBytes(std::span<unsigned char> buffer) noexcept;

// A random (version 4) identifier from the kernel's secure generator;
// throws kelvor::Error when the generator fails.
Uuid randomUuid();

} // namespace kelvor
