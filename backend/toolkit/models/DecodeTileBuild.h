#pragma once

#include "runtime/Task.h"
#include "toolkit/Linear.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kelvor::toolkit {

// The decode tiles of a loaded model's products, built on a task of their own so that the load
// returns at once: until a product's tiles are complete it decodes in int8 from the file's own
// layout, then it takes them over (Linear::adoptDecodeTiles) and lets the file's pages go, so that
// one copy of the weights stays resident. Packing a large model takes seconds, mostly spent
// getting fresh memory from the system, which more threads do not speed up: the products are
// tiled one after another on the task's thread alone, and the pool stays with the model's forward
// passes.
//
// Destroying the build stops it within milliseconds and joins its task, so it must go before the
// products (a model declares it after them). When the tiles' memory is refused the build ends
// there (logged) and the products left keep decoding from the file. ready() and waitUntilReady()
// are thread-safe.
class DecodeTileBuild {
public:
    // Starts tiling `products`, each of which takesDecodeTiles(isa) and decodes in place until then.
    DecodeTileBuild(std::vector<Linear*> products, Isa isa);
    DecodeTileBuild(const DecodeTileBuild&) = delete;
    DecodeTileBuild& operator=(const DecodeTileBuild&) = delete;
    ~DecodeTileBuild();

    // Whether the build has ended: every product tiled, or the memory refused.
    [[nodiscard]] bool ready() const;
    void waitUntilReady() const;

private:
    void run(const std::stop_token& stop);
    void finish() noexcept;

    std::vector<Linear*> products_;
    Isa isa_;
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    bool done_ = false;
    Task task_; // last: stopped and joined before the rest goes
};

} // namespace kelvor::toolkit
