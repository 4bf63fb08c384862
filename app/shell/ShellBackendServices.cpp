#include "shell/ShellBackendServices.h"

#include "models/KelvorModelProvisioner.h"
#include "runtime/Log.h"
#include "shell/MainThread.h"
#include "shell/ShellPreferences.h"

#include <QPointer>
#include <QThreadPool>

namespace kelvor::app {

void StandInShellBackendServices::publish(ModelSetupState state) {
    if (modelSetup_ == state) {
        return;
    }
    modelSetup_ = std::move(state);
    emit modelSetupChanged();
}

bool StandInShellBackendServices::allModelsPresent() const {
    return KelvorModelProvisioner::allModelsPresent();
}

void StandInShellBackendServices::provisionModels() {
    if (isProvisioningModels_) {
        return;
    }
    if (allModelsPresent()) {
        publish(ModelSetupState::ready());
        return;
    }
    isProvisioningModels_ = true;
    publish(ModelSetupState::downloading(0.0, QStringLiteral("Preparing on-device models…")));
    const QPointer<StandInShellBackendServices> self(this);
    QThreadPool::globalInstance()->start([self] {
        const auto onMain = [self](std::function<void(StandInShellBackendServices&)> apply) {
            postToMainThread([self, apply = std::move(apply)] {
                if (self) {
                    apply(*self);
                }
            });
        };
        try {
            KelvorModelProvisioner::provision([&](const KelvorModelProvisioner::Progress& progress) {
                const auto state = ModelSetupState::downloading(progress.fraction(),
                                                                QString::fromStdString(progress.message));
                onMain([state](StandInShellBackendServices& s) {
                    if (s.modelSetup_.which != ModelSetupState::Case::ready) {
                        s.publish(state);
                    }
                });
            });
            onMain([](StandInShellBackendServices& s) {
                s.isProvisioningModels_ = false;
                s.publish(ModelSetupState::ready());
            });
        } catch (const std::exception& error) {
            onMain([message = QString::fromUtf8(error.what())](StandInShellBackendServices& s) {
                s.isProvisioningModels_ = false;
                s.publish(ModelSetupState::failed(message));
            });
        }
    });
}

void StandInShellBackendServices::releaseIdleChat() {
    Log::category("app")->debug("idle chat release requested");
}

bool StandInShellBackendServices::storedContextCollectionEnabled() const {
    return ShellPreferences().contextCollectionEnabled();
}

} // namespace kelvor::app
