#include "inference/MemoryBudget.h"

#include "inference/MemoryHooks.h"
#include "platform/system/PhysicalMemory.h"
#include "runtime/Task.h"
#include "support/TempDirectory.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace kelvor {
namespace {

struct BudgetCase {
    const char* name;
    std::optional<double> fraction;
    std::uint64_t physical;
    double expectedFraction;
    std::int64_t expectedBytes;
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
    *out << c.name;
}

class MemoryBudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(MemoryBudgetTable, ClampsTheFractionAndTruncatesTheBytes) {
    const BudgetCase& c = GetParam();
    const MemoryBudget budget = memoryBudget(c.fraction, c.physical);
    EXPECT_EQ(budget.physicalBytes, c.physical);
    EXPECT_DOUBLE_EQ(budget.fraction, c.expectedFraction);
    EXPECT_EQ(budget.bytes, c.expectedBytes);
}

constexpr std::uint64_t gib16 = 17179869184ULL;

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryBudgetTable,
    ::testing::Values(
        BudgetCase{"absentIsFourFifths", std::nullopt, gib16, 0.8, 13743895347},
        BudgetCase{"fourFifthsRoundsDown", std::nullopt, 7, 0.8, 5},
        BudgetCase{"aboveCeilingIsClamped", 0.99, 1000, 0.95, 950},
        BudgetCase{"ceilingKept", 0.95, 1000, 0.95, 950},
        BudgetCase{"belowFloorIsClamped", 0.01, 1000, 0.1, 100}, BudgetCase{"floorKept", 0.1, 1000, 0.1, 100},
        BudgetCase{"negativeIsFloor", -3.0, 1000, 0.1, 100},
        BudgetCase{"notANumberIsFloor", std::numeric_limits<double>::quiet_NaN(), 1000, 0.1, 100},
        BudgetCase{"infinityIsCeiling", std::numeric_limits<double>::infinity(), 1000, 0.95, 950},
        BudgetCase{"inRangeKept", 0.5, 1001, 0.5, 500},
        BudgetCase{"failedQueryGivesZero", std::nullopt, 0, 0.8, 0}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST(MemoryBudgetTest, LiveBudgetUsesThisMachinesMemory) {
    const std::uint64_t physical = physicalMemoryBytes();
    EXPECT_GT(physical, 0U);
    const MemoryBudget budget = memoryBudget(std::nullopt);
    EXPECT_EQ(budget.physicalBytes, physical);
    EXPECT_EQ(budget.bytes, static_cast<std::int64_t>(std::trunc(0.8 * static_cast<double>(physical))));
}

// A fake /proc and /sys/fs/cgroup to read from.
class PhysicalMemoryTest : public ::testing::Test {
protected:
    testing::TempDirectory root;
    PhysicalMemorySources sources{root.path() / "meminfo", root.path() / "cgroup", root.path() / "sys",
                                  false};

    void write(const std::filesystem::path& relative, const std::string& text) {
        const auto file = root.path() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    void SetUp() override { write("meminfo", "MemTotal:       16384000 kB\nMemFree:  1 kB\n"); }
};

TEST_F(PhysicalMemoryTest, MachineMemoryWithoutAnyControlGroup) {
    EXPECT_EQ(physicalMemoryBytes(sources), 16384000ULL * 1024);
    EXPECT_EQ(cgroupMemoryLimitBytes(sources), std::nullopt);
}

TEST_F(PhysicalMemoryTest, UnreadableMachineMemoryGivesZero) {
    std::filesystem::remove(root.path() / "meminfo");
    write("cgroup", "0::/app\n");
    write("sys/cgroup.controllers", "memory\n");
    write("sys/app/memory.max", "1048576\n");
    EXPECT_EQ(physicalMemoryBytes(sources), 0U);
}

TEST_F(PhysicalMemoryTest, CgroupV2LimitWinsWhenSmaller) {
    write("cgroup", "0::/user.slice/app.scope\n");
    write("sys/cgroup.controllers", "cpu memory\n");
    write("sys/user.slice/app.scope/memory.max", "max\n");
    write("sys/user.slice/memory.max", "4294967296\n");
    EXPECT_EQ(cgroupMemoryLimitBytes(sources), 4294967296ULL);
    EXPECT_EQ(physicalMemoryBytes(sources), 4294967296ULL);
}

TEST_F(PhysicalMemoryTest, CgroupV2WithoutLimitKeepsMachineMemory) {
    write("cgroup", "0::/\n");
    write("sys/cgroup.controllers", "memory\n");
    write("sys/memory.max", "max\n");
    EXPECT_EQ(physicalMemoryBytes(sources), 16384000ULL * 1024);
}

TEST_F(PhysicalMemoryTest, CgroupV1LimitOfTheProcessGroup) {
    write("cgroup", "5:devices:/\n4:memory:/jobs/42\n0::/\n");
    write("sys/memory/memory.limit_in_bytes", "9223372036854771712\n");
    write("sys/memory/jobs/memory.limit_in_bytes", "9223372036854771712\n");
    write("sys/memory/jobs/42/memory.limit_in_bytes", "2147483648\n");
    EXPECT_EQ(physicalMemoryBytes(sources), 2147483648ULL);
}

TEST_F(PhysicalMemoryTest, CgroupV1GroupHiddenByANamespaceReadsTheRoot) {
    write("cgroup", "4:cpu,memory:/elsewhere\n");
    write("sys/memory/memory.limit_in_bytes", "1073741824\n");
    EXPECT_EQ(physicalMemoryBytes(sources), 1073741824ULL);
}

TEST_F(PhysicalMemoryTest, LimitAboveMachineMemoryKeepsMachineMemory) {
    write("cgroup", "4:memory:/\n");
    write("sys/memory/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(physicalMemoryBytes(sources), 16384000ULL * 1024);
}

class MemoryHooksTest : public ::testing::Test {
protected:
    void TearDown() override { MemoryHooks::reset(); }
};

TEST_F(MemoryHooksTest, UnsetAtStartAndActiveMemoryFallsBack) {
    EXPECT_FALSE(MemoryHooks::activeMemoryHook());
    EXPECT_FALSE(MemoryHooks::clearCacheHook());
    EXPECT_FALSE(MemoryHooks::memoryLimitHook());
    EXPECT_FALSE(MemoryHooks::cacheLimitHook());
    EXPECT_EQ(activeMemoryBytes(), 0);
    EXPECT_EQ(activeMemoryBytes([] { return std::int64_t{77}; }), 77);
}

TEST_F(MemoryHooksTest, InstalledHookIsCalledInsteadOfTheFramework) {
    MemoryHooks::setActiveMemoryHook([] { return std::int64_t{1234}; });
    EXPECT_EQ(activeMemoryBytes([] { return std::int64_t{77}; }), 1234);
    std::int64_t limit = 0;
    MemoryHooks::setMemoryLimitHook([&](std::int64_t bytes) { limit = bytes; });
    MemoryHooks::memoryLimitHook()(memoryBudget(std::nullopt, 1000).bytes);
    EXPECT_EQ(limit, 800);
}

TEST_F(MemoryHooksTest, SettingAndReadingFromManyThreadsIsSafe) {
    std::atomic<std::int64_t> calls = 0;
    std::vector<Task> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(spawn([&, i] {
            for (int round = 0; round < 200; ++round) {
                if (i % 2 == 0) {
                    MemoryHooks::setCacheLimitHook([&](std::int64_t) { ++calls; });
                    MemoryHooks::setActiveMemoryHook([round] { return std::int64_t{round}; });
                } else if (const auto hook = MemoryHooks::cacheLimitHook()) {
                    hook(modelCacheLimitBytes);
                    (void)activeMemoryBytes();
                }
            }
        }));
    }
    for (auto& task : tasks) {
        task.join();
    }
    EXPECT_GE(calls.load(), 0);
}

} // namespace
} // namespace kelvor
