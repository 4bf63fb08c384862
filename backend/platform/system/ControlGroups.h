#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kelvor {

// Where the process's control groups are read from; the defaults are the live system's.
struct ControlGroupPaths {
    std::filesystem::path selfCgroup = "/proc/self/cgroup";
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
};

// Which hierarchy a visited group belongs to: files are named differently in each.
enum class ControlGroupVersion { v1, v2 };

// Calls visit(group folder, version) for the process's own group and each ancestor up to the
// mount's root, in the v2 hierarchy and in the v1 hierarchy of `v1Controller` (e.g. "memory",
// "cpu"). When the process's group is not visible under the mount (a cgroup namespace shows its
// own group as the root), only the root is visited. Unreadable files visit nothing; never throws.
void forEachControlGroup(const ControlGroupPaths& paths, const std::string& v1Controller,
                         const std::function<void(const std::filesystem::path&, ControlGroupVersion)>& visit);

} // namespace kelvor
