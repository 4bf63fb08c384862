#pragma once

#include "coordinator/ContextCollectionStatus.h"

#include <QAbstractButton>

namespace kelvor::app {

// The pill that shows the context-collection status (dot and label) and
// opens its menu; its chevron turns over while the menu is open.
class ContextPill final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ContextPill(QWidget* parent = nullptr);

    void setStatus(const ContextCollectionStatus& status);
    void setMenuOpen(bool open);
    [[nodiscard]] bool isMenuOpen() const { return isMenuOpen_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ContextCollectionStatus status_;
    bool isMenuOpen_ = false;
};

// The pill with the signed-in account: an initial in a blue circle, the name
// (plain text) and "Active"; it opens the account menu.
class ProfilePill final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ProfilePill(QWidget* parent = nullptr);

    // The account's name, or "Account" without one.
    void setDisplayName(const std::optional<QString>& name);
    [[nodiscard]] QString initial() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvor::app
