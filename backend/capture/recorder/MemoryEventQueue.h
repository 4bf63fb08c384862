#pragma once

#include "memory/EventQueueing.h"

#include <memory>

namespace kelvor {

class MemoryService;

// Where screen capture queues its events. Blocking; thread-safe. Throws (an
// Error whose text describes the failure) when the request is refused, the
// service is closed or the store fails.
class MemoryEventQueue {
public:
    virtual ~MemoryEventQueue() = default;
    virtual void queueEvent(const EventCreateRequest& request) = 0;
};

// The memory service as capture's queue.
class MemoryServiceEventQueue final : public MemoryEventQueue {
public:
    explicit MemoryServiceEventQueue(std::shared_ptr<MemoryService> service) : service_(std::move(service)) {}
    void queueEvent(const EventCreateRequest& request) override;

private:
    std::shared_ptr<MemoryService> service_;
};

} // namespace kelvor
