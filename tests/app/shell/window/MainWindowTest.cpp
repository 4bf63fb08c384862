#include "WindowFixture.h"
#include "chat/composer/ChatComposer.h"
#include "chat/composer/ChatComposerDock.h"
#include "chat/composer/ChatComposerTextView.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "chat/view/ChatPane.h"
#include "chat/view/ChatView.h"
#include "design/ConfirmDialog.h"
#include "design/Palette.h"
#include "design/PopUpEffect.h"
#include "meetings/pane/MeetingNotesView.h"
#include "settings/SettingsView.h"
#include "shell/sidebar/SidebarMenus.h"
#include "shell/sidebar/SidebarPills.h"
#include "shell/sidebar/SidebarRow.h"
#include "support/Eventually.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVariantAnimation>

namespace kelvor::testing {
namespace {

using app::ChatSelection;
using app::MainViewState;

class MainWindowTest : public WindowFixture {
protected:
    // Three threads, the middle one pinned (so it lists first).
    void showThreeThreads() {
        addThread("A", "Trip plans", false, "2024-05-06 09:30:00");
        addThread("B", "Budget review", true, "2024-05-05 09:00:00");
        addThread("C", "Reading list for the long weekend away", false, "2024-05-04 09:00:00");
        show();
    }

    std::vector<QString> listedIDs() const {
        std::vector<QString> ids;
        for (const auto* r : sidebar().rows()) {
            ids.push_back(r->id().left(1));
        }
        return ids;
    }

    void openRowMenu(const std::string& id) {
        hoverOver(row(id));
        ASSERT_TRUE(row(id).optionsButton().isVisible());
        click(row(id).optionsButton());
        ASSERT_NE(sidebar().rowMenu(), nullptr);
    }

    // The chat pane shows the store's active model: the draft's welcome.
    void expectDraftShown() const {
        ASSERT_NE(main().chatPane().chatView(), nullptr);
        EXPECT_EQ(main().chatPane().session(), chats.activeModel().get());
        EXPECT_FALSE(main().chatPane().session()->sessionID().has_value());
        EXPECT_NE(main().chatPane().chatView()->welcomeTitle(), nullptr);
    }

    // A stored thread shows its conversation, never the welcome.
    void expectThreadShown(const std::string& key) const {
        ASSERT_NE(main().chatPane().chatView(), nullptr);
        EXPECT_EQ(main().chatPane().session(), chats.activeModel().get());
        EXPECT_EQ(main().chatPane().session()->sessionID(), std::optional<QString>(qid(key)));
        EXPECT_NE(main().chatPane().chatView()->transcript(), nullptr);
        EXPECT_EQ(main().chatPane().chatView()->welcomeTitle(), nullptr);
    }

