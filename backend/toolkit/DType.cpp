#include "toolkit/DType.h"

#include <bit>
#include <cmath>

namespace kelvor::toolkit {

std::size_t dtypeSize(DType type) noexcept {
    switch (type) {
    case DType::F32:
    case DType::U32:
        return 4;
    case DType::F16:
    case DType::BF16:
        return 2;
    }
    return 0;
}

std::string_view dtypeName(DType type) noexcept {
    switch (type) {
    case DType::F32:
        return "F32";
    case DType::F16:
        return "F16";
    case DType::BF16:
        return "BF16";
    case DType::U32:
        return "U32";
    }
    return "?";
}

std::optional<DType> dtypeFromName(std::string_view name) noexcept {
    if (name == "F32") {
        return DType::F32;
    }
    if (name == "F16") {
        return DType::F16;
    }
    if (name == "BF16") {
        return DType::BF16;
    }
    if (name == "U32") {
        return DType::U32;
    }
    return std::nullopt;
}

float f16ToFloat(std::uint16_t half) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    const std::uint32_t mantissa = half & 0x3FF;
    if (exponent == 0) {
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    std::uint32_t bits;
    if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t floatToF16(float value) noexcept {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    if (std::isnan(value)) {
        return static_cast<std::uint16_t>(sign | 0x7E00);
    }
    const float magnitude = std::fabs(value);
    if (magnitude >= 65520.0f) {
        return static_cast<std::uint16_t>(sign | 0x7C00);
    }
    if (magnitude < 6.103515625e-05f) {
        // Subnormal: multiples of 2^-24, rounded to nearest even by nearbyint.
        const auto units = static_cast<std::uint16_t>(std::nearbyint(magnitude * 16777216.0f));
        return static_cast<std::uint16_t>(sign | units);
    }
    std::uint32_t exponent = ((bits >> 23) & 0xFF) - 112;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    const std::uint32_t rest = mantissa & 0x1FFF;
    mantissa >>= 13;
    if (rest > 0x1000 || (rest == 0x1000 && (mantissa & 1))) {
        ++mantissa;
        if (mantissa == 0x400) {
            mantissa = 0;
            ++exponent;
        }
    }
    return static_cast<std::uint16_t>(sign | (exponent << 10) | mantissa);
}

} // namespace kelvor::toolkit
