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

// The settings overlay until the settings land: a heading and a "Done"
// button that calls `onClose`.
class SettingsPlaceholder final : public QWidget {
    Q_OBJECT

public:
    SettingsPlaceholder(std::function<void()> onClose, QWidget* parent = nullptr);
    [[nodiscard]] QAbstractButton& closeButton() const { return *close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* close_;
};

} // namespace kelvor::app