    // Counts the mouse presses that reach a widget.
    struct PressCounter : QObject {
        int presses = 0;
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            presses += event->type() == QEvent::MouseButtonPress ? 1 : 0;
            return false;
        }
    };
};

TEST_F(MainWindowTest, WithoutThreadsTheChatsSectionIsAbsent) {
    show();
    EXPECT_FALSE(sidebar().chatsSection().isVisible());
    EXPECT_FALSE(sidebar().chatsHeader().isVisible());
    EXPECT_TRUE(sidebar().newChatRow().isVisible());
    EXPECT_TRUE(sidebar().meetingNotesRow().isVisible());
    // The chat is shown first, with the draft: "New Chat" is highlighted.
    EXPECT_TRUE(sidebar().newChatRow().isSelected());
    EXPECT_FALSE(sidebar().meetingNotesRow().isSelected());
    expectDraftShown();
    EXPECT_EQ(sidebar().width(), 220);
    screenshot(QStringLiteral("window-no-threads"));
}

TEST_F(MainWindowTest, ThreeThreadsListPinnedFirstWithTheTurnedPin) {
    showThreeThreads();
    ASSERT_TRUE(sidebar().chatsHeader().isVisible());
    EXPECT_EQ(sidebar().chatsHeader().text(), QStringLiteral("Chats"));
    EXPECT_EQ(listedIDs(), (std::vector<QString>{"B", "A", "C"}));
    EXPECT_TRUE(row("B").showsPin());
    EXPECT_FALSE(row("A").showsPin());
    for (const auto* r : sidebar().rows()) {
        EXPECT_FALSE(r->optionsButton().isVisible()) << r->id().toStdString();
    }
    screenshot(QStringLiteral("window-three-threads"));

    // Hovering the pinned row puts the options button where the pin was.
    hoverOver(row("B"));
    EXPECT_EQ(sidebar().hoveredChatID(), qid("B"));
    EXPECT_FALSE(row("B").showsPin());
    EXPECT_TRUE(row("B").optionsButton().isVisible());
    EXPECT_FALSE(row("A").optionsButton().isVisible());
    screenshot(QStringLiteral("window-hover-pinned-row"));

    click(row("A"));
    EXPECT_EQ(sidebar().menuChatID(), std::nullopt);
    EXPECT_EQ(chats.selection(), ChatSelection::session(qid("A")));
    expectThreadShown("A");
    EXPECT_FALSE(sidebar().newChatRow().isSelected());
    EXPECT_TRUE(row("A").appearance().isSelected);

    // Its menu open, the button stays after the pointer leaves.
    openRowMenu("B");
    hoverOver(sidebar().newChatRow());
    EXPECT_TRUE(row("B").optionsButton().isVisible());
    EXPECT_FALSE(row("B").showsPin());
    screenshot(QStringLiteral("window-row-menu-open"));
}

TEST_F(MainWindowTest, TheRowMenuSitsUnderItsRowAlignedRight) {
    showThreeThreads();
    openRowMenu("A");
    const auto* menu = sidebar().rowMenu();
    const QRect rowInSidebar(row("A").mapTo(&sidebar(), QPoint(0, 0)), row("A").size());
    EXPECT_EQ(menu->width(), 158);
    EXPECT_EQ(menu->geometry().right(), rowInSidebar.right());
    EXPECT_EQ(menu->y(), rowInSidebar.bottom() + 1 + 4);
    EXPECT_EQ(menu->pinRow().text(), QStringLiteral("Pin to top"));
    EXPECT_EQ(menu->renameRow().text(), QStringLiteral("Rename"));
    EXPECT_EQ(menu->deleteRow().text(), QStringLiteral("Delete"));
    EXPECT_TRUE(menu->deleteRow().isDestructive());
}

TEST_F(MainWindowTest, RenameStoresTheTrimmedTitleEscapeKeepsItAndClickingElsewhereSaves) {
    showThreeThreads();

    openRowMenu("A");
    click(sidebar().rowMenu()->renameRow());
    ASSERT_EQ(sidebar().renamingChatID(), qid("A"));
    QLineEdit& field = row("A").renameField();
    EXPECT_TRUE(field.hasFocus());
    EXPECT_EQ(field.text(), QStringLiteral("Trip plans"));
    EXPECT_FALSE(row("A").optionsButton().isVisible());
    EXPECT_FALSE(row("A").showsPin());
    // Clicking the row being renamed does not open it, and the field keeps the focus.
    click(row("A"), QPoint(row("A").width() - 12, row("A").height() / 2));
    EXPECT_TRUE(chats.selection().isDraft());
    EXPECT_TRUE(field.hasFocus());
    key(Qt::Key_Escape);

    enum class Ending { returnKey, escape, clickElsewhere };
    struct Rename {
        const char* key;
        QString typed;
        Ending ending;
        std::string stored;
    };
    const Rename renames[] = {
        {"A", QStringLiteral("  Summer trip  "), Ending::returnKey, "Summer trip"},
        {"A", QStringLiteral("Discarded"), Ending::escape, "Summer trip"},
        {"A", QStringLiteral("   "), Ending::returnKey, "Summer trip"}, // blank keeps the old title
        {"C", QStringLiteral("Books"), Ending::clickElsewhere, "Books"},
    };
    for (const Rename& r : renames) {
        SCOPED_TRACE(r.typed.toStdString());
        openRowMenu(r.key);
        click(sidebar().rowMenu()->renameRow());
        row(r.key).renameField().selectAll();
        type(r.typed);
        if (&r == &renames[0]) {
            screenshot(QStringLiteral("window-renaming"));
        }
        switch (r.ending) {
        case Ending::returnKey:
            key(Qt::Key_Return);
            break;
        case Ending::escape:
            key(Qt::Key_Escape);
            break;
        case Ending::clickElsewhere:
            click(main().chatPane());
            break;
        }
        EXPECT_EQ(sidebar().renamingChatID(), std::nullopt);
        EXPECT_EQ(storedTitle(r.key), r.stored);
        EXPECT_EQ(row(r.key).titleLabel().text(), QString::fromStdString(r.stored));
    }
}

TEST_F(MainWindowTest, PinToTopAndUnpin) {
    showThreeThreads();
    openRowMenu("C");
    click(sidebar().rowMenu()->pinRow());
    EXPECT_EQ(sidebar().rowMenu(), nullptr);
    EXPECT_EQ(listedIDs(), (std::vector<QString>{"C", "B", "A"}));
    EXPECT_TRUE(row("C").appearance().isPinned);

    openRowMenu("B");
    EXPECT_EQ(sidebar().rowMenu()->pinRow().text(), QStringLiteral("Unpin"));
    EXPECT_EQ(sidebar().rowMenu()->pinRow().icon(), QStringLiteral("pin.slash"));
    screenshot(QStringLiteral("window-row-menu-unpin"));
    click(sidebar().rowMenu()->pinRow());
    EXPECT_FALSE(row("B").appearance().isPinned);
    EXPECT_EQ(listedIDs(), (std::vector<QString>{"C", "A", "B"}));
}

TEST_F(MainWindowTest, DeleteAsksThenRemovesTheThreadAndSelectsTheDraft) {
    showThreeThreads();
    click(row("A"));
    ASSERT_EQ(chats.selection(), ChatSelection::session(qid("A")));
    openRowMenu("A");
    click(sidebar().rowMenu()->deleteRow());
    app::KelvorConfirmDialog* dialog = view->deleteConfirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Delete \u201CTrip plans\u201D?"));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return dialog->graphicsEffect() == nullptr; }));
    screenshot(QStringLiteral("window-delete-confirmation"));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    settle();
    EXPECT_EQ(count("chat_sessions"), 2);
    EXPECT_EQ(listedIDs(), (std::vector<QString>{"B", "C"}));
    EXPECT_TRUE(chats.selection().isDraft());
    EXPECT_TRUE(sidebar().newChatRow().isSelected());
    expectDraftShown();
    EXPECT_TRUE(kelvor::testing::eventually([&] { return view->deleteConfirmation() == nullptr; }));
    screenshot(QStringLiteral("window-after-delete"));
}

TEST_F(MainWindowTest, NewChatTwiceLeavesOneFreshDraft) {
    showThreeThreads();
    click(row("B"));
    const auto opened = chats.activeModel();
    click(sidebar().newChatRow());
    const auto first = chats.activeModel();
    click(sidebar().newChatRow());
    const auto second = chats.activeModel();
    EXPECT_NE(first, opened);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->sessionID().has_value());
    EXPECT_EQ(second->coordinator(), coordinator.get());
    EXPECT_TRUE(chats.selection().isDraft());
    EXPECT_TRUE(sidebar().newChatRow().isSelected());
    EXPECT_EQ(count("chat_sessions"), 3);
    // The opened thread's model stays cached for when it is opened again.
    click(row("B"));
    EXPECT_EQ(chats.activeModel(), opened);

