#include "coordinator/BackendCoordinator.h"

namespace kelvor::app {

BackendCoordinator::BackendCoordinator(QObject* parent) : QObject(parent) {}

BackendCoordinator::~BackendCoordinator() = default;

void BackendCoordinator::setStatus(KelvorBootstrap::Status status) {
    status_ = std::move(status);
    emit statusChanged();
}

void BackendCoordinator::setOnRequestBackendStart(StartRequest start) {
    onRequestBackendStart_ = std::move(start);
    if (pendingBackendStartRequest_ && onRequestBackendStart_) {
        pendingBackendStartRequest_ = false;
        onRequestBackendStart_();
    }
}

void BackendCoordinator::requestBackendStart() {
    if (onRequestBackendStart_) {
        onRequestBackendStart_();
    } else {
        pendingBackendStartRequest_ = true;
    }
}

void BackendCoordinator::attach(const KelvorBootstrap::Handle& handle) {
    handle_ = handle;
    emit handleChanged();
    setStatus(KelvorBootstrap::Status::ready());
}

} // namespace kelvor::app
