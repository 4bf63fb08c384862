#include "toolkit/kernels/Kernels.h"

#include "support/LogCapture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvor::toolkit {
namespace {

// KELVOR_TOOLKIT_ISA's values: the set taken, and the warning that names what was asked, the
// accepted values and the set taken instead whenever the request is not followed.
TEST(Kernels, TheRequestedInstructionSetIsTakenOrAWarningSaysWhyNot) {
    struct Case {
        std::string request;
        Isa best;
        Isa taken;
        std::vector<std::string> warned; // the warning's parts; empty: no warning
    };
    const Isa best = bestIsa();
    const std::vector<Case> cases = {
        {"", best, best, {}},
        {isaName(best), best, best, {}},
        {"generic", best, Isa::Generic, {}},
        {"avx512vnni",
         best,
         best,
         {"'avx512vnni'", "accepted: generic, avx2, avxvnni, avx512",
          std::string("taking ") + isaName(best)}},
        {"AVX2", Isa::Generic, Isa::Generic, {"'AVX2'", "accepted:", "taking generic"}},
        // Wider than the processor's best: not taken.
        {"avx512", Isa::Generic, Isa::Generic, {"avx512", "cannot take", "taking generic"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const kelvor::testing::LogCapture log;
        EXPECT_EQ(requestedIsa(c.best, c.request), c.taken);
        const auto warnings = log.messages("ml.toolkit", spdlog::level::warn);
        if (c.warned.empty()) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        for (const auto& part : c.warned) {
            EXPECT_NE(warnings[0].find(part), std::string::npos) << warnings[0];
        }
    }
}

TEST(Kernels, ShiftedExponentialsMatchTheLibrary) {
    // Arguments from 0 down past the point where float exponentials vanish, in a length that
    // leaves a partial vector; the dispatched form and each vector form the processor has.
    std::vector<float> x(1003);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 3.0f - static_cast<float>(i) * 0.37f;
    }
    using Form = float (*)(const float*, float*, std::size_t, float, float) noexcept;
    std::vector<std::pair<const char*, Form>> forms = {{"dispatched", &expShifted}};
    if (isaSupported(Isa::Avx2)) {
        forms.emplace_back("avx2", &detail::expShiftedAvx2);
    }
    if (isaSupported(Isa::Avx512)) {
        forms.emplace_back("avx512", &detail::expShiftedAvx512);
    }
    for (const auto& [name, form] : forms) {
        std::vector<float> out(x.size());
        const float sum = form(x.data(), out.data(), x.size(), 3.0f, 0.5f);
        double expectedSum = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double expected = std::exp((double(x[i]) - 3.0) * 0.5);
            expectedSum += expected;
            ASSERT_NEAR(out[i], expected, 1e-6 * expected + 1e-37) << name << " " << i;
        }
        EXPECT_NEAR(sum, expectedSum, 1e-6 * expectedSum) << name;
    }
    // In place, as softmax uses it.
    std::vector<float> row{1.0f, 2.0f, 3.0f};
    softmaxInPlace(row.data(), row.size());
    EXPECT_NEAR(row[2], std::exp(0.0) / (std::exp(-2.0) + std::exp(-1.0) + 1.0), 1e-6);
}

TEST(Kernels, TanhGeluMatchesItsFormula) {
    // Both tails, the small values near 0 and a length that leaves a partial vector.
    std::vector<float> x(203);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = -12.0f + static_cast<float>(i) * 0.12f;
    }
    x[100] = 1e-5f;
    x[101] = -3e-7f;
    auto out = x;
    geluTanhInPlace(out.data(), out.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        const double expected = 0.5 * v * (1.0 + std::tanh(0.7978845608028654 * (v + 0.044715 * v * v * v)));
        ASSERT_NEAR(out[i], expected, 1e-6 * std::max(1.0, std::fabs(v))) << x[i];
    }
}

} // namespace
} // namespace kelvor::toolkit
