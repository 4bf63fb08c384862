#pragma once

#include <QWidget>
#include <memory>

namespace kelvor {
class AudioDevices;
}

namespace kelvor::app {

class ChatSessionModel;
class ChatStore;
class ChatView;

// The main window's chat pane: the chat view of the store's active session
// model, made anew (with fresh docks) whenever another model becomes active.
// It keeps the shown model alive while its view lives. Main thread only; the
// store outlives the pane.
class ChatPane final : public QWidget {
    Q_OBJECT

public:
    ChatPane(ChatStore& store, std::shared_ptr<AudioDevices> audio, QWidget* parent = nullptr);
    ~ChatPane() override;

    [[nodiscard]] ChatView* chatView() const { return view_; }
    [[nodiscard]] ChatSessionModel* session() const { return model_.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showActiveModel();

    ChatStore& store_;
    std::shared_ptr<AudioDevices> audio_;
    std::shared_ptr<ChatSessionModel> model_;
    ChatView* view_ = nullptr;
};

} // namespace kelvor::app
