#include "memory/Pressure.h"

#include "support/TempDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

constexpr const char* calmStall = "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
                                  "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";

std::string memInfo(int totalKb, int availableKb) {
    return "MemTotal:       " + std::to_string(totalKb) +
           " kB\nMemFree:         1000 kB\nMemAvailable:   " + std::to_string(availableKb) + " kB\n";
}

class PressureTest : public ::testing::Test {
protected:
    std::int64_t levelWith(const std::optional<std::string>& stall, const std::optional<std::string>& info) {
        Pressure::Sources sources{directory.path() / "missing-psi", directory.path() / "missing-meminfo"};
        if (stall) {
            sources.pressureStall = directory.path() / "psi";
            std::ofstream(sources.pressureStall) << *stall;
        }
        if (info) {
            sources.memoryInfo = directory.path() / "meminfo";
            std::ofstream(sources.memoryInfo) << *info;
        }
        return Pressure::level(sources);
    }

    TempDirectory directory;
};

TEST_F(PressureTest, LevelsFromStallAndAvailableMemory) {
    struct Case {
        std::optional<std::string> stall;
        std::optional<std::string> info;
        std::int64_t level;
    };
    const std::vector<Case> cases{
        {calmStall, memInfo(1000000, 500000), Pressure::normal},
        {"some avg10=12.50 avg60=1.00 avg300=0.00 total=5\nfull avg10=2.00 avg60=0 avg300=0 total=1\n",
         memInfo(1000000, 500000), Pressure::warning},
        {"some avg10=40.00 avg60=1.00 avg300=0.00 total=5\nfull avg10=10.00 avg60=0 avg300=0 total=1\n",
         memInfo(1000000, 500000), Pressure::critical},
        {calmStall, memInfo(1000000, 99999), Pressure::warning},
        {calmStall, memInfo(1000000, 100000), Pressure::normal},
        {calmStall, memInfo(1000000, 49999), Pressure::critical},
        // No stall information (older kernels): available memory alone decides.
        {std::nullopt, memInfo(1000000, 40000), Pressure::critical},
        {std::nullopt, memInfo(1000000, 600000), Pressure::normal},
        // Nothing readable, or nothing that parses: normal.
        {std::nullopt, std::nullopt, Pressure::normal},
        {"garbage", "MemTotal: lots\n", Pressure::normal},
        {"some avg10=abc\n", memInfo(0, 0), Pressure::normal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levelWith(c.stall, c.info), c.level)
            << c.stall.value_or("-") << " / " << c.info.value_or("-");
    }
}

TEST_F(PressureTest, OverrideReplacesTheReading) {
    Pressure::setOverride([] { return Pressure::critical; });
    EXPECT_EQ(Pressure::level(), Pressure::critical);
    EXPECT_TRUE(Pressure::isCritical());
    Pressure::setOverride({});
    EXPECT_GE(Pressure::level(), Pressure::normal);
}

} // namespace
} // namespace kelvor::testing