    // Once the draft's first send stores it, the highlight follows.
    click(sidebar().newChatRow());
    addThread("D", "Fresh", false, "2024-05-07 09:00:00");
    chats.activeModel()->onSessionCreated(qid("D"));
    settle();
    EXPECT_EQ(chats.selection(), ChatSelection::session(qid("D")));
    EXPECT_TRUE(row("D").appearance().isSelected);
    EXPECT_FALSE(sidebar().newChatRow().isSelected());
}

TEST_F(MainWindowTest, TheMeetingBadgeIsGreyWhilePausedAndRedWhileRecording) {
    show();
    EXPECT_EQ(sidebar().meetingNotesRow().badge(), nullptr);
    EXPECT_TRUE(sidebar().meetingNotesRow().showsFade());
    click(sidebar().meetingNotesRow());
    EXPECT_TRUE(sidebar().meetingNotesRow().isSelected());
    EXPECT_TRUE(main().meetingsPane().isPaneVisible());

    ASSERT_TRUE(await<>([&](auto r) { coordinator->startMeetingRecording(std::nullopt, r); }).ok());
    settle();
    auto* badge = sidebar().meetingNotesRow().badge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->state(), app::MeetingRecordingState::recording);
    EXPECT_TRUE(badge->isPulsing());
    EXPECT_EQ(badge->dotColor(), app::kelvorSystemRed());
    EXPECT_FALSE(sidebar().meetingNotesRow().showsFade());
    screenshot(QStringLiteral("window-meeting-recording"));

    ASSERT_TRUE(await<>([&](auto r) { coordinator->pauseMeetingRecording(std::nullopt, r); }).ok());
    settle();
    badge = sidebar().meetingNotesRow().badge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->state(), app::MeetingRecordingState::paused);
    EXPECT_FALSE(badge->isPulsing());
    EXPECT_EQ(badge->dotColor(), app::withOpacity(app::kelvorGray(), 0.7));
    screenshot(QStringLiteral("window-meeting-paused"));
    coordinator->resetLiveMeetingState();
    settle();
    EXPECT_EQ(sidebar().meetingNotesRow().badge(), nullptr);
}

