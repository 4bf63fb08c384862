#include "chat/markdown/ChatBackgroundWork.h"

#include "runtime/ThreadPriority.h"

#include <QThreadPool>
#include <utility>

namespace kelvor::app {

void runChatBackgroundWork(std::function<void()> work) {
    // Its threads do nothing else, so each is lowered once, for good.
    static QThreadPool pool;
    pool.start([work = std::move(work)] {
        lowerCurrentThreadPriority();
        work();
    });
}

} // namespace kelvor::app
