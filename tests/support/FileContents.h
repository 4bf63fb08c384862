#pragma once

#include <filesystem>
#include <string>

namespace kelvor::testing {

// The file's bytes; empty when it cannot be read.
std::string fileContents(const std::filesystem::path& file);

} // namespace kelvor::testing
