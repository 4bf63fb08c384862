#include "shell/KelvorWindow.h"

#include "design/Symbols.h"

#include <QCloseEvent>
#include <QMenuBar>

namespace kelvor::app {

KelvorWindow::KelvorWindow(Commands commands, QWidget* content, QWidget* parent)
    : QMainWindow(parent), commands_(std::move(commands)) {
    setWindowTitle(QStringLiteral("Kelvor"));
    setWindowIcon(kelvorMarkIcon());
    setMinimumSize(700, 500);
    resize(1100, 720);
    setCentralWidget(content);

    menu_ = menuBar()->addMenu(QStringLiteral("Kelvor"));
    // Enabled once updates can be checked.
    checkForUpdates_ = menu_->addAction(QStringLiteral("Check for Updates…"));
    checkForUpdates_->setEnabled(false);
    menu_->addSeparator();
    settings_ = menu_->addAction(QStringLiteral("Settings…"));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings_->setShortcutContext(Qt::WindowShortcut);
    connect(settings_, &QAction::triggered, this, [this] { commands_.openSettings(); });
    menu_->addSeparator();
    quit_ = menu_->addAction(QStringLiteral("Quit Kelvor"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit_, &QAction::triggered, this, [this] { commands_.quit(); });
}

void KelvorWindow::closeEvent(QCloseEvent* event) {
    if (commands_.shouldClose && !commands_.shouldClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void KelvorWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!appeared_) {
        appeared_ = true;
        emit contentAppeared();
    }
}

} // namespace kelvor::app