struct ContextCase {
    const char* name;
    bool enabled;
    AccessibilityCaptureState capture;
    bool trusted;
    const char* label;
    std::vector<QString> buttons;
};

TEST_F(MainWindowTest, TheContextPillAndMenuFollowEachStatusAndEachButtonActs) {
    using Capture = AccessibilityCaptureState;
    const ContextCase cases[] = {
        {"collecting",
         true,
         Capture::of(Capture::Case::running),
         true,
         "Collecting context",
         {QStringLiteral("Pause collection")}},
        {"settling",
         true,
         Capture::of(Capture::Case::starting),
         true,
         "Starting context",
         {QStringLiteral("Pause collection")}},
        {"needs-accessibility",
         true,
         Capture::of(Capture::Case::permissionMissing),
         false,
         "Context not collected",
         {QStringLiteral("Grant Accessibility access"), QStringLiteral("Pause collection")}},
        {"paused",
         false,
         Capture::of(Capture::Case::stopped),
         true,
         "Context paused",
         {QStringLiteral("Resume collection")}},
        {"failed",
         true,
         Capture::failed("<b>bus</b> gone"),
         true,
         "Context unavailable",
         {QStringLiteral("Try again"), QStringLiteral("Pause collection")}},
    };
    withScreenCapture = false;
    show();
    for (const ContextCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t pressed = 0; pressed < c.buttons.size(); ++pressed) {
            coordinator->setContextCollectionEnabled(c.enabled);
            coordinator->handleAccessibilityTrustChange(c.trusted);
            coordinator->handleCaptureStateChange(c.capture);
            preferences->remove(app::Preferences::accessibilityOptInKey);
            EXPECT_EQ(sidebar().contextPill().text(), QLatin1String(c.label));
            click(sidebar().contextPill());
            ASSERT_TRUE(state().isContextMenuOpen());
            app::ContextCollectionMenu* menu = main().contextMenu();
            ASSERT_NE(menu, nullptr);
            // Above the pill, left edges lined up.
            const QRect pill(sidebar().contextPill().mapTo(&main(), QPoint(0, 0)),
                             sidebar().contextPill().size());
            EXPECT_EQ(menu->x(), pill.x());
            EXPECT_EQ(menu->geometry().bottom() + 1, pill.y() - 6);
            std::vector<QString> titles;
            for (const auto* button : menu->buttons()) {
                titles.push_back(button->text());
            }
            ASSERT_EQ(titles, c.buttons);
            EXPECT_EQ(menu->explanationLabel().textFormat(), Qt::PlainText);
            if (pressed == 0) {
                screenshot(QStringLiteral("window-context-%1").arg(QLatin1String(c.name)));
            }
            const bool before = coordinator->contextCollectionEnabled();
            const QString title = c.buttons[pressed];
            click(*menu->buttons()[pressed]);
            EXPECT_FALSE(state().isContextMenuOpen());
            EXPECT_EQ(main().contextMenu(), nullptr);
            if (title.contains(QStringLiteral("collection"))) {
                EXPECT_EQ(coordinator->contextCollectionEnabled(), !before);
                EXPECT_EQ(preferences->boolValue(app::Preferences::contextCollectionEnabledKey), !before);
            } else if (title.startsWith(QStringLiteral("Grant"))) {
                EXPECT_EQ(coordinator->contextCollectionEnabled(), before);
                EXPECT_EQ(preferences->boolValue(app::Preferences::accessibilityOptInKey), true);
            } else {
                EXPECT_EQ(coordinator->contextCollectionEnabled(), before);
            }
            settle();
        }
    }
}

