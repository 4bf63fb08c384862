#pragma once

#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>

class QAction;
class QSystemTrayIcon;

namespace kelvor::app {

// The application's tray item: the product mark (drawn in one colour), the
// tool tip "Kelvor" and a menu of "Show Kelvor Window", a disabled "Kelvor"
// title line and "Quit Kelvor". A click on the item opens the menu. The item
// exists between installStatusItem() and removeStatusItem(); installing twice
// leaves one item. Main thread only.
class StatusBarController final : public QObject {
    Q_OBJECT

public:
    StatusBarController(std::function<void()> showWindow, std::function<void()> quitApp);
    ~StatusBarController() override;

    void installStatusItem();
    void removeStatusItem();
    // The installed item; nullptr before installation and after removal.
    [[nodiscard]] QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    [[nodiscard]] QMenu& menu() { return menu_; }

    QAction& showWindowAction() const { return *showWindow_; }
    QAction& quitAction() const { return *quit_; }

private:
    std::function<void()> onShowWindow_;
    std::function<void()> onQuit_;
    QMenu menu_;
    QAction* showWindow_;
    QAction* quit_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
};

} // namespace kelvor::app
