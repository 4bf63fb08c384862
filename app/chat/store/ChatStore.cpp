#include "chat/store/ChatStore.h"

#include "coordinator/BackendCoordinator.h"
#include "inference/ChatTimestamp.h"
#include "store/ChatRecords.h"

namespace kelvor::app {
namespace {

const QString newChatTitle = QStringLiteral("New Chat");

} // namespace

ChatStore::ChatStore(QObject* parent) : QObject(parent) {
    activeModel_ = makeDraftModel();
}

ChatStore::~ChatStore() = default;

ChatThreadSummary ChatStore::summaryOf(const ChatSession& row, std::chrono::system_clock::time_point now) {
    QString title = row.title ? QString::fromStdString(*row.title).trimmed() : QString();
    if (title.isEmpty()) {
        title = newChatTitle;
    }
    return {
        .id = QString::fromStdString(row.id),
        .title = std::move(title),
        .updatedAt = ChatTimestamp::parse(row.updatedAt).value_or(now),
        .isPinned = row.pinnedAt.has_value() && !row.pinnedAt->empty(),
    };
}

BackendCoordinator* ChatStore::coordinator() const {
    return coordinator_;
}

std::optional<QString> ChatStore::pendingDeleteTitle() const {
    if (!pendingDeleteChatID_) {
        return std::nullopt;
    }
    for (const ChatThreadSummary& thread : sessions_) {
        if (thread.id == *pendingDeleteChatID_) {
            return thread.title;
        }
    }
    return std::nullopt;
}

std::shared_ptr<ChatSessionModel> ChatStore::cachedModel(const QString& id) const {
    const auto found = models_.find(id);
    return found == models_.end() ? nullptr : found->second;
}

void ChatStore::setSelection(ChatSelection selection) {
    if (selection_ != selection) {
        selection_ = std::move(selection);
        emit selectionChanged();
    }
}

void ChatStore::setActiveModel(std::shared_ptr<ChatSessionModel> model) {
    if (model && activeModel_ != model) {
        activeModel_ = std::move(model);
        emit activeModelChanged();
    }
}

void ChatStore::setPendingDeleteChatID(std::optional<QString> id) {
    if (pendingDeleteChatID_ != id) {
        pendingDeleteChatID_ = std::move(id);
        emit pendingDeleteChanged();
    }
}

void ChatStore::attachCoordinator(BackendCoordinator& coordinator) {
    coordinator_ = &coordinator;
    if (selection_.isDraft()) {
        setActiveModel(makeDraftModel());
    }
}

std::shared_ptr<ChatSessionModel> ChatStore::makeDraftModel() {
    auto model = std::make_shared<ChatSessionModel>(coordinator_, std::nullopt);
    bindSessionCallbacks(model);
    return model;
}

void ChatStore::select(const QString& id) {
    setSelection(ChatSelection::session(id));
    setActiveModel(sessionModel(id));
    // The history loads on a later turn, as a task of its own would.
    BackendCall::post(this, [model = std::weak_ptr(activeModel_)] {
        if (const auto alive = model.lock()) {
            alive->hydrateIfNeeded();
        }
    });
}

std::shared_ptr<ChatSessionModel> ChatStore::sessionModel(const QString& id) {
    if (auto cached = cachedModel(id)) {
        return cached;
    }
    auto model = std::make_shared<ChatSessionModel>(coordinator_, id);
    bindSessionCallbacks(model);
    models_[id] = model;
    return model;
}

void ChatStore::bindSessionCallbacks(const std::shared_ptr<ChatSessionModel>& model) {
    const QPointer<ChatStore> store(this);
    model->onSessionCreated = [store, weakModel = std::weak_ptr(model)](const QString& id) {
        const auto created = weakModel.lock();
        if (!store || !created) {
            return;
        }
        store->models_[id] = created;
        if (store->activeModel_ == created) {
            store->setSelection(ChatSelection::session(id));
        }
        BackendCall::post(store.data(), [store] { store->reload(); });
    };
    model->onTurnDidComplete = [store] {
        if (store) {
            BackendCall::post(store.data(), [store] { store->reload(); });
        }
    };
}

void ChatStore::finish(const Done& done) {
    if (done) {
        done();
    }
}

void ChatStore::reload(Done done) {
    if (!coordinator_) {
        finish(done);
        return;
    }
    const QPointer<ChatStore> store(this);
    coordinator_->listChatSessions(
        listLimit, Reply<std::vector<ChatSession>>([store, done](Outcome<std::vector<ChatSession>> listed) {
            if (!store) {
                return;
            }
            if (listed.ok()) {
                const auto now = std::chrono::system_clock::now();
                std::vector<ChatThreadSummary> threads;
                threads.reserve(listed.value().size());
                for (const ChatSession& row : listed.value()) {
                    threads.push_back(summaryOf(row, now));
                }
                if (threads.size() > static_cast<std::size_t>(listLimit)) {
                    threads.resize(listLimit);
                }
                if (threads != store->sessions_) {
                    store->sessions_ = std::move(threads);
                    emit store->sessionsChanged();
                }
            }
            store->finish(done);
        }));
}

void ChatStore::rename(const QString& id, const QString& title, Done done) {
    const QString cleaned = title.trimmed();
    if (!coordinator_ || cleaned.isEmpty()) {
        finish(done);
        return;
    }
    const QPointer<ChatStore> store(this);
    coordinator_->renameChatSession(id.toStdString(), cleaned.toStdString(),
                                    Reply<>([store, done](const Outcome<>&) {
                                        if (store) {
                                            store->reload(done);
                                        }
                                    }));
}

void ChatStore::togglePin(const QString& id, Done done) {
    if (!coordinator_) {
        finish(done);
        return;
    }
    bool pinned = true;
    for (const ChatThreadSummary& thread : sessions_) {
        if (thread.id == id) {
            pinned = !thread.isPinned;
            break;
        }
    }
    const QPointer<ChatStore> store(this);
    coordinator_->setChatSessionPinned(id.toStdString(), pinned, Reply<>([store, done](const Outcome<>&) {
                                           if (store) {
                                               store->reload(done);
                                           }
                                       }));
}

void ChatStore::deleteChat(const QString& id, Done done) {
    if (!coordinator_) {
        finish(done);
        return;
    }
    const QPointer<ChatStore> store(this);
    coordinator_->deleteChatSession(id.toStdString(), Reply<bool>([store, id, done](const Outcome<bool>&) {
                                        if (!store) {
                                            return;
                                        }
                                        if (const auto found = store->models_.find(id);
                                            found != store->models_.end()) {
                                            found->second->tearDown();
                                            store->models_.erase(found);
                                        }
                                        if (store->selection_.isSession(id)) {
                                            auto draft = store->makeDraftModel();
                                            store->setSelection(ChatSelection::draft());
                                            store->setActiveModel(std::move(draft));
                                        }
                                        store->reload(done);
                                    }));
}

void ChatStore::confirmPendingDelete(Done done) {
    if (!pendingDeleteChatID_) {
        finish(done);
        return;
    }
    const QString id = *pendingDeleteChatID_;
    setPendingDeleteChatID(std::nullopt);
    deleteChat(id, std::move(done));
}

} // namespace kelvor::app
