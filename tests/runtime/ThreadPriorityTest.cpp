#include "runtime/ThreadPriority.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace kelvor {
namespace {

TEST(ThreadPriorityTest, OnlyTheCallingThreadIsLoweredAndOnlyOnce) {
    const int mine = currentThreadNiceness();
    const int lowered = std::min(mine + backgroundNiceness, 19);
    int inWorker = 0;
    int afterSecondCall = 0;
    int inChild = 0;
    std::thread worker([&] {
        lowerCurrentThreadPriority();
        inWorker = currentThreadNiceness();
        lowerCurrentThreadPriority();
        afterSecondCall = currentThreadNiceness();
        std::thread child([&] { inChild = currentThreadNiceness(); });
        child.join();
    });
    worker.join();
    EXPECT_EQ(inWorker, lowered);
    EXPECT_EQ(afterSecondCall, lowered) << "a second call lowers no further";
    EXPECT_EQ(inChild, lowered) << "a thread it starts inherits its priority";
    EXPECT_EQ(currentThreadNiceness(), mine) << "the caller's thread keeps its priority";
    std::thread other([&] { inWorker = currentThreadNiceness(); });
    other.join();
    EXPECT_EQ(inWorker, mine) << "the process's other threads keep theirs";
}

} // namespace
} // namespace kelvor
