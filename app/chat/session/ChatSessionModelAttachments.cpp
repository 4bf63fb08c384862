#include "agent/ChatService.h"
#include "agent/ChatSessionRegistry.h"
#include "attachments/ChatAttachmentIndexer.h"
#include "attachments/ChatAttachmentStore.h"
#include "chat/session/ChatMessageRecords.h"
#include "chat/session/ChatSessionModel.h"
#include "chat/session/ChatSessionModelState.h"
#include "coordinator/BackendCoordinator.h"
#include "repository/MemoryRepository.h"

#include <QMimeDatabase>
#include <QTimer>
#include <algorithm>

namespace kelvor::app {
namespace {

// The MIME type of a file name's extension; none when the extension names
// no type (the generic "application/octet-stream").
std::optional<std::string> mimeTypeForFileName(const QString& fileName) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.name() == QStringLiteral("application/octet-stream")) {
        return std::nullopt;
    }
    return type.name().toStdString();
}

void finish(const ChatSessionModel::Done& done) {
    if (done) {
        done();
    }
}

} // namespace

void ChatSessionModel::ensureSessionID(
    std::function<void(std::optional<std::string> id, std::exception_ptr error)> reply) {
    if (sessionID_) {
        reply(sessionID_->toStdString(), nullptr);
        return;
    }
    // Called back by this model itself (its replies are guarded), never once it is gone.
    createSession(std::nullopt,
                  [this, reply](std::shared_ptr<ChatService> service, std::exception_ptr error) {
                      if (!service) {
                          reply(std::nullopt, error ? error : notReadyError());
                          return;
                      }
                      reply(service->sessionID(), nullptr);
                  });
}

void ChatSessionModel::addAttachments(const std::vector<QUrl>& urls, Done done) {
    if (!coordinator_) {
        finish(done);
        return;
    }
    importNext(std::make_shared<ImportBatch>(ImportBatch{urls, 0, std::move(done)}));
}

void ChatSessionModel::importNext(const std::shared_ptr<ImportBatch>& batch) {
    if (batch->next >= batch->urls.size()) {
        finish(batch->done);
        return;
    }
    const QUrl url = batch->urls[batch->next++];
    ensureSessionID([this, batch, url](std::optional<std::string> sessionID, std::exception_ptr error) {
        if (!sessionID) {
            importFailed(batch, url, error);
            return;
        }
        std::shared_ptr<ChatAttachmentIndexer> indexer =
            coordinator_ ? coordinator_->chatAttachmentIndexer() : nullptr;
        if (!indexer && coordinator_ && coordinator_->handle()) {
            indexer = coordinator_->handle()->chatAttachmentIndexer;
            coordinator_->setChatAttachmentIndexer(indexer);
        }
        if (!indexer) {
            importFailed(batch, url, notReadyError());
            return;
        }
        const QString fileName = url.fileName();
        BackendCall::run(
            this, *pool_,
            [indexer, sessionID = *sessionID, path = std::filesystem::path(url.toLocalFile().toStdString()),
             name = fileName.toStdString(), mimeType = mimeTypeForFileName(fileName)] {
                return indexer->ingest(sessionID, path, name, mimeType);
            },
            Reply<ChatAttachment>([this, batch, url](Outcome<ChatAttachment> imported) {
                if (!imported.ok()) {
                    importFailed(batch, url, imported.error());
                    return;
                }
                std::vector<ChatAttachmentItem> items = attachments_;
                items.push_back(attachmentItem(imported.value()));
                setAttachments(std::move(items));
                startAttachmentPoll();
                importNext(batch);
            }));
    });
}

void ChatSessionModel::importFailed(const std::shared_ptr<ImportBatch>& batch, const QUrl& url,
                                    const std::exception_ptr& error) {
    std::vector<ChatAttachmentItem> items = attachments_;
    items.push_back(
        failedAttachmentItem(url.fileName().toStdString(), ChatAttachmentStore::userFacingMessage(error)));
    setAttachments(std::move(items));
    importNext(batch);
}

void ChatSessionModel::removeAttachment(const QString& id, Done done) {
    const std::string removed = id.toStdString();
    std::vector<ChatAttachmentItem> items = attachments_;
    std::erase_if(items, [&](const ChatAttachmentItem& item) { return item.id == removed; });
    setAttachments(std::move(items));
    if (attachments_.empty()) {
        stopAttachmentPoll(); // nothing left to follow
    }
    if (!sessionID_ || !coordinator_) {
        finish(done);
        return;
    }
    // An item that failed before it was stored has nothing to delete; errors are ignored.
    coordinator_->deleteChatAttachment(sessionID_->toStdString(), removed,
                                       Reply<>(guardedBy(this, [done](const Outcome<>&) { finish(done); })));
}

void ChatSessionModel::startAttachmentPoll() {
    if (attachmentPoll_) {
        return;
    }
    auto poll = std::make_shared<AttachmentPoll>();
    attachmentPoll_ = poll;
    QTimer::singleShot(0, this, [this, poll] { pollAttachmentStatus(poll); });
}

void ChatSessionModel::stopAttachmentPoll() {
    if (attachmentPoll_) {
        attachmentPoll_->cancelled = true;
        attachmentPoll_.reset();
    }
}