TEST_F(MainWindowTest, DraggingTheDividerResizesClampsAndCollapsesAndTheToggleRestores) {
    struct Drag {
        int dx;
        std::optional<int> width; // none: hidden
        const char* screenshot;
    };
    const Drag drags[] = {{-70, 160, "window-drag-minus-70"},
                          {-100, 160, "window-drag-minus-100"},
                          {-101, std::nullopt, "window-drag-minus-101"},
                          {300, 400, "window-drag-plus-300"}};
    showThreeThreads();
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.dx);
        main().showSidebar();
        ASSERT_TRUE(kelvor::testing::eventually([&] { return !main().isSidebarMoving(); }));
        ASSERT_EQ(sidebar().width(), 220);
        hoverOver(main().resizeHandle());
        EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                  Qt::SplitHCursor);
        drag(main().resizeHandle(), d.dx);
        EXPECT_EQ(state().isSidebarVisible(), d.width.has_value());
        // A collapse moves the sidebar out over 0.2 s.
        EXPECT_TRUE(kelvor::testing::eventually([&] { return !main().isSidebarMoving(); }));
        EXPECT_EQ(sidebar().isVisible(), d.width.has_value());
        if (d.width) {
            EXPECT_EQ(state().sidebarWidth(), *d.width);
            EXPECT_EQ(sidebar().width(), *d.width);
            EXPECT_EQ(main().detail().x(), *d.width + 1);
            EXPECT_FALSE(main().sidebarToggle().isVisible());
        } else {
            EXPECT_EQ(main().detail().x(), 0);
            ASSERT_TRUE(main().sidebarToggle().isVisible());
            EXPECT_EQ(main().sidebarToggle().geometry(), QRect(80, 6, 28, 28));
        }
        screenshot(QLatin1String(d.screenshot));
    }
    // Collapsed, then the toggle brings it back at 220.
    main().showSidebar();
    drag(main().resizeHandle(), 300);
    drag(main().resizeHandle(), -300);
    ASSERT_FALSE(state().isSidebarVisible());
    click(main().sidebarToggle());
    EXPECT_TRUE(state().isSidebarVisible());
    EXPECT_EQ(sidebar().width(), 220);
}

