#pragma once

namespace kelvor {

// An opaque per-conversation inference session. A backend's makeSession()
// creates one; callers keep it (by shared_ptr, compared by identity) and pass
// it back with later calls of that conversation. Only the backend that made it
// looks inside.
class SessionHandle {
public:
    virtual ~SessionHandle() = default;
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;

protected:
    SessionHandle() = default;
};

} // namespace kelvor
