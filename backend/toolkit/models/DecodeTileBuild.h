#pragma once

#include "runtime/Task.h"
#include "toolkit/Linear.h"

#include <condition_variable>
#include <memory>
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

    // Held by each forward pass of the model while it runs (from any thread). A product that was
    // reading the file's layout when its tiles came pages some of it in again after it was let go:
    // once every product is tiled the build waits for a moment no pass runs and lets the file's
    // pages go once more, so that one copy stays resident.
    class Reading {
    public:
        explicit Reading(const DecodeTileBuild* build);
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        ~Reading();

    private:
        const DecodeTileBuild* build_;
    };
    // A pass of the model that keeps `build` (null: none) holds this while it runs.
    [[nodiscard]] static Reading reading(const std::unique_ptr<DecodeTileBuild>& build) {
        return Reading(build.get());
    }

private:
    void run(const std::stop_token& stop);
    void finish() noexcept;

    std::vector<Linear*> products_;
    Isa isa_;
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    mutable std::condition_variable_any idle_;
    mutable std::size_t readers_ = 0;
    bool done_ = false;
    Task task_; // last: stopped and joined before the rest goes
};

} // namespace kelvor::toolkit
