#pragma once

#include "toolkit/MappedFile.h"
#include "toolkit/Tensor.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace kelvor::toolkit {

// Largest header accepted; real headers are a few hundred kilobytes.
inline constexpr std::size_t kMaxSafetensorsHeaderBytes = 100u * 1024u * 1024u;

// The tensor table of a safetensors image, checked against the image's bounds.
// Throws ToolkitError for any malformed header.
std::map<std::string, TensorView> parseSafetensors(std::span<const std::byte> image,
                                                   const std::string& source);

// One memory-mapped safetensors file with its validated tensor table.
class SafetensorsFile {
public:
    explicit SafetensorsFile(const std::filesystem::path& path);

    [[nodiscard]] const std::map<std::string, TensorView>& tensors() const noexcept { return tensors_; }
    [[nodiscard]] const MappedFile& file() const noexcept { return file_; }

private:
    MappedFile file_;
    std::map<std::string, TensorView> tensors_;
};

} // namespace kelvor::toolkit
