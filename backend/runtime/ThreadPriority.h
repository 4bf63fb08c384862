#pragma once

namespace kelvor {

// How far background work stands below the threads that answer a person
// (the window's thread above all): a thread at this niceness gets about a
// quarter of a core that one of them also wants, and all of a free one.
// Further down, the process's other busy threads (a model answering, tests
// running side by side) would starve it.
inline constexpr int backgroundNiceness = 5;

// Lowers the calling thread's scheduling priority by `backgroundNiceness`
// (Linux keeps a nice value per thread), once: later calls on the same
// thread do nothing. Threads it starts afterwards inherit the lower
// priority. The process's other threads keep theirs; a thread cannot raise
// its priority again, so call it only on threads that do nothing but
// background work. Never fails: a change the system refuses leaves the
// thread as it was.
void lowerCurrentThreadPriority() noexcept;

// The calling thread's nice value (higher is lower priority).
[[nodiscard]] int currentThreadNiceness() noexcept;

} // namespace kelvor
