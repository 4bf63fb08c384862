#pragma once

#include <cstdint>
#include <string>

namespace kelvor::testing {

// The bytes of a whole safetensors file holding one F32 tensor of `floats`
// values (all zero): what a model folder needs to count as downloaded.
inline std::string tinySafetensors(std::size_t floats = 4) {
    const std::string header = R"({"w":{"dtype":"F32","shape":[)" + std::to_string(floats) +
                               R"(],"data_offsets":[0,)" + std::to_string(floats * 4) + "]}}";
    std::string image(8, '\0');
    std::uint64_t length = header.size();
    for (std::size_t i = 0; i < 8; ++i, length >>= 8) {
        image[i] = static_cast<char>(length & 0xFF);
    }
    return image + header + std::string(floats * 4, '\0');
}

} // namespace kelvor::testing