// The motions, stopped half-way for a person to look at: a menu fading in
// while it grows from 0.96, the sidebar moving out, settings coming up. A
// step of a motion only moves or repaints: the detail keeps its size.
TEST_F(MainWindowTest, MenusTheSidebarAndSettingsMoveAndAreSeenMidWay) {
    showThreeThreads();
    click(sidebar().profilePill());
    ASSERT_NE(main().profileMenu(), nullptr);
    auto* effect = qobject_cast<app::KelvorPopUpEffect*>(main().profileMenu()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    auto* fade = main().profileMenu()->findChild<QVariantAnimation*>();
    ASSERT_NE(fade, nullptr);
    fade->pause();
    fade->setCurrentTime(60);
    EXPECT_GT(effect->opacity(), 0.2);
    EXPECT_LT(effect->opacity(), 0.9);
    EXPECT_GT(effect->scale(), 0.96);
    EXPECT_LT(effect->scale(), 1.0);
    screenshot(QStringLiteral("window-menu-mid-fade"));
    fade->setCurrentTime(fade->duration());
    EXPECT_EQ(effect->opacity(), 1.0);
    EXPECT_EQ(effect->scale(), 1.0);

    // Closing fades it out where it stood; the click goes no further.
    const QPointer<QWidget> closing(main().profileMenu());
    click(sidebar().newChatRow());
    EXPECT_EQ(main().profileMenu(), nullptr);
    EXPECT_TRUE(kelvor::testing::eventually([&] { return closing == nullptr; })) << "gone once faded";

    int detailResizes = 0;
    struct ResizeCounter : QObject {
        int& count;
        explicit ResizeCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Resize ? 1 : 0;
            return false;
        }
    } counter(detailResizes);
    const int detailWidthShown = main().detail().width();
    main().detail().installEventFilter(&counter);
    state().setSidebarVisible(false);
    ASSERT_TRUE(main().isSidebarMoving());
    const int resizesAtStart = detailResizes;
    main().sidebarMotion().pause();
    main().sidebarMotion().setCurrentTime(90);
    EXPECT_LT(sidebar().x(), 0);
    EXPECT_GT(sidebar().x(), -sidebar().width());
    EXPECT_GT(main().detail().x(), 0);
    EXPECT_LT(main().detail().x(), sidebar().width() + 1);
    screenshot(QStringLiteral("window-sidebar-mid-move"));
    main().sidebarMotion().resume();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return !main().isSidebarMoving(); }));
    EXPECT_FALSE(sidebar().isVisible());
    EXPECT_EQ(main().detail().x(), 0);
    EXPECT_EQ(detailResizes, resizesAtStart) << "the motion only moved the detail";
    main().showSidebar();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return !main().isSidebarMoving(); }));
    EXPECT_EQ(main().detail().width(), detailWidthShown);
    main().detail().removeEventFilter(&counter);

    state().setShowingSettings(true);
    ASSERT_NE(main().settingsOverlay(), nullptr);
    auto* rise = main().settingsOverlay()->findChild<QVariantAnimation*>();
    ASSERT_NE(rise, nullptr);
    rise->pause();
    rise->setCurrentTime(80);
    EXPECT_GT(main().settingsOverlay()->y(), 0);
    screenshot(QStringLiteral("window-settings-mid-entry"));
    rise->resume();
    EXPECT_TRUE(
        kelvor::testing::eventually([&] { return main().settingsOverlay()->graphicsEffect() == nullptr; }));
    EXPECT_EQ(main().settingsOverlay()->pos(), QPoint(0, 0));
    state().setShowingSettings(false);
    EXPECT_EQ(main().settingsOverlay(), nullptr);
}

TEST_F(MainWindowTest, TheAccountMenuOpensSettingsAndSignsOut) {
    show();
    EXPECT_EQ(sidebar().profilePill().text(), QStringLiteral("<b>Ada</b>"));
    EXPECT_EQ(sidebar().profilePill().initial(), QStringLiteral("<"));
    click(sidebar().profilePill());
    ASSERT_NE(main().profileMenu(), nullptr);
    const QRect pill(sidebar().profilePill().mapTo(&main(), QPoint(0, 0)), sidebar().profilePill().size());
    EXPECT_EQ(main().profileMenu()->x(), pill.x());
    EXPECT_EQ(main().profileMenu()->geometry().bottom() + 1, pill.y() - 6);
    EXPECT_TRUE(kelvor::testing::eventually(
        [&] { return main().profileMenu()->findChild<QVariantAnimation*>() == nullptr; }));
    screenshot(QStringLiteral("window-account-menu"));

    // The sidebar is under the menus' layer: that click only closes.
    click(sidebar().newChatRow());
    EXPECT_FALSE(state().isProfileMenuOpen());
    EXPECT_FALSE(state().isContextMenuOpen());

    click(sidebar().profilePill());
    click(main().profileMenu()->settingsRow());
    EXPECT_FALSE(state().isProfileMenuOpen());
    ASSERT_NE(main().settingsOverlay(), nullptr);
    // It slides in from the bottom edge.
    EXPECT_TRUE(kelvor::testing::eventually([&] { return main().settingsOverlay()->pos() == QPoint(0, 0); }));
    // While settings show, the sidebar takes no clicks.
    click(sidebar().meetingNotesRow());
    EXPECT_TRUE(state().isShowingChat());
    screenshot(QStringLiteral("window-settings"));
    click(main().settingsOverlay()->doneButton());
    EXPECT_EQ(main().settingsOverlay(), nullptr);
    EXPECT_FALSE(state().isShowingSettings());

    click(sidebar().profilePill());
    click(main().profileMenu()->signOutRow());
    EXPECT_EQ(auth.signOuts, 1);
    EXPECT_FALSE(state().isProfileMenuOpen());
    EXPECT_EQ(view->screen(), app::ContentView::Screen::signIn);
}

