#include "platform/system/ControlGroups.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace kelvor {

namespace {

void visitUpwards(const std::filesystem::path& mount, std::string relative, ControlGroupVersion version,
                  const std::function<void(const std::filesystem::path&, ControlGroupVersion)>& visit) {
    std::error_code error;
    while (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    if (!relative.empty() && std::filesystem::is_directory(mount / relative, error)) {
        for (std::filesystem::path rel = relative; !rel.empty(); rel = rel.parent_path()) {
            visit(mount / rel, version);
        }
    }
    visit(mount, version);
}

} // namespace

void forEachControlGroup(
    const ControlGroupPaths& paths, const std::string& v1Controller,
    const std::function<void(const std::filesystem::path&, ControlGroupVersion)>& visit) {
    std::ifstream in(paths.selfCgroup);
    std::string line;
    // Lines are "hierarchy-id:controllers:path"; v2 has the single line "0::path".
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            std::error_code error;
            if (std::filesystem::exists(paths.cgroupRoot / "cgroup.controllers", error)) {
                visitUpwards(paths.cgroupRoot, path, ControlGroupVersion::v2, visit);
            }
            continue;
        }
        std::vector<std::string> names;
        std::istringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');) {
            names.push_back(name);
        }
        if (std::ranges::find(names, v1Controller) != names.end()) {
            // v1 mounts a hierarchy per controller set, e.g. "cpu,cpuacct"; the plain name is a link.
            visitUpwards(paths.cgroupRoot / v1Controller, path, ControlGroupVersion::v1, visit);
        }
    }
}

} // namespace kelvor
