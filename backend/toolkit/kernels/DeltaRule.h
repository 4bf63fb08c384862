#pragma once

#include "toolkit/kernels/Kernels.h"

#include <cstddef>

namespace kelvor::toolkit {

// One token of the gated delta rule for one head, on its fp32 state S (valueDim rows of keyDim):
//   S <- decay * S;  S <- S + beta * (v - S k) k^T;  y = S q
// computed row by row in one pass over S (each row's update needs only its own product with k).
void deltaRuleStep(float* state, const float* query, const float* key, const float* value, float decay,
                   float beta, float* out, std::size_t keyDim, std::size_t valueDim, Isa isa) noexcept;

} // namespace kelvor::toolkit
