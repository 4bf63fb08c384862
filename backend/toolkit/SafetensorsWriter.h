#pragma once

#include "toolkit/DType.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// Collects tensors and writes them as one safetensors file (tests and tools make model folders with it).
class SafetensorsWriter {
public:
    void add(const std::string& name, DType dtype, std::vector<std::size_t> shape,
             std::span<const std::byte> bytes);
    void addF32(const std::string& name, std::vector<std::size_t> shape, std::span<const float> values);
    void addU32(const std::string& name, std::vector<std::size_t> shape,
                std::span<const std::uint32_t> values);
    // Stores float values narrowed to F16 or BF16 (or F32).
    void addFloats(const std::string& name, DType dtype, std::vector<std::size_t> shape,
                   std::span<const float> values);

    void write(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::string name;
        DType dtype;
        std::vector<std::size_t> shape;
        std::vector<std::byte> bytes;
    };
    std::vector<Entry> entries_;
};

} // namespace kelvor::toolkit
