#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace kelvor::app {

// One row of the application's pop-up menus: an icon and a title, with a
// `kelvorMist` highlight while hovered (6 inside the panel's edges) and the
// pointing-hand cursor. Destructive rows draw icon and title in red, hovered
// or not. The whole row is clickable; a click runs `action`. Regular rows use
// 13-point titles, compact ones 12. Titles are plain text. Main thread only.
class KelvorMenuRow final : public QAbstractButton {
    Q_OBJECT

public:
    KelvorMenuRow(const QString& title, const QString& icon, bool isDestructive, bool compact,
                  std::function<void()> action, QWidget* parent = nullptr);

    QString icon() const { return icon_; }
    bool isDestructive() const { return isDestructive_; }
    bool isCompact() const { return compact_; }
    bool isHovered() const { return isHovered_; }

    QSize sizeHint() const override;

    // Where the highlight is drawn (the row less 6 on each side).
    QRect highlightRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString icon_;
    bool isDestructive_;
    bool compact_;
    bool isHovered_ = false;
};

// A 1-high line in `kelvorNavy` at 8 %, inset 10 left and right, with
// `verticalPadding` above and below.
class KelvorMenuDivider final : public QWidget {
    Q_OBJECT

public:
    explicit KelvorMenuDivider(int verticalPadding = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int verticalPadding_;
};

// The chrome of a pop-up menu: its content padded 6 above and below at a fixed
// width, on a white rounded rectangle (radius 10) with a `kelvorNavy` shadow at
// 10 % (radius 16, 6 down) and a 1-wide `kelvorNavy` outline at 10 %. The
// shadow is drawn outside the panel, onto whatever lies under it, by the
// panel's `KelvorPopUpEffect`, which also shows and hides it (`animatePopUp`).
class KelvorMenuPanel : public QWidget {
    Q_OBJECT

public:
    explicit KelvorMenuPanel(int width, QWidget* parent = nullptr);

    // Rows and dividers go here, top to bottom, with no spacing.
    QVBoxLayout& column() const { return *column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

// Wraps `content` in the menu panel chrome of `width`; the panel owns it.
KelvorMenuPanel* menuPanelStyle(QWidget* content, int width, QWidget* parent = nullptr);

// The account pop-up: "Settings" (gearshape) and, under a divider, the
// destructive "Sign out", in a panel 190 wide. It only calls its actions.
class ProfileAccountMenu final : public KelvorMenuPanel {
    Q_OBJECT

public:
    static constexpr int panelWidth = 190;

    ProfileAccountMenu(std::function<void()> onSettings, std::function<void()> onSignOut,
                       QWidget* parent = nullptr);

    KelvorMenuRow& settingsRow() const { return *settings_; }
    KelvorMenuRow& signOutRow() const { return *signOut_; }

private:
    KelvorMenuRow* settings_;
    KelvorMenuRow* signOut_;
};

} // namespace kelvor::app