void ChatSessionModel::pollAttachmentStatus(const std::shared_ptr<AttachmentPoll>& poll) {
    const bool allFinal = std::ranges::all_of(
        attachments_, [](const ChatAttachmentItem& item) { return isFinalAttachmentStatus(item.status); });
    if (poll->cancelled || allFinal) {
        if (attachmentPoll_ == poll) {
            attachmentPoll_.reset();
        }
        return;
    }
    refreshAttachmentStatuses([this, poll] {
        QTimer::singleShot(attachmentPollInterval, this, [this, poll] { pollAttachmentStatus(poll); });
    });
}

void ChatSessionModel::refreshAttachmentStatuses(Done done) {
    if (!coordinator_) {
        finish(done);
        return;
    }
    refreshAttachmentAt(0, attachments_.size(), std::move(done));
}

void ChatSessionModel::refreshAttachmentAt(std::size_t index, std::size_t count, Done done) {
    // The list may have changed while an earlier item was read: an index
    // that has gone is never read.
    while (index < count && index < attachments_.size() &&
           isFinalAttachmentStatus(attachments_[index].status)) {
        ++index;
    }
    if (index >= count || index >= attachments_.size()) {
        finish(done);
        return;
    }
    const std::shared_ptr<MemoryRepository> repository =
        coordinator_ && coordinator_->handle() ? coordinator_->handle()->repository : nullptr;
    if (!repository) {
        refreshAttachmentAt(index + 1, count, std::move(done));
        return;
    }
    const std::string id = attachments_[index].id;
    BackendCall::run(
        this, *pool_, [repository, id] { return repository->chatAttachment(id); },
        Reply<std::optional<ChatAttachment>>([this, index, count, id,
                                              done](const Outcome<std::optional<ChatAttachment>>& read) {
            if (read.ok() && read.value() && index < attachments_.size() && attachments_[index].id == id) {
                std::vector<ChatAttachmentItem> items = attachments_;
                items[index] = attachmentItem(*read.value());
                setAttachments(std::move(items));
            }
            refreshAttachmentAt(index + 1, count, done);
        }));
}

void ChatSessionModel::hydrateIfNeeded(Done done) {
    if (didHydrate_ || !coordinator_ || !sessionID_) {
        finish(done);
        return;
    }
    hydrationWaiters_.push_back(std::move(done));
    if (hydrating_) {
        return; // one load at a time; its end answers every caller
    }
    hydrating_ = true;
    const std::uint64_t generation = hydrationGeneration_;
    const auto finished = [this] {
        hydrating_ = false;
        for (const Done& waiter : std::exchange(hydrationWaiters_, {})) {
            finish(waiter);
        }
    };
    coordinator_->openChatService(
        sessionID_->toStdString(),
        Reply<std::shared_ptr<ChatService>>(
            guardedBy(this, [this, finished, generation](Outcome<std::shared_ptr<ChatService>> opened) {
                if (!opened.ok() || generation != hydrationGeneration_) {
                    finished(); // silent; the next selection tries again
                    return;
                }
                chat_ = opened.value();
                BackendCall::run(
                    this, *pool_, [service = chat_] { return service->loadHistory(); },
                    Reply<std::vector<kelvor::ChatMessage>>(
                        [this, finished, generation](const Outcome<std::vector<kelvor::ChatMessage>>& rows) {
                            if (rows.ok() && generation == hydrationGeneration_) {
                                std::vector<ChatMessage> loaded =
                                    hydrateMessages(rows.value(), std::chrono::system_clock::now());
                                // A turn started meanwhile keeps its thread.
                                if (!isStreaming_ && messages_.empty()) {
                                    setMessages(std::move(loaded));
                                }
                                didHydrate_ = true;
                            }
                            finished();
                        }));
            })));
}

void ChatSessionModel::autoTitleIfNeeded(const std::string& userText) {
    if (didAutoTitle_ || !sessionID_ || !coordinator_) {
        return;
    }
    if (messages_.empty() || messages_.back().role != ChatMessage::Role::assistant) {
        return;
    }
    const std::string reply = messages_.back().content;
    didAutoTitle_ = true;
    const std::shared_ptr<ChatSessionRegistry> registry = coordinator_->chatRegistry();
    if (!registry) {
        return;
    }
    BackendCall::run(
        this, *pool_,
        [registry, sessionID = sessionID_->toStdString(), userText, reply] {
            return registry->autoTitle(sessionID, userText, reply);
        },
        Reply<std::optional<std::string>>([this](const Outcome<std::optional<std::string>>& titled) {
            if (titled.ok() && titled.value() && onTurnDidComplete) {
                const auto callback = onTurnDidComplete;
                callback();
            }
        }));
}

void ChatSessionModel::tearDown() {
    for (const std::weak_ptr<TurnState>& weak : liveTurns_) {
        if (const auto turn = weak.lock()) {
            stopTurnReading(*turn);
        }
    }
    streamTask_.reset();
    stopAttachmentPoll();
    setMessages({});
    setAttachments({});
    streamingRawText_.reset();
    streamingDisplay_.reset();
    setStreaming(false);
    setCompacting(false);
    composerTextForActiveTurn_.reset();
    didHydrate_ = false;
    ++hydrationGeneration_;
    chat_.reset();
}

} // namespace kelvor::app
