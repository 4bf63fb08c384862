#include "shell/StatusBarController.h"

#include "design/Symbols.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QSystemTrayIcon>

namespace kelvor::app {

StatusBarController::StatusBarController(std::function<void()> showWindow, std::function<void()> quitApp)
    : onShowWindow_(std::move(showWindow)), onQuit_(std::move(quitApp)) {
    showWindow_ = menu_.addAction(QStringLiteral("Show Kelvor Window"));
    connect(showWindow_, &QAction::triggered, this, [this] { onShowWindow_(); });
    menu_.addSeparator();
    QAction* title = menu_.addAction(QStringLiteral("Kelvor"));
    title->setEnabled(false);
    menu_.addSeparator();
    quit_ = menu_.addAction(QStringLiteral("Quit Kelvor"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit_, &QAction::triggered, this, [this] { onQuit_(); });
}

StatusBarController::~StatusBarController() = default;

void StatusBarController::installStatusItem() {
    if (statusItem_) {
        return;
    }
    auto item = std::make_unique<QSystemTrayIcon>();
    // Drawn like a template image: one colour, the panel's text colour.
    item->setIcon(kelvorMarkMonochromeIcon(QGuiApplication::palette().color(QPalette::WindowText)));
    item->setToolTip(QStringLiteral("Kelvor"));
    item->setContextMenu(&menu_);
    connect(item.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            menu_.popup(QCursor::pos());
        }
    });
    item->show();
    statusItem_ = std::move(item);
}

void StatusBarController::removeStatusItem() {
    if (!statusItem_) {
        return;
    }
    statusItem_->hide();
    statusItem_.reset();
}

} // namespace kelvor::app