TEST_F(MainWindowTest, AClickOutsideAnOpenMenuClosesItAndGoesNoFurther) {
    showThreeThreads();
    PressCounter counter;
    main().chatPane().installEventFilter(&counter);
    click(sidebar().profilePill());
    ASSERT_NE(main().popUpLayer(), nullptr);
    click(main().chatPane());
    EXPECT_FALSE(state().isProfileMenuOpen());
    EXPECT_EQ(main().popUpLayer(), nullptr);
    EXPECT_EQ(counter.presses, 0);
    click(main().chatPane());
    EXPECT_EQ(counter.presses, 1);

    // The row menu: a click on another row closes it without opening that row.
    openRowMenu("B");
    click(row("C"));
    EXPECT_EQ(sidebar().rowMenu(), nullptr);
    EXPECT_TRUE(chats.selection().isDraft());
    click(row("C"));
    EXPECT_EQ(chats.selection(), ChatSelection::session(qid("C")));
}

TEST_F(MainWindowTest, BothPanesStayAliveAcrossSwitches) {
    showThreeThreads();
    app::ChatPane* chat = &main().chatPane();
    app::MeetingNotesView* meetings = &main().meetingsPane();
    click(sidebar().meetingNotesRow());
    EXPECT_FALSE(chat->isVisible());
    EXPECT_TRUE(meetings->isVisible());
    EXPECT_TRUE(meetings->isPaneVisible());
    EXPECT_EQ(services.paneVisibility.back(), true);
    screenshot(QStringLiteral("window-meetings-pane"));
    click(row("A"));
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(meetings->isPaneVisible());
    EXPECT_EQ(services.paneVisibility.back(), false);
    EXPECT_EQ(&main().chatPane(), chat);
    EXPECT_EQ(&main().meetingsPane(), meetings);

    // Nothing selected and no chat: the hint fills the detail.
    state().setShowingChat(false);
    state().setSelectedItem(std::nullopt);
    EXPECT_TRUE(main().emptyDetailLabel().isVisible());
    EXPECT_EQ(main().emptyDetailLabel().text(), QStringLiteral("Select a view from the sidebar"));
    click(sidebar().meetingNotesRow());
    EXPECT_FALSE(main().emptyDetailLabel().isVisible());
}

TEST_F(MainWindowTest, TitlesAndMessagesShowAsTyped) {
    addThread("X", "<img src=x>");
    addThread("Y", "  ");
    show();
    EXPECT_EQ(row("X").titleLabel().text(), QStringLiteral("<img src=x>"));
    EXPECT_EQ(row("X").titleLabel().textFormat(), Qt::PlainText);
    EXPECT_EQ(row("Y").titleLabel().text(), QStringLiteral("New Chat"));
    click(row("X"));
    expectThreadShown("X");

    coordinator->handleCaptureStateChange(AccessibilityCaptureState::failed("<b>denied</b>"));
    click(sidebar().contextPill());
    ASSERT_NE(main().contextMenu(), nullptr);
    EXPECT_EQ(main().contextMenu()->explanationLabel().text(),
              QStringLiteral("Nothing is being recorded. <b>denied</b>"));
    screenshot(QStringLiteral("window-plain-text"));
}

TEST_F(MainWindowTest, TheStatusGoingReadyReloadsTheChatListOnce) {
    addThread("A", "First");
    show();
    EXPECT_EQ(chats.sessions().size(), 1U);
    addThread("B", "Second");
    coordinator->setStatus(KelvorBootstrap::Status::ready());
    coordinator->setStatus(KelvorBootstrap::Status::error("failed"));
    coordinator->setStatus(KelvorBootstrap::Status::starting());
    settle();
    EXPECT_EQ(chats.sessions().size(), 1U);
}

