#include "inference/MemoryHooks.h"

#include <mutex>

namespace kelvor {

namespace {

struct Hooks {
    std::mutex mutex;
    MemoryHooks::ActiveMemory activeMemory;
    MemoryHooks::ClearCache clearCache;
    MemoryHooks::SetLimit memoryLimit;
    MemoryHooks::SetLimit cacheLimit;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

template <class T> void store(T Hooks::*member, T value) {
    Hooks& h = hooks();
    const std::lock_guard lock(h.mutex);
    h.*member = std::move(value);
}

template <class T> T load(T Hooks::*member) {
    Hooks& h = hooks();
    const std::lock_guard lock(h.mutex);
    return h.*member;
}

} // namespace

void MemoryHooks::setActiveMemoryHook(ActiveMemory hook) {
    store(&Hooks::activeMemory, std::move(hook));
}
void MemoryHooks::setClearCacheHook(ClearCache hook) {
    store(&Hooks::clearCache, std::move(hook));
}
void MemoryHooks::setMemoryLimitHook(SetLimit hook) {
    store(&Hooks::memoryLimit, std::move(hook));
}
void MemoryHooks::setCacheLimitHook(SetLimit hook) {
    store(&Hooks::cacheLimit, std::move(hook));
}

MemoryHooks::ActiveMemory MemoryHooks::activeMemoryHook() {
    return load(&Hooks::activeMemory);
}
MemoryHooks::ClearCache MemoryHooks::clearCacheHook() {
    return load(&Hooks::clearCache);
}
MemoryHooks::SetLimit MemoryHooks::memoryLimitHook() {
    return load(&Hooks::memoryLimit);
}
MemoryHooks::SetLimit MemoryHooks::cacheLimitHook() {
    return load(&Hooks::cacheLimit);
}

void MemoryHooks::reset() {
    Hooks& h = hooks();
    const std::lock_guard lock(h.mutex);
    h.activeMemory = nullptr;
    h.clearCache = nullptr;
    h.memoryLimit = nullptr;
    h.cacheLimit = nullptr;
}

std::int64_t activeMemoryBytes(const MemoryHooks::ActiveMemory& frameworkActiveMemory) {
    // The copy is called outside the hooks' lock, so a hook may itself set hooks.
    if (const auto hook = MemoryHooks::activeMemoryHook()) {
        return hook();
    }
    return frameworkActiveMemory ? frameworkActiveMemory() : 0;
}

} // namespace kelvor
