#include "shell/window/MainSplitView.h"

#include "chat/view/ChatPane.h"
#include "coordinator/BackendCoordinator.h"
#include "design/CursorHover.h"
#include "design/Menu.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "meetings/pane/MeetingNotesView.h"
#include "platform/Preferences.h"
#include "platform/audio/AudioDevices.h"
#include "settings/SettingsBackend.h"
#include "settings/SettingsView.h"
#include "shell/sidebar/MenuPlacement.h"
#include "shell/sidebar/SidebarMenus.h"
#include "shell/sidebar/SidebarPills.h"
#include "shell/sidebar/SidebarView.h"
#include "shell/window/MainViewState.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <cmath>

namespace kelvor::app {

SidebarResizeHandle::SidebarResizeHandle(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    new CursorHover(*this, Qt::SplitHCursor);
}

void SidebarResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressX_ = static_cast<int>(std::lround(event->globalPosition().x()));
        dragging_ = false;
    }
}

void SidebarResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressX_) {
        return;
    }
    const int translation = static_cast<int>(std::lround(event->globalPosition().x())) - *pressX_;
    if (!dragging_ && std::abs(translation) < 1) {
        return;
    }
    dragging_ = true;
    emit dragged(translation);
}

void SidebarResizeHandle::mouseReleaseEvent(QMouseEvent* /*event*/) {
    const bool wasDragging = dragging_;
    pressX_.reset();
    dragging_ = false;
    if (wasDragging) {
        emit dragEnded();
    }
}

void SidebarResizeHandle::hideEvent(QHideEvent* event) {
    // Hiding the handle (the sidebar collapsed) ends the drag.
    QWidget::hideEvent(event);
    if (dragging_) {
        dragging_ = false;
        pressX_.reset();
        emit dragEnded();
    }
    pressX_.reset();
}

SidebarToggleButton::SidebarToggleButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(28, 28);
    setFocusPolicy(Qt::NoFocus);
    pointingHandCursorHover(*this);
}

void SidebarToggleButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, kelvorMist());
    paintKelvorSymbol(painter, QStringLiteral("sidebar.left"), QRectF(7, 7, 14, 14), kelvorGray());
}

