#pragma once

#include <cstdint>

namespace kelvor {

// The engine's process-wide memory settings. Each consults the matching
// MemoryHooks replacement first (and then touches nothing else). Thread-safe.

// Returns freed memory to the system (malloc_trim) once models are unloaded.
void clearGPUBufferCache();
// Records the budget the engine's models should stay within.
void setGPUMemoryLimit(std::int64_t bytes);
// How much freed memory the allocator may keep before returning it (the trim threshold).
void setGPUCacheLimit(std::int64_t bytes);
// The last budget set without a hook; 0 before any.
[[nodiscard]] std::int64_t engineMemoryLimitBytes();

} // namespace kelvor
