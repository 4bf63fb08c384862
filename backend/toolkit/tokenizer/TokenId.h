#pragma once

#include <cstdint>

namespace kelvor::toolkit {

using TokenId = std::int32_t;

} // namespace kelvor::toolkit