// The backend's start failed (the database kept, its key gone from the
// keyring): a question is answered with why, naming the database, not with
// "still starting up".
TEST_F(MainWindowTest, AQuestionAfterAFailedStartIsAnsweredWithWhy) {
    addThread("A", "Stored before the key went");
    show(false);
    const std::string why =
        KelvorBootstrap::BootstrapError::keychainKeyMissing("/home/ada/.local/share/Kelvor/memory_store.db")
            .what();
    coordinator->setStatus(KelvorBootstrap::Status::error(why));
    settle();
    expectDraftShown();
    const std::shared_ptr<app::ChatSessionModel> draft = chats.activeModel();
    app::ChatComposerTextView& editor = main().chatPane().chatView()->dock().composer().editor();
    click(editor);
    QTest::keyClicks(&editor, QStringLiteral("What did I read yesterday?"));
    QTest::keyClick(&editor, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return draft->messages().size() == 2 && !draft->isStreaming(); }));
    EXPECT_EQ(draft->messages()[1].content, "Sorry \u2014 Kelvor hit an error: " + why);
    app::ChatView& chat = *main().chatPane().chatView();
    ASSERT_TRUE(waitUntil([&] {
        return chat.transcript() != nullptr &&
               chat.transcript()->textView().toPlainText().contains(QStringLiteral("memory_store.db"));
    }));
    EXPECT_EQ(chat.transcript()->textView().toPlainText().indexOf(QStringLiteral("starting up")), -1);
    // The welcome has faded out.
    ASSERT_TRUE(waitUntil([&] { return chat.leavingPage() == nullptr; }));
    settle();
    screenshot(QStringLiteral("window-chat-after-failed-start"));
}

// The delete-chat confirmation above the main view.
struct DeleteCase {
    const char* screenshot;
    std::optional<std::string> storedTitle; // none: the thread is not listed
    QString question;
};

class DeleteConfirmation : public WindowFixture, public ::testing::WithParamInterface<DeleteCase> {
protected:
    app::KelvorConfirmDialog& awaitDialog() {
        app::KelvorConfirmDialog* dialog = view->deleteConfirmation();
        EXPECT_NE(dialog, nullptr);
        // Faded in: the dialog paints on its own again.
        EXPECT_TRUE(kelvor::testing::eventually([&] { return dialog->graphicsEffect() == nullptr; }));
        return *dialog;
    }

    bool awaitDialogGone(QPointer<app::KelvorConfirmDialog> dialog) {
        return view->deleteConfirmation() == nullptr &&
               kelvor::testing::eventually([&] { return dialog.isNull(); });
    }

    void key(Qt::Key key) {
        QTest::keyClick(window->windowHandle(), key);
        settle();
    }
};

TEST_P(DeleteConfirmation, AsksWithTheTitleAndAnswersEscapeReturnAndTheBackdrop) {
    const DeleteCase& c = GetParam();
    if (c.storedTitle) {
        addThread("E", c.storedTitle);
        addThread("F", c.storedTitle);
    }
    show();

    chats.setPendingDeleteChatID(qid("E"));
    app::KelvorConfirmDialog& dialog = awaitDialog();
    EXPECT_EQ(dialog.title(), c.question);
    EXPECT_EQ(dialog.message(), app::ContentView::deleteMessage);
    EXPECT_EQ(dialog.confirmButton().text(), QStringLiteral("Delete"));
    screenshot(QLatin1String(c.screenshot));
    key(Qt::Key_Escape);
    EXPECT_TRUE(awaitDialogGone(&dialog));
    EXPECT_EQ(chats.sessions().size(), c.storedTitle ? 2U : 0U);

    chats.setPendingDeleteChatID(qid("E"));
    app::KelvorConfirmDialog& again = awaitDialog();
    key(Qt::Key_Return);
    EXPECT_TRUE(awaitDialogGone(&again));
    settle();
    EXPECT_EQ(chats.sessions().size(), c.storedTitle ? 1U : 0U);

    chats.setPendingDeleteChatID(qid("F"));
    app::KelvorConfirmDialog& third = awaitDialog();
    QTest::mouseClick(&third, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_TRUE(awaitDialogGone(&third));
    settle();
    EXPECT_EQ(chats.sessions().size(), c.storedTitle ? 1U : 0U);
    EXPECT_FALSE(chats.pendingDeleteChatID().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    RootGate, DeleteConfirmation,
    ::testing::Values(DeleteCase{"gate-delete-known-title", "<i>Trip</i> plans for May",
                                 QStringLiteral("Delete \u201C<i>Trip</i> plans for May\u201D?")},
                      DeleteCase{"gate-delete-unknown-title", std::nullopt,
                                 QStringLiteral("Delete this chat?")}));

} // namespace
} // namespace kelvor::testing
