#include "toolkit/kernels/Kernels.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace kelvor::toolkit {
namespace {

TEST(Kernels, ShiftedExponentialsMatchTheLibrary) {
    // Arguments from 0 down past the point where float exponentials vanish, in a length that
    // leaves a partial vector.
    std::vector<float> x(1003);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 3.0f - static_cast<float>(i) * 0.37f;
    }
    std::vector<float> out(x.size());
    const float sum = expShifted(x.data(), out.data(), x.size(), 3.0f, 0.5f);
    double expectedSum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double expected = std::exp((double(x[i]) - 3.0) * 0.5);
        expectedSum += expected;
        ASSERT_NEAR(out[i], expected, 1e-6 * expected + 1e-37) << i;
    }
    EXPECT_NEAR(sum, expectedSum, 1e-6 * expectedSum);
    // In place, as softmax uses it.
    std::vector<float> row{1.0f, 2.0f, 3.0f};
    softmaxInPlace(row.data(), row.size());
    EXPECT_NEAR(row[2], std::exp(0.0) / (std::exp(-2.0) + std::exp(-1.0) + 1.0), 1e-6);
}

} // namespace
} // namespace kelvor::toolkit
