#pragma once

#include <functional>

namespace kelvor::app {

// Queues `work` to run on the main thread, after what is queued already.
// Callable from any thread; dropped once the application object is gone, so
// `work` must guard whatever it touches (a QPointer). Never blocks.
void postToMainThread(std::function<void()> work);

} // namespace kelvor::app
