#include "shell/window/MainSplitView.h"

#include "chat/view/ChatPane.h"
#include "coordinator/BackendCoordinator.h"
#include "design/CursorHover.h"
#include "design/Menu.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/PopUpEffect.h"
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
#include <QVariantAnimation>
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
    setAccessibleName(QStringLiteral("Show sidebar"));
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

    sidebarMotion_.setDuration(static_cast<int>(motion::sidebar.count()));
    sidebarMotion_.setEasingCurve(kelvorEaseOut());
    connect(&sidebarMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        sidebarOffset_ = value.toReal();
        placeSidebar();
    });
    connect(&sidebarMotion_, &QVariantAnimation::finished, this, [this] { placeSidebar(); });
    // What the detail uncovers as it moves is the detail's white.
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, Qt::white);
    setPalette(page);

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
        // It leaves as it came, taking no more clicks.
        SettingsView* closing = settings_;
        settings_ = nullptr;
        closing->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QPointer<SettingsView> leaving(closing);
        moveSettings(*closing, false, [leaving] {
            if (leaving != nullptr) {
                leaving->hide();
                leaving->deleteLater();
            }
        });
    }
}

QVariantAnimation* MainSplitView::moveSettings(QWidget& overlay, bool entering, std::function<void()> done) {
    // From (or to) the bottom edge while fading in (or out), easing out; the
    // layout keeps its end place.
    auto* effect = qobject_cast<KelvorPopUpEffect*>(overlay.graphicsEffect());
    if (effect == nullptr) {
        effect = new KelvorPopUpEffect(std::nullopt, &overlay);
        overlay.setGraphicsEffect(effect);
    }
    const QPointer<QWidget> moving(&overlay);
    return animateProgress(
        overlay, motion::settingsOverlay,
        [this, moving, effect, entering](qreal progress) {
            if (moving == nullptr) {
                return;
            }
            const qreal shown = entering ? progress : 1 - progress;
            moving->move(0, static_cast<int>(std::lround((1 - shown) * height())));
            effect->setOpacity(shown);
        },
        [moving, entering, done = std::move(done)] {
            if (moving != nullptr && entering) {
                // At rest the panel draws straight to the window.
                moving->setGraphicsEffect(nullptr);
            }
            if (done) {
                done();
            }
        });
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
    moveSettings(*settings_, true, {});
}

void MainSplitView::layoutChildren() {
    const MainViewState& state = services_.state;
    const bool visible = state.isSidebarVisible();
    if (visible != sidebarShown_) {
        // The sidebar moves in from, or out to, the leading edge, the detail
        // beside it; retargeted from where it is when a change comes mid-way.
        sidebarShown_ = visible;
        const qreal target = visible ? 0 : state.sidebarWidth() + 1;
        sidebarMotion_.stop();
        sidebarMotion_.setStartValue(sidebarOffset_);
        sidebarMotion_.setEndValue(target);
        sidebarMotion_.start();
    }
    const int width = visible ? this->width() - state.sidebarWidth() - 1 : this->width();
    // The detail is laid out at its end size once; the motion only moves it.
    detail_->resize(width, height());
    for (QWidget* pane : {static_cast<QWidget*>(chatPane_), static_cast<QWidget*>(meetingsPane_),
                          static_cast<QWidget*>(emptyDetail_)}) {
        pane->setGeometry(detail_->rect());
    }
    placeSidebar();
    toggle_->setVisible(!visible);
    toggle_->move(80, 6);
    toggle_->raise();
    popUpLayer_->setGeometry(rect());
    popUpLayer_->raise();
    if (settings_ != nullptr) {
        settings_->resize(size());
        if (!settings_->graphicsEffect()) {
            settings_->move(0, 0);
        }
        settings_->raise();
    }
}

void MainSplitView::placeSidebar() {
    const MainViewState& state = services_.state;
    const int width = state.sidebarWidth();
    if (!isSidebarMoving()) {
        sidebarOffset_ = sidebarShown_ ? 0 : width + 1;
    }
    const int offset = static_cast<int>(std::lround(sidebarOffset_));
    const bool onScreen = offset < width + 1;
    sidebar_->setVisible(onScreen);
    divider_->setVisible(onScreen);
    // The divider's handle is there only while the sidebar stands still.
    handle_->setVisible(sidebarShown_ && !isSidebarMoving());
    if (onScreen) {
        sidebar_->setGeometry(-offset, 0, width, height());
        divider_->setGeometry(width - offset, 0, 1, height());
        handle_->setGeometry(width - SidebarResizeHandle::stripWidth / 2, 0, SidebarResizeHandle::stripWidth,
                             height());
        handle_->raise();
    }
    detail_->move(width + 1 - offset, 0);
}

bool MainSplitView::isSidebarMoving() const {
    return sidebarMotion_.state() != QAbstractAnimation::Stopped;
}

void MainSplitView::refreshMenus() {
    const MainViewState& state = services_.state;
    const bool profileOpen = state.isProfileMenuOpen() && state.isSidebarVisible();
    const bool contextOpen = state.isContextMenuOpen() && state.isSidebarVisible();
    const ContextCollectionStatus status = services_.backend.contextCollectionStatus();

    if (profileMenu_ != nullptr && !profileOpen) {
        dismissMenu(profileMenu_);
        profileMenu_ = nullptr;
    }
    bool contextReplaced = false;
    if (contextMenu_ != nullptr && !contextOpen) {
        dismissMenu(contextMenu_);
        contextMenu_ = nullptr;
    } else if (contextMenu_ != nullptr && contextMenuStatus_ != status) {
        // The open menu follows the status at once.
        contextMenu_->hide();
        contextMenu_->deleteLater();
        contextMenu_ = nullptr;
        contextReplaced = true;
    }
    popUpLayer_->setVisible(profileOpen || contextOpen);
    QWidget* opened = nullptr;
    if (profileOpen && profileMenu_ == nullptr) {
        profileMenu_ = new ProfileAccountMenu([this] { openSettingsFromMenu(); },
                                              [this] { signOutFromMenu(); }, popUpLayer_);
        profileMenu_->setAttribute(Qt::WA_NoMousePropagation);
        profileMenu_->show();
        opened = profileMenu_;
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
        if (!contextReplaced) {
            opened = contextMenu_;
        }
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
    if (opened != nullptr) {
        // It grows out of the pill below it.
        animatePopUp(*opened, true, Qt::BottomLeftCorner);
    }
}

void MainSplitView::dismissMenu(QWidget* menu) {
    // The menu fades where it stood, above everything and taking no clicks,
    // while the layer that held it goes.
    const QPoint at = menu->mapTo(this, QPoint(0, 0));
    menu->setParent(this);
    menu->move(at);
    menu->setAttribute(Qt::WA_TransparentForMouseEvents);
    menu->show();
    menu->raise();
    const QPointer<QWidget> fading(menu);
    animatePopUp(*menu, false, Qt::BottomLeftCorner, [fading] {
        if (fading != nullptr) {
            fading->hide();
            fading->deleteLater();
        }
    });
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
