#include "capture/recorder/MemoryEventQueue.h"

#include "memory/MemoryService.h"

namespace kelvor {

void MemoryServiceEventQueue::queueEvent(const EventCreateRequest& request) {
    service_->queueEvent(request);
}

} // namespace kelvor
