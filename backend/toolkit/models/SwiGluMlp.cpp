#include "toolkit/models/SwiGluMlp.h"

namespace kelvor::toolkit {

SwiGluMlp::SwiGluMlp(Linear gate, Linear up, Linear down)
    : gate_(std::move(gate)), up_(std::move(up)), down_(std::move(down)) {}

SwiGluMlp SwiGluMlp::load(const WeightStore& store, const std::string& module, std::size_t hidden,
                          std::size_t intermediate, const QuantizationConfig& quantization) {
    return SwiGluMlp(Linear::load(store, module + ".gate_proj", intermediate, hidden, quantization),
                     Linear::load(store, module + ".up_proj", intermediate, hidden, quantization),
                     Linear::load(store, module + ".down_proj", hidden, intermediate, quantization));
}

SwiGluMlp SwiGluMlp::loadStacked(const WeightStore& store, const std::string& module, std::size_t index,
                                 std::size_t count, std::size_t hidden, std::size_t intermediate,
                                 const QuantizationConfig& quantization) {
    return SwiGluMlp(
        Linear::loadStacked(store, module + ".gate_proj", index, count, intermediate, hidden, quantization),
        Linear::loadStacked(store, module + ".up_proj", index, count, intermediate, hidden, quantization),
        Linear::loadStacked(store, module + ".down_proj", index, count, hidden, intermediate, quantization));
}

std::size_t SwiGluMlp::weightBytes() const noexcept {
    return gate_.weightBytes() + up_.weightBytes() + down_.weightBytes();
}

std::vector<Linear*> SwiGluMlp::decodeProducts() {
    return {&gate_, &up_, &down_};
}

void SwiGluMlp::forward(const float* x, std::size_t m, float* out, ThreadPool& pool, Isa isa,
                        bool int8Prefill, std::span<const ThreadPool::WarmRange> warmDown,
                        std::span<const ThreadPool::WarmRange> warmNext) const {
    const std::size_t width = intermediate();
    thread_local std::vector<float> gateScratch;
    thread_local std::vector<float> upScratch;
    // Workers see the caller's buffers through these references.
    auto& gate = gateScratch;
    auto& up = upScratch;
    gate.resize(m * width);
    up.resize(m * width);
    if (m == 1) {
        Prepared prepared;
        this->prepare(x, prepared, isa);
        // Gate, up and their product in one job, each piece owning the same rows of both; the down
        // projection's input is prepared there too, by the threads that complete its rows.
        const auto downInput =
            down_.prepareWhileProducing(gate.data(), isa, [&](const Linear::ReportProduced& report) {
                pool.parallelFor(
                    width,
                    [&](std::size_t begin, std::size_t end, std::size_t) {
                        activateRows(x, prepared, gate.data(), up.data(), begin, end, isa);
                        report(begin, end);
                    },
                    Linear::kDecodeGrain, warmDown);
            });
        down_.matVec(gate.data(), downInput, out, pool, isa, warmNext);
        return;
    }
    gate_.matMul(x, m, gate.data(), pool, isa, int8Prefill);
    up_.matMul(x, m, up.data(), pool, isa, int8Prefill);
    pool.parallelFor(
        m * width,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            swiglu(gate.data() + begin, up.data() + begin, gate.data() + begin, end - begin);
        },
        4096);
    down_.matMul(gate.data(), m, out, pool, isa, int8Prefill);
}

void SwiGluMlp::prepare(const float* x, Prepared& prepared, Isa isa) const {
    prepared.gate = gate_.prepare(x, isa);
    prepared.up = up_.sharesPreparedInput(gate_) ? prepared.gate : up_.prepare(x, isa);
}

void SwiGluMlp::activateRows(const float* x, const Prepared& prepared, float* activated, float* up,
                             std::size_t begin, std::size_t end, Isa isa) const {
    gate_.matVecRange(x, prepared.gate, activated, begin, end, isa);
    up_.matVecRange(x, prepared.up, up, begin, end, isa);
    swiglu(activated + begin, up + begin, activated + begin, end - begin);
}

} // namespace kelvor::toolkit
