#pragma once

#include <cstdint>
#include <functional>

namespace kelvor {

// Process-wide replacements for the model framework's memory operations
// (tests install them to observe or stub the framework). All are unset at
// start; setting and reading them is safe from any thread.
class MemoryHooks {
public:
    using ActiveMemory = std::function<std::int64_t()>;
    using ClearCache = std::function<void()>;
    using SetLimit = std::function<void(std::int64_t)>;

    static void setActiveMemoryHook(ActiveMemory hook);
    static void setClearCacheHook(ClearCache hook);
    static void setMemoryLimitHook(SetLimit hook);
    static void setCacheLimitHook(SetLimit hook);

    // Copies of the installed hooks (empty when unset).
    [[nodiscard]] static ActiveMemory activeMemoryHook();
    [[nodiscard]] static ClearCache clearCacheHook();
    [[nodiscard]] static SetLimit memoryLimitHook();
    [[nodiscard]] static SetLimit cacheLimitHook();

    // Unsets all four.
    static void reset();
};

// The framework's active memory in bytes: the hook's answer when one is set,
// else `frameworkActiveMemory`'s, else 0.
[[nodiscard]] std::int64_t activeMemoryBytes(const MemoryHooks::ActiveMemory& frameworkActiveMemory = {});

} // namespace kelvor
