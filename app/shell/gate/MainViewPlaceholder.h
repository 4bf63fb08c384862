#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;

namespace kelvor::app {

class ProfileAccountMenu;

// The main view until the split view exists: a top bar with the account pill
// (the account name, plain text) that opens the account menu, the detail the
// root view selects (chat or meeting notes), and the settings overlay while
// it is open. It only shows the root view's state and calls its actions.
class MainViewPlaceholder final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> closeSettings;
        std::function<void()> signOut;
        std::function<void(bool open)> setProfileMenuOpen;
    };

    MainViewPlaceholder(Actions actions, QWidget* parent = nullptr);

    // Mirrors the root view's state.
    void mirror(const QString& accountName, bool isShowingChat, bool isShowingSettings,
                bool isProfileMenuOpen);

    QAbstractButton& profilePill() const { return *pill_; }
    QLabel& detailLabel() const { return *detail_; }
    ProfileAccountMenu* profileMenu() const { return menu_; }
    QWidget* settingsOverlay() const { return settings_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeOverlays();

    Actions actions_;
    QAbstractButton* pill_;
    QLabel* detail_;
    ProfileAccountMenu* menu_ = nullptr;
    QWidget* settings_ = nullptr;
};

} // namespace kelvor::app
