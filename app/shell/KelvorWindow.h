#pragma once

#include <QMainWindow>
#include <functional>

class QAction;
class QMenu;

namespace kelvor::app {

// The application's one window "Kelvor": 1100 × 720 at first, at least
// 700 × 500, with the window manager's decorations, the root view as its
// content and a "Kelvor" menu ("Check for Updates…", "Settings…" Ctrl+, and
// "Quit Kelvor" Ctrl+Q). There is no New Window command. Closing asks
// `shouldClose` (the application hides the window instead). Main thread only.
class KelvorWindow final : public QMainWindow {
    Q_OBJECT

public:
    struct Commands {
        std::function<void()> openSettings;
        std::function<void()> quit;
        std::function<bool()> shouldClose;
    };

    KelvorWindow(Commands commands, QWidget* content, QWidget* parent = nullptr);

    QMenu& kelvorMenu() const { return *menu_; }
    QAction& checkForUpdatesAction() const { return *checkForUpdates_; }
    QAction& settingsAction() const { return *settings_; }
    QAction& quitAction() const { return *quit_; }

signals:
    // The first time the window's content is on screen.
    void contentAppeared();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Commands commands_;
    QMenu* menu_;
    QAction* checkForUpdates_;
    QAction* settings_;
    QAction* quit_;
    bool appeared_ = false;
};

} // namespace kelvor::app
