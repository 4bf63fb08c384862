#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvor {

// An optional "+" or "-" followed by ASCII digits only, within 64 bits;
// nothing for any other text (blanks, decimal points and empty text included).
std::optional<std::int64_t> signedDecimalInteger(std::string_view text) noexcept;

} // namespace kelvor
