#include "toolkit/models/DecodeTileBuild.h"

#include "runtime/Log.h"

#include <exception>
#include <new>
#include <utility>

namespace kelvor::toolkit {

DecodeTileBuild::DecodeTileBuild(std::vector<Linear*> products, Isa isa)
    : products_(std::move(products)), isa_(isa) {
    task_ = spawn([this](const std::stop_token& stop) { run(stop); });
}

DecodeTileBuild::~DecodeTileBuild() {
    task_.stopAndJoin();
}

bool DecodeTileBuild::ready() const {
    const std::lock_guard lock(mutex_);
    return done_;
}

void DecodeTileBuild::waitUntilReady() const {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_; });
}

void DecodeTileBuild::run(const std::stop_token& stop) {
    // Waiters are released however the build ends.
    struct Finish {
        DecodeTileBuild* build;
        ~Finish() { build->finish(); }
    } const finishing{this};
    try {
        std::size_t tiled = 0;
        for (Linear* product : products_) {
            auto tiles = TiledQ4Matrix::pack(*product->quantizedMatrix(), stop);
            if (!tiles) {
                return; // stopped
            }
            product->adoptDecodeTiles(std::move(tiles), isa_);
            ++tiled;
        }
        std::unique_lock lock(mutex_);
        if (idle_.wait(lock, stop, [this] { return readers_ == 0; })) {
            // No pass runs now, and those that come read the tiles.
            lock.unlock();
            for (std::size_t i = 0; i < tiled; ++i) {
                products_[i]->releaseFilePages();
            }
        }
    } catch (const std::bad_alloc&) {
        Log::category("ml.toolkit")
            ->warn("decode tiles: memory refused; the products left decode from the model file");
    } catch (const std::exception& error) {
        Log::category("ml.toolkit")
            ->error("decode tiles: {}; the products left decode from the model file", error.what());
    }
}

DecodeTileBuild::Reading::Reading(const DecodeTileBuild* build) : build_(build) {
    if (build_ != nullptr) {
        const std::lock_guard lock(build_->mutex_);
        ++build_->readers_;
    }
}

DecodeTileBuild::Reading::~Reading() {
    if (build_ == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(build_->mutex_);
        --build_->readers_;
    }
    build_->idle_.notify_all();
}

void DecodeTileBuild::finish() noexcept {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
}

} // namespace kelvor::toolkit
