#pragma once

#include "coordinator/ContextCollectionStatus.h"
#include "design/Menu.h"
#include "shell/sidebar/ContextCollectionPresentation.h"

#include <QAbstractButton>
#include <functional>
#include <vector>

class QLabel;

namespace kelvor::app {

// A chat row's options: "Rename", "Pin to top" or "Unpin", and under a
// divider the destructive "Delete", compact rows in a panel 158 wide. Each
// row calls exactly one action.
class ChatRowOptionsMenu final : public KelvorMenuPanel {
    Q_OBJECT

public:
    ChatRowOptionsMenu(bool isPinned, std::function<void()> onRename, std::function<void()> onTogglePin,
                       std::function<void()> onDelete, QWidget* parent = nullptr);

    KelvorMenuRow& renameRow() const { return *rename_; }
    KelvorMenuRow& pinRow() const { return *pin_; }
    KelvorMenuRow& deleteRow() const { return *delete_; }

private:
    KelvorMenuRow* rename_;
    KelvorMenuRow* pin_;
    KelvorMenuRow* delete_;
};

// One full-width button of the context-collection menu: white on blue
// (primary) or navy on mist (secondary), with the pointing hand.
class ContextMenuButton final : public QAbstractButton {
    Q_OBJECT

public:
    ContextMenuButton(const QString& title, bool isPrimary, QWidget* parent = nullptr);
    [[nodiscard]] bool isPrimary() const { return isPrimary_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isPrimary_;
};

// The context-collection menu, 250 wide: the title, what the status means
// (plain text; a failure's message as it came) and the status's buttons.
class ContextCollectionMenu final : public KelvorMenuPanel {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onToggle;
        std::function<void()> onGrantAccessibility;
        std::function<void()> onRetry;
    };

    static constexpr int panelWidth = 250;

    ContextCollectionMenu(const ContextCollectionStatus& status, Actions actions, QWidget* parent = nullptr);

    QLabel& explanationLabel() const { return *explanation_; }
    const std::vector<ContextMenuButton*>& buttons() const { return buttons_; }

private:
    QLabel* explanation_;
    std::vector<ContextMenuButton*> buttons_;
};

} // namespace kelvor::app
