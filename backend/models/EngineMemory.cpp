#include "models/EngineMemory.h"

#include "inference/MemoryHooks.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <malloc.h>

namespace kelvor {

namespace {
std::atomic<std::int64_t> memoryLimit{0};
}

void clearGPUBufferCache() {
    if (const auto hook = MemoryHooks::clearCacheHook()) {
        hook();
        return;
    }
    malloc_trim(0);
}

void setGPUMemoryLimit(std::int64_t bytes) {
    if (const auto hook = MemoryHooks::memoryLimitHook()) {
        hook(bytes);
        return;
    }
    memoryLimit.store(bytes);
}

void setGPUCacheLimit(std::int64_t bytes) {
    if (const auto hook = MemoryHooks::cacheLimitHook()) {
        hook(bytes);
        return;
    }
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::clamp<std::int64_t>(bytes, 0, INT_MAX)));
}

std::int64_t engineMemoryLimitBytes() {
    return memoryLimit.load();
}

} // namespace kelvor