MainSplitView::MainSplitView(Services services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      sidebar_(new SidebarView(services_, this)),
      divider_(new QWidget(this)),
      handle_(new SidebarResizeHandle(this)),
      detail_(new QWidget(this)),
      chatPane_(new ChatPane(services_.chatStore, platformAudioDevices(), detail_)),
      meetingsPane_(new MeetingNotesView(services_.backend, services_.backend.notifications(), detail_)),
      emptyDetail_(new QLabel(QStringLiteral("Select a view from the sidebar"), detail_)),
      toggle_(new SidebarToggleButton(detail_)),
      popUpLayer_(new QWidget(this)),
      settingsBackend_(std::make_unique<CoordinatorSettingsBackend>(services_.backend)) {
    divider_->setAutoFillBackground(true);
    QPalette line = divider_->palette();
    line.setColor(QPalette::Window, kelvorHairline());
    divider_->setPalette(line);

    detail_->setAutoFillBackground(true);
    QPalette white = detail_->palette();
    white.setColor(QPalette::Window, Qt::white);
    detail_->setPalette(white);
    emptyDetail_->setTextFormat(Qt::PlainText);
    emptyDetail_->setAlignment(Qt::AlignCenter);
    emptyDetail_->setFont(kelvorFont(13));
    setForeground(*emptyDetail_, kelvorGray());

    popUpLayer_->hide();
    popUpLayer_->installEventFilter(this);

    connect(handle_, &SidebarResizeHandle::dragged, this, &MainSplitView::resizeSidebar);
    connect(handle_, &SidebarResizeHandle::dragEnded, this, [this] { dragStartWidth_.reset(); });
    connect(toggle_, &QAbstractButton::clicked, this, &MainSplitView::showSidebar);
    connect(&services_.state, &MainViewState::changed, this, &MainSplitView::refresh);
    for (const auto signal :
         {&BackendCoordinator::contextCollectionEnabledChanged, &BackendCoordinator::captureStateChanged,
          &BackendCoordinator::accessibilityTrustedChanged}) {
        connect(&services_.backend, signal, this, &MainSplitView::refreshMenus);
    }
    refresh();
}

MainSplitView::~MainSplitView() {
    delete settings_.data();
}

SettingsView* MainSplitView::settingsOverlay() const {
    return settings_ != nullptr && settings_->isVisible() ? settings_.data() : nullptr;
}

void MainSplitView::followSettings(bool showing) {
    if (showing && settings_ == nullptr) {
        settings_ = new SettingsView(
            {
                .auth = services_.auth,
                .backend = *settingsBackend_,
                .preferences = services_.backend.preferences(),
                .loginItem = LoginItem::mainApp(),
                .wipe = LocalDataWipe(),
                .catalog = AppCatalog(),
            },
            [this] { services_.state.setShowingSettings(false); }, this);
    } else if (!showing && settings_ != nullptr) {
        // Created afresh at the next opening; "Done" may be what closes it.
        SettingsView* closing = settings_;
        settings_ = nullptr;
        closing->hide();
        closing->deleteLater();
    }
}

void MainSplitView::refresh() {
    const MainViewState& state = services_.state;
    chatPane_->setVisible(state.isShowingChat());
    meetingsPane_->setPaneVisible(state.showsMeetingNotesPane());
    meetingsPane_->setVisible(state.showsMeetingNotesPane());
    emptyDetail_->setVisible(!state.isShowingChat() && !state.selectedItem());

    const bool settings = state.isShowingSettings();
    const bool settingsEnter = settings && settings_ == nullptr;
    followSettings(settings);
    if (settings_ != nullptr) {
        settings_->show();
    }
    // While settings show, the main column takes no clicks.
    sidebar_->setAttribute(Qt::WA_TransparentForMouseEvents, settings);
    detail_->setAttribute(Qt::WA_TransparentForMouseEvents, settings);
    handle_->setAttribute(Qt::WA_TransparentForMouseEvents, settings);
    layoutChildren();
    refreshMenus();
    if (settingsEnter) {
        slideInSettings();
    }
}

void MainSplitView::slideInSettings() {
    // From the bottom edge, easing out; the layout keeps its end place.
    auto* slide = new QPropertyAnimation(settings_, "pos", settings_);
    slide->setDuration(static_cast<int>(motion::settingsOverlay.count()));
    slide->setEasingCurve(kelvorEaseOut());
    slide->setStartValue(QPoint(0, height()));
    slide->setEndValue(QPoint(0, 0));
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainSplitView::layoutChildren() {
    const MainViewState& state = services_.state;
    const bool visible = state.isSidebarVisible();
    const int width = visible ? state.sidebarWidth() : 0;
    sidebar_->setVisible(visible);
    divider_->setVisible(visible);
    handle_->setVisible(visible);
    const int detailX = visible ? width + 1 : 0;
    if (visible) {
        sidebar_->setGeometry(0, 0, width, height());
        divider_->setGeometry(width, 0, 1, height());
        handle_->setGeometry(width - SidebarResizeHandle::stripWidth / 2, 0, SidebarResizeHandle::stripWidth,
                             height());
    }
    detail_->setGeometry(detailX, 0, this->width() - detailX, height());
    for (QWidget* pane : {static_cast<QWidget*>(chatPane_), static_cast<QWidget*>(meetingsPane_),
                          static_cast<QWidget*>(emptyDetail_)}) {
        pane->setGeometry(detail_->rect());
    }
    toggle_->setVisible(!visible);
    toggle_->move(80, 6);
    toggle_->raise();
    handle_->raise();
    popUpLayer_->setGeometry(rect());
    popUpLayer_->raise();
    if (settings_ != nullptr) {
        settings_->setGeometry(rect());
        settings_->raise();
    }
}

void MainSplitView::refreshMenus() {
    const MainViewState& state = services_.state;
    const bool profileOpen = state.isProfileMenuOpen() && state.isSidebarVisible();
    const bool contextOpen = state.isContextMenuOpen() && state.isSidebarVisible();
    const ContextCollectionStatus status = services_.backend.contextCollectionStatus();

    if (profileMenu_ != nullptr && !profileOpen) {
        profileMenu_->hide();
        profileMenu_->deleteLater();
        profileMenu_ = nullptr;
    }
    if (contextMenu_ != nullptr && (!contextOpen || contextMenuStatus_ != status)) {
        contextMenu_->hide();
        contextMenu_->deleteLater();
        contextMenu_ = nullptr;
    }
    popUpLayer_->setVisible(profileOpen || contextOpen);
    if (profileOpen && profileMenu_ == nullptr) {
        profileMenu_ = new ProfileAccountMenu([this] { openSettingsFromMenu(); },
                                              [this] { signOutFromMenu(); }, popUpLayer_);
        profileMenu_->setAttribute(Qt::WA_NoMousePropagation);
        profileMenu_->show();
    }
    if (contextOpen && contextMenu_ == nullptr) {
        contextMenuStatus_ = status;
        contextMenu_ =
            new ContextCollectionMenu(status,
                                      {
                                          .onToggle = [this] { toggleContextCollection(); },
                                          .onGrantAccessibility = [this] { grantAccessibilityFromMenu(); },
                                          .onRetry = [this] { retryContextCollectionFromMenu(); },
                                      },
                                      popUpLayer_);
        contextMenu_->setAttribute(Qt::WA_NoMousePropagation);
        contextMenu_->show();
    }
    // Each menu sits above the pill that opened it, anchored to its geometry.
    const auto place = [this](QWidget* menu, QWidget& pill) {
        if (menu == nullptr) {
            return;
        }
        menu->adjustSize();
        const QRect anchor(pill.mapTo(this, QPoint(0, 0)), pill.size());
        menu->move(menuPlacement::bottomMenuOrigin(anchor, menu->size()));
        menu->raise();
    };
    place(profileMenu_, sidebar_->profilePill());
    place(contextMenu_, sidebar_->contextPill());
}

void MainSplitView::resizeSidebar(int translation) {
    MainViewState& state = services_.state;
    if (!dragStartWidth_) {
        dragStartWidth_ = state.sidebarWidth();
    }
    const int proposed = *dragStartWidth_ + translation;
    if (proposed < MainViewState::collapseThreshold) {
        dragStartWidth_.reset();
        state.setSidebarVisible(false);
        return;
    }
    state.setSidebarWidth(
        std::min(MainViewState::maxSidebarWidth, std::max(MainViewState::minSidebarWidth, proposed)));
}

void MainSplitView::showSidebar() {
    services_.state.setSidebarWidth(MainViewState::defaultSidebarWidth);
    services_.state.setSidebarVisible(true);
}

void MainSplitView::openSettingsFromMenu() {
    services_.state.closeBottomMenus();
    services_.state.setShowingSettings(true);
}

void MainSplitView::signOutFromMenu() {
    services_.state.closeBottomMenus();
    if (services_.signOut) {
        services_.signOut();
    }
}

void MainSplitView::toggleContextCollection() {
    BackendCoordinator& backend = services_.backend;
    const bool enabled = !backend.contextCollectionEnabled();
    backend.setContextCollectionEnabled(enabled);
    backend.preferences().setBool(Preferences::contextCollectionEnabledKey, enabled);
    backend.applyContextCollectionPreference();
    services_.state.closeBottomMenus();
}

void MainSplitView::grantAccessibilityFromMenu() {
    services_.backend.requestAccessibilityPermission();
    services_.state.closeBottomMenus();
}

void MainSplitView::retryContextCollectionFromMenu() {
    services_.backend.retryContextCollection();
    services_.state.closeBottomMenus();
}

bool MainSplitView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popUpLayer_ && event->type() == QEvent::MouseButtonPress) {
        // The click closes the menus and goes no further.
        services_.state.closeBottomMenus();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainSplitView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
    refreshMenus();
}

} // namespace kelvor::app
