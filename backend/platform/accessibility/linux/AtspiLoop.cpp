#include "platform/accessibility/linux/AtspiLoop.h"

#include "runtime/Log.h"

#include <exception>
#include <latch>

namespace kelvor {

AtspiLoop::AtspiLoop() : context_(g_main_context_new()), mainLoop_(g_main_loop_new(context_, FALSE)) {}

AtspiLoop::~AtspiLoop() {
    g_main_loop_unref(mainLoop_);
    g_main_context_unref(context_);
}

void AtspiLoop::setRunning(bool running) {
    const std::lock_guard lock(mutex_);
    running_ = running;
    threadID_ = running ? std::this_thread::get_id() : std::thread::id();
}

bool AtspiLoop::onThread() const {
    const std::lock_guard lock(mutex_);
    return running_ && threadID_ == std::this_thread::get_id();
}

bool AtspiLoop::tryPost(std::function<void()> work) {
    const std::lock_guard lock(mutex_);
    if (!running_) {
        return false;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& failure) {
                Log::category("accessibility.capture")
                    ->error("accessibility work failed: {}", failure.what());
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
    return true;
}

void AtspiLoop::runSync(const std::function<void()>& work) {
    if (onThread()) {
        work();
        return;
    }
    std::latch done(1);
    std::exception_ptr failure;
    const bool queued = tryPost([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.count_down();
    });
    if (!queued) {
        work(); // the thread has ended: nothing else uses libatspi now
        return;
    }
    done.wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kelvor
