#pragma once

#include "toolkit/Linear.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// down(silu(gate(x)) * up(x)): the feed-forward block of the Qwen families, and each of their experts.
// Reads its weights in place from the store, which must outlive it (ToolkitError on a missing tensor
// or a wrong shape). Immutable after loading; forward calls may run concurrently only with separate
// output buffers.
class SwiGluMlp {
public:
    SwiGluMlp(Linear gate, Linear up, Linear down);
    // Reads `<module>.gate_proj`, `.up_proj` and `.down_proj`.
    static SwiGluMlp load(const WeightStore& store, const std::string& module, std::size_t hidden,
                          std::size_t intermediate, const QuantizationConfig& quantization);
    // One of `count` experts stacked in `<module>.gate_proj` etc.
    static SwiGluMlp loadStacked(const WeightStore& store, const std::string& module, std::size_t index,
                                 std::size_t count, std::size_t hidden, std::size_t intermediate,
                                 const QuantizationConfig& quantization);

    [[nodiscard]] std::size_t hidden() const noexcept { return down_.outFeatures(); }
    [[nodiscard]] std::size_t intermediate() const noexcept { return gate_.outFeatures(); }
    [[nodiscard]] std::size_t weightBytes() const noexcept;
    // Its products, for a loading step that lets them decode from int8 tiles (Linear::setInt8Decode)
    // before any forward.
    [[nodiscard]] std::vector<Linear*> decodeProducts();

    [[nodiscard]] const Linear& gate() const noexcept { return gate_; }
    [[nodiscard]] const Linear& up() const noexcept { return up_; }
    [[nodiscard]] const Linear& down() const noexcept { return down_; }

    // out[m x hidden] = the block applied to x[m x hidden] (the pool splits each product). For one
    // token, the threads of the gate/up job warm `warmDown` when they run out of pieces and those of
    // the down job `warmNext` (see ThreadPool::parallelFor).
    void forward(const float* x, std::size_t m, float* out, ThreadPool& pool, Isa isa, bool int8Prefill,
                 std::span<const ThreadPool::WarmRange> warmDown = {},
                 std::span<const ThreadPool::WarmRange> warmNext = {}) const;

    // The pieces of one token's product for callers that run several blocks in one parallel job:
    // rows [begin, end) of silu(gate(x)) * up(x) into `activated` (with `up` as room for the up rows;
    // both indexed by row), then rows [begin, end) of down(activated) into `out`.
    struct Prepared {
        PreparedVector gate;
        PreparedVector up;
    };
    void prepare(const float* x, Prepared& prepared, Isa isa) const;
    void activateRows(const float* x, const Prepared& prepared, float* activated, float* up,
                      std::size_t begin, std::size_t end, Isa isa) const;
    [[nodiscard]] PreparedVector prepareDown(const float* activated, Isa isa) const {
        return down_.prepare(activated, isa);
    }
    void downRows(const float* activated, const PreparedVector& prepared, float* out, std::size_t begin,
                  std::size_t end, Isa isa) const {
        down_.matVecRange(activated, prepared, out, begin, end, isa);
    }

private:
    Linear gate_;
    Linear up_;
    Linear down_;
};

} // namespace kelvor::toolkit
