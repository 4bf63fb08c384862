#pragma once

#include <filesystem>

namespace kelvor {

// Whether the file is a whole safetensors file: its header parses and every
// tensor it lists lies inside the file. An empty file, a page of text in its
// place or a body cut short is not. Reads only the header; never fails.
[[nodiscard]] bool isCompleteSafetensors(const std::filesystem::path& file) noexcept;

} // namespace kelvor
