#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;

namespace kelvor::app {

class ChatStore;

// The chat pane until the chat interface lands: it names the active thread
// (plain text) or "New Chat" for the draft.
class ChatPanePlaceholder final : public QWidget {
    Q_OBJECT

public:
    explicit ChatPanePlaceholder(ChatStore& chatStore, QWidget* parent = nullptr);
    [[nodiscard]] QLabel& titleLabel() const { return *title_; }

private:
    void refresh();

    ChatStore& chatStore_;
    QLabel* title_;
};

} // namespace kelvor::app
