#pragma once

#include "platform/system/ControlGroups.h"

#include <cstddef>
#include <optional>

namespace kelvor {

// Where the processor budget is read from; the defaults are the live system's.
struct CpuBudgetSources {
    ControlGroupPaths groups;
    // Processors the process may run on; absent: its CPU affinity (hardware threads as fallback).
    std::optional<std::size_t> affinityCount;
};

// The tightest control-group CPU quota of this process in processors (v2 cpu.max or v1
// cfs_quota_us / cfs_period_us of its own group and its ancestors), when one is set.
[[nodiscard]] std::optional<double> cgroupCpuQuota(const ControlGroupPaths& paths = {});

// Threads worth running at once: the processors of the affinity mask, capped by the quota
// (rounded up); at least 1. Never throws.
[[nodiscard]] std::size_t availableCpuCount(const CpuBudgetSources& sources = {});

} // namespace kelvor
