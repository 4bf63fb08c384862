#include "platform/system/CpuBudget.h"

#include "support/TempDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace kelvor {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

struct QuotaCase {
    const char* name;
    const char* selfCgroup;
    // Files under the cgroup root.
    std::map<std::string, std::string> files;
    std::size_t affinity;
    std::size_t expected;
};

void PrintTo(const QuotaCase& c, std::ostream* out) {
    *out << c.name;
}

class CpuBudgetTable : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CpuBudgetTable, TakesTheAffinityCappedByTheTightestQuota) {
    const QuotaCase& c = GetParam();
    const testing::TempDirectory dir;
    const auto root = dir.path() / "cgroup";
    std::filesystem::create_directories(root);
    write(dir.path() / "self", c.selfCgroup);
    for (const auto& [name, text] : c.files) {
        write(root / name, text);
    }
    CpuBudgetSources sources;
    sources.groups = {dir.path() / "self", root};
    sources.affinityCount = c.affinity;
    EXPECT_EQ(availableCpuCount(sources), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuBudgetTable,
    ::testing::Values(
        QuotaCase{"noControlGroup", "", {}, 6, 6},
        QuotaCase{
            "v2Unlimited", "0::/app", {{"cgroup.controllers", "cpu"}, {"app/cpu.max", "max 100000"}}, 8, 8},
        QuotaCase{"v2QuotaRoundsUp",
                  "0::/app",
                  {{"cgroup.controllers", "cpu"}, {"app/cpu.max", "250000 100000"}},
                  8,
                  3},
        QuotaCase{
            "v2AncestorIsTighter",
            "0::/a/b",
            {{"cgroup.controllers", "cpu"}, {"a/cpu.max", "100000 100000"}, {"a/b/cpu.max", "max 100000"}},
            8,
            1},
        QuotaCase{"affinityBelowQuota",
                  "0::/app",
                  {{"cgroup.controllers", "cpu"}, {"app/cpu.max", "800000 100000"}},
                  2,
                  2},
        QuotaCase{"v1Quota",
                  "4:cpu,cpuacct:/job",
                  {{"cpu/job/cpu.cfs_quota_us", "150000"}, {"cpu/job/cpu.cfs_period_us", "100000"}},
                  8,
                  2},
        QuotaCase{"v1Unlimited",
                  "4:cpu,cpuacct:/job",
                  {{"cpu/job/cpu.cfs_quota_us", "-1"}, {"cpu/job/cpu.cfs_period_us", "100000"}},
                  8,
                  8},
        QuotaCase{
            "malformedIgnored", "0::/app", {{"cgroup.controllers", "cpu"}, {"app/cpu.max", "lots 0"}}, 4, 4},
        QuotaCase{"tinyQuotaKeepsOneThread",
                  "0::/app",
                  {{"cgroup.controllers", "cpu"}, {"app/cpu.max", "1000 100000"}},
                  4,
                  1}),
    [](const ::testing::TestParamInfo<QuotaCase>& info) { return std::string(info.param.name); });

TEST(CpuBudget, TheLiveBudgetIsAtLeastOne) {
    EXPECT_GE(availableCpuCount(), 1u);
}

} // namespace
} // namespace kelvor
