#include "chat/view/ChatPane.h"

#include "chat/store/ChatStore.h"
#include "chat/view/ChatView.h"

namespace kelvor::app {

ChatPane::ChatPane(ChatStore& store, std::shared_ptr<AudioDevices> audio, QWidget* parent)
    : QWidget(parent), store_(store), audio_(std::move(audio)) {
    setFocusPolicy(Qt::ClickFocus);
    connect(&store_, &ChatStore::activeModelChanged, this, &ChatPane::showActiveModel);
    showActiveModel();
}

ChatPane::~ChatPane() {
    // The view goes before the model it shows.
    delete view_;
}

void ChatPane::showActiveModel() {
    const std::shared_ptr<ChatSessionModel>& active = store_.activeModel();
    if (active == model_ && view_ != nullptr) {
        return;
    }
    delete view_;
    view_ = nullptr;
    model_ = active;
    if (model_) {
        view_ = new ChatView(*model_, audio_, ChatView::defaultContentMaxWidth,
                             ChatView::defaultComposerMaxWidth, this);
        view_->setGeometry(rect());
        view_->show();
    }
}

void ChatPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (view_ != nullptr) {
        view_->setGeometry(rect());
    }
}

} // namespace kelvor::app
