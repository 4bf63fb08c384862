#pragma once

#include "../ShellFakes.h"
#include "chat/store/ChatStore.h"
#include "coordinator/CoordinatorFixture.h"
#include "shell/ContentView.h"
#include "shell/sidebar/ChatThreadRow.h"
#include "shell/sidebar/SidebarView.h"
#include "shell/window/MainSplitView.h"
#include "shell/window/MainViewState.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QApplication>
#include <QBoxLayout>
#include <QTest>

namespace kelvor::testing {

// The main window of a signed-in user who has done everything the gate asks,
// over a coordinator attached to real services on a temporary store (with
// fakes for the sound system, accessibility and the model). The test drives
// it through the window, as a person does: the pointer, the keyboard.
class WindowFixture : public CoordinatorFixture {
protected:
    void SetUp() override {
        app::testing::clearPreferences();
        app::ShellPreferences preferences;
        preferences.setHasCompletedOnboarding(true);
        preferences.setAcceptedLegalVersion(QLatin1String(app::ShellPreferences::currentLegalVersion));
        auth.session = true;
        make().setOnRequestBackendStart([] {});
    }

    void TearDown() override {
        window.reset();
        settle();
    }

    // Thread ids are UUIDs; the tests name each by one hex letter, its every digit.
    static std::string idOf(const std::string& key) {
        const char c = key.at(0);
        return std::string(8, c) + "-" + std::string(4, c) + "-4" + std::string(3, c) + "-8" +
               std::string(3, c) + "-" + std::string(12, c);
    }
    static QString qid(const std::string& key) { return QString::fromStdString(idOf(key)); }

    // Stores a thread; a pinned one gets its pin time.
    void addThread(const std::string& key, std::optional<std::string> title, bool pinned = false,
                   const std::string& updatedAt = "2024-05-06 09:00:00") {
        db->run(
            "INSERT INTO chat_sessions (id, title, pinned_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
            {idOf(key), title ? SQLValue(*title) : SQLValue::null(),
             pinned ? SQLValue(std::string("2024-05-06 08:00:00")) : SQLValue::null(),
             std::string("2024-05-01 09:00:00"), updatedAt});
    }

    std::optional<std::string> storedTitle(const std::string& key) {
        const auto value = db->scalar("SELECT title FROM chat_sessions WHERE id = ?", {idOf(key)});
        return value ? value->asText() : std::nullopt;
    }

    // Shows the window; with `attach` the backend comes up and the list loads.
    void show(bool attach = true) {
        window = whitePage({1100, 720});
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new app::ContentView({auth, *coordinator, services, chats, notifications}, window.get());
        layout->addWidget(view);
        showActive(*window);
        if (attach) {
            KelvorBootstrap::Handle h = handle();
            if (!withScreenCapture) {
                h.screenCapture.reset();
            }
            coordinator->attach(h);
            settle();
        }
    }

    app::MainSplitView& main() const {
        auto* split = qobject_cast<app::MainSplitView*>(view->screenWidget());
        EXPECT_NE(split, nullptr);
        return *split;
    }
    app::SidebarView& sidebar() const { return main().sidebar(); }
    app::MainViewState& state() const { return view->mainViewState(); }
    app::ChatThreadRow& row(const std::string& key) const {
        app::ChatThreadRow* found = sidebar().row(qid(key));
        EXPECT_NE(found, nullptr) << key;
        return *found;
    }

    QPoint inWindow(const QWidget& widget, QPoint pos) const { return widget.mapTo(window.get(), pos); }

    // A click through the window at a point of `widget`: the window decides
    // which widget receives it, as for a person.
    void click(const QWidget& widget, std::optional<QPoint> pos = std::nullopt) {
        const QPoint at = inWindow(widget, pos.value_or(widget.rect().center()));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        settle();
    }

    // From a corner of the window first, so the pointer crosses into `widget`
    // even when it rests there already.
    void hoverOver(QWidget& widget, std::optional<QPoint> pos = std::nullopt) {
        hover(*window, QPoint(2, 2));
        hover(widget, pos.value_or(widget.rect().center()));
    }

    // Presses the handle, moves by `dx` in two steps, releases.
    void drag(QWidget& handle, int dx) {
        const QPoint from = inWindow(handle, handle.rect().center());
        QWindow* w = window->windowHandle();
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::mouseMove(w, from + QPoint(dx / 2, 0));
        QTest::mouseMove(w, from + QPoint(dx, 0));
        QTest::mouseRelease(w, Qt::LeftButton, {}, from + QPoint(dx, 0));
        settle();
    }

    void type(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        settle();
    }

    void key(Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        settle();
    }

    void screenshot(const QString& name) { saveScreenshot(*window, name); }

    // Off: the context-collection state is only what the test sets.
    bool withScreenCapture = true;
    app::testing::FakeAccount auth;
    app::testing::FakeBackendServices services;
    app::ChatStore chats;
    std::unique_ptr<QWidget> window;
    app::ContentView* view = nullptr;
};

} // namespace kelvor::testing
