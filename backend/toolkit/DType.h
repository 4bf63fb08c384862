#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::toolkit {

// Element types a weight file may hold.
enum class DType { F32, F16, BF16, U32 };

[[nodiscard]] std::size_t dtypeSize(DType type) noexcept;
[[nodiscard]] std::string_view dtypeName(DType type) noexcept;
[[nodiscard]] std::optional<DType> dtypeFromName(std::string_view name) noexcept;

[[nodiscard]] inline float bf16ToFloat(std::uint16_t bits) noexcept {
    const std::uint32_t wide = static_cast<std::uint32_t>(bits) << 16;
    float value;
    std::memcpy(&value, &wide, sizeof value);
    return value;
}

// Rounds to nearest even; a NaN stays a (quiet) NaN. Inline so that loops over it vectorise.
[[nodiscard]] inline std::uint16_t floatToBf16(float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const auto nan = static_cast<std::uint16_t>((bits >> 16) | 0x40);
    const std::uint32_t rounding = 0x7FFF + ((bits >> 16) & 1);
    const auto rounded = static_cast<std::uint16_t>((bits + rounding) >> 16);
    return (bits & 0x7FFFFFFF) > 0x7F800000 ? nan : rounded;
}
[[nodiscard]] float f16ToFloat(std::uint16_t bits) noexcept;
[[nodiscard]] std::uint16_t floatToF16(float value) noexcept;

// Reads element `index` of a float-like array of `type` (F32, F16 or BF16); the pointer may be unaligned.
[[nodiscard]] inline float loadAsFloat(const void* data, DType type, std::size_t index) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (type == DType::F32) {
        float value;
        std::memcpy(&value, bytes + index * 4, 4);
        return value;
    }
    std::uint16_t half;
    std::memcpy(&half, bytes + index * 2, 2);
    return type == DType::BF16 ? bf16ToFloat(half) : f16ToFloat(half);
}

} // namespace kelvor::toolkit
