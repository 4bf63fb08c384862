#include "meetings/panels/FloatingPanel.h"

#include "platform/ApplicationState.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace kelvor::app::FloatingPanel {

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem > 0 ? screens.data->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// Sticky and above before mapping (Qt keeps atoms it finds there), and on
// every desktop; then the same request to the window manager for a mapped window.
void markSticky(QWidget& window, bool mapped) {
    xcb_connection_t* c = connection();
    if (c == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    if (!mapped) {
        const xcb_atom_t atoms[] = {sticky, above};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 2, atoms);
        const std::uint32_t all = 0xFFFFFFFF;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    } else {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = 1; // add
        event.data.data32[1] = sticky;
        event.data.data32[2] = above;
        event.data.data32[3] = 1; // a normal application
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_send_event(c, 0, rootOf(c), mask, reinterpret_cast<const char*>(&event));
        // Window managers without the sticky state (openbox) put a window on
        // every desktop through its desktop number.
        xcb_client_message_event_t everywhere{};
        everywhere.response_type = XCB_CLIENT_MESSAGE;
        everywhere.format = 32;
        everywhere.window = id;
        everywhere.type = desktop;
        everywhere.data.data32[0] = 0xFFFFFFFF;
        everywhere.data.data32[1] = 1;
        xcb_send_event(c, 0, rootOf(c), mask, reinterpret_cast<const char*>(&everywhere));
    }
    xcb_flush(c);
}

} // namespace

void configure(QWidget& window, bool takesFocus) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (!takesFocus) {
        flags |= Qt::WindowDoesNotAcceptFocus;
    }
    window.setWindowFlags(flags);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    window.winId();
    window.windowHandle()->setProperty(ApplicationState::floatingPanelProperty, true);
}

void present(QWidget& window) {
    const bool mapped = window.isVisible();
    if (!mapped) {
        markSticky(window, false);
        window.show();
    }
    markSticky(window, true);
    window.raise();
}

bool hasCompositor() {
    xcb_connection_t* c = connection();
    if (c == nullptr) {
        return false;
    }
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(c, selection);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

QRect availableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void fade(QWidget& window, qreal target, int milliseconds, std::function<void()> done) {
    // A new fade replaces one under way (whose end then never comes).
    for (auto* running : window.findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (running->propertyName() == "windowOpacity") {
            running->stop();
        }
    }
    if (!hasCompositor()) {
        window.setWindowOpacity(target);
        if (done) {
            done();
        }
        return;
    }
    auto* animation = new QPropertyAnimation(&window, "windowOpacity", &window);
    animation->setDuration(milliseconds);
    animation->setEndValue(target);
    QObject::connect(animation, &QPropertyAnimation::finished, &window, [done = std::move(done)] {
        if (done) {
            done();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace kelvor::app::FloatingPanel
