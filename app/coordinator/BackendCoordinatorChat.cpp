#include "agent/ChatService.h"
#include "agent/ChatSessionRegistry.h"
#include "attachments/ChatAttachmentIndexer.h"
#include "attachments/ChatAttachmentStore.h"
#include "coordinator/BackendCoordinator.h"
#include "coordinator/ModelProvisioning.h"
#include "inference/LLMBackend.h"
#include "models/speech/ChatDictationSession.h"
#include "repository/MemoryRepository.h"
#include "runtime/CancelledError.h"
#include "runtime/Log.h"
#include "util/Text.h"

namespace kelvor::app {

void BackendCoordinator::openChatService(const std::string& sessionID,
                                         Reply<std::shared_ptr<ChatService>> reply) {
    const auto registry = chatRegistry();
    if (!registry) {
        failNotReady(std::move(reply));
        return;
    }
    call([registry, sessionID] { return registry->service(sessionID); },
         Reply<std::shared_ptr<ChatService>>([this, reply](Outcome<std::shared_ptr<ChatService>> opened) {
             if (opened.ok()) {
                 setActiveChatService(opened.value());
             }
             reply(std::move(opened));
         }));
}

void BackendCoordinator::newChatService(const std::optional<std::string>& title,
                                        Reply<std::shared_ptr<ChatService>> reply) {
    const auto registry = chatRegistry();
    if (!registry) {
        failNotReady(std::move(reply));
        return;
    }
    call([registry, title] { return registry->createSession(title); },
         Reply<std::shared_ptr<ChatService>>([this, reply](Outcome<std::shared_ptr<ChatService>> created) {
             if (created.ok()) {
                 setActiveChatService(created.value());
             }
             reply(std::move(created));
         }));
}

void BackendCoordinator::listChatSessions(std::int64_t limit, Reply<std::vector<ChatSession>> reply) {
    const auto registry = chatRegistry();
    if (!registry) {
        failNotReady(std::move(reply));
        return;
    }
    call([registry, limit] { return registry->listSessions(limit); }, std::move(reply));
}

void BackendCoordinator::renameChatSession(const std::string& sessionID, const std::string& title,
                                           Reply<> reply) {
    const auto registry = chatRegistry();
    if (!registry) {
        failNotReady(std::move(reply));
        return;
    }
    std::optional<std::string> cleaned = trimmed(title);
    if (cleaned->empty()) {
        cleaned.reset();
    }
    call([registry, sessionID, cleaned] { registry->renameSession(sessionID, cleaned); }, std::move(reply));
}

void BackendCoordinator::setChatSessionPinned(const std::string& sessionID, bool pinned, Reply<> reply) {
    const auto registry = chatRegistry();
    if (!registry) {
        failNotReady(std::move(reply));
        return;
    }
    call([registry, sessionID, pinned] { registry->setPinned(sessionID, pinned); }, std::move(reply));
}

void BackendCoordinator::deleteChatSession(const std::string& sessionID, Reply<bool> reply) {
    const auto registry = chatRegistry();
    if (!registry) {
        failNotReady(std::move(reply));
        return;
    }
    call(
        [registry, sessionID] {
            ChatAttachmentStore::removeSessionFiles(sessionID);
            return registry->deleteSession(sessionID);
        },
        Reply<bool>([this, sessionID, reply](Outcome<bool> deleted) {
            if (deleted.ok() && activeChatService_ && activeChatService_->sessionID() == sessionID) {
                setActiveChatService(nullptr);
            }
            reply(std::move(deleted));
        }));
}

void BackendCoordinator::deleteChatAttachment(const std::string& sessionID, const std::string& attachmentID,
                                              Reply<> reply) {
    const std::shared_ptr<MemoryRepository> repository = handle_ ? handle_->repository : nullptr;
    const std::shared_ptr<ChatAttachmentIndexer> indexer = handle_ ? handle_->chatAttachmentIndexer : nullptr;
    call(
        [repository, indexer, sessionID, attachmentID, notReady = notReadyError()] {
            if (indexer) {
                // Its indexing stops first: a description it no longer needs would hold the model.
                indexer->deleteAttachment(sessionID, attachmentID);
                return;
            }
            ChatAttachmentStore::removeAttachmentFiles(sessionID, attachmentID);
            if (!repository) {
                throw notReady;
            }
            repository->deleteChatAttachment(attachmentID);
        },
        std::move(reply));
}

void BackendCoordinator::releaseIdleChat(std::function<void()> done) {
    const auto registry = chatRegistry();
    if (!registry) {
        if (done) {
            later(std::move(done));
        }
        return;
    }
    call([registry] { registry->releaseAll(); }, Reply<>([this, done](const Outcome<>&) {
             setActiveChatService(nullptr);
             if (done) {
                 done();
             }
         }));
}

void BackendCoordinator::warmUpChatModel() {
    const std::shared_ptr<LLMBackend> backend = handle_ ? handle_->backend : nullptr;
    if (!backend) {
        return;
    }
    call([backend] { backend->warmUp({}); }, Reply<>([](const Outcome<>&) {}));
}

std::unique_ptr<ChatDictationSession> BackendCoordinator::makeDictationSession() const {
    const auto transcriber =
        handle_ ? std::dynamic_pointer_cast<ChatSpeechSegmentTranscriber>(handle_->speechBackend) : nullptr;
    if (!transcriber) {
        return nullptr;
    }
    return std::make_unique<ChatDictationSession>(transcriber, ChatDictationSession::Options{});
}

void BackendCoordinator::loadUserProfile(Reply<std::string> reply) {
    const std::shared_ptr<MemoryRepository> repository = handle_ ? handle_->repository : nullptr;
    if (!repository) {
        failNotReady(std::move(reply));
        return;
    }
    call([repository] { return repository->userProfile(); }, std::move(reply));
}

void BackendCoordinator::saveUserProfile(const std::string& profile, Reply<> reply) {
    const std::shared_ptr<MemoryRepository> repository = handle_ ? handle_->repository : nullptr;
    if (!repository) {
        failNotReady(std::move(reply));
        return;
    }
    call([repository, profile] { repository->setUserProfile(profile); }, std::move(reply));
}

void BackendCoordinator::deleteRecentMemories(MemoryDeletionWindow window,
                                              Reply<MemoryRepository::RecentMemoryDeletion> reply) {
    const auto memory = memoryService();
    if (!memory) {
        failNotReady(std::move(reply));
        return;
    }
    call([memory, window] { return memory->deleteMemories(window); }, std::move(reply));
}

void BackendCoordinator::listMeetingNotes(std::int64_t limit, Reply<std::vector<MeetingNote>> reply) {
    const std::shared_ptr<MemoryRepository> repository = handle_ ? handle_->repository : nullptr;
    if (!repository) {
        failNotReady(std::move(reply));
        return;
    }
    call([repository, limit] { return repository->listMeetingNotes(limit); }, std::move(reply));
}

void BackendCoordinator::listMeetingPipelines(std::int64_t limit, Reply<std::vector<MeetingPipeline>> reply) {
    const std::shared_ptr<MemoryRepository> repository = handle_ ? handle_->repository : nullptr;
    if (!repository) {
        failNotReady(std::move(reply));
        return;
    }
    // Every status, failed ones too: a meeting whose finalisation failed must
    // stay in sight to be opened or deleted.
    call([repository, limit] { return repository->listMeetingPipelines(limit, std::nullopt); },
         std::move(reply));
}

namespace {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void BackendCoordinator::provisionModels(std::stop_token stop) {
    if (isProvisioningModels_) {
        return;
    }
    if (env_.models->allModelsPresent()) {
        setModelSetup(ModelSetupState::ready());
        return;
    }
    isProvisioningModels_ = true;
    setModelSetup(ModelSetupState::downloading(0.0, "Preparing on-device models…"));
    const std::shared_ptr<ModelProvisioning> models = env_.models;
    const QPointer<QObject> self(this);
    call(
        [models, self, this, stop = std::move(stop)] {
            models->provision(
                [self, this](const ModelProvisioning::Progress& progress) {
                    BackendCall::post(self, [this, progress] {
                        if (modelSetup_.which != ModelSetupState::Case::ready) {
                            setModelSetup(
                                ModelSetupState::downloading(progress.fraction(), progress.message));
                        }
                    });
                },
                stop);
        },
        Reply<>([this](const Outcome<>& provisioned) {
            if (provisioned.ok()) {
                setModelSetup(ModelSetupState::ready());
            } else {
                const std::string description = describeError(provisioned.error());
                // A stopped run is no fault; a failed one is kept for whoever diagnoses the setup.
                if (!isCancellation(provisioned.error())) {
                    Log::category("model_setup")->warn("model setup failed: {}", description);
                }
                setModelSetup(ModelSetupState::failed(description));
            }
            isProvisioningModels_ = false;
        }));
}

} // namespace kelvor::app
