#include "support/AccessibleNames.h"

#include "WindowFixture.h"
#include "chat/view/ChatPane.h"
#include "chat/view/ChatView.h"
#include "design/ConfirmDialog.h"
#include "meetings/list/MeetingListView.h"
#include "meetings/list/SelectableMeetingRow.h"
#include "meetings/pane/MeetingNotesView.h"
#include "meetings/panels/CallPromptController.h"
#include "meetings/panels/LiveNotesController.h"
#include "meetings/panels/LiveNotesWidgetView.h"
#include "meetings/workspace/MeetingWorkspaceView.h"
#include "onboarding/OnboardingFlowView.h"
#include "settings/SettingsView.h"
#include "settings/components/SettingsComponents.h"
#include "settings/sections/LegalSettingsSection.h"
#include "settings/sections/PrivacySettingsSection.h"
#include "settings/sections/TrackingSettingsSection.h"
#include "shell/sidebar/SidebarMenus.h"
#include "shell/sidebar/SidebarPills.h"
#include "shell/sidebar/SidebarRow.h"
#include "support/Eventually.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace kelvor::testing {
namespace {

// Every screen the application shows, walked as assistive technology reads
// it: no button, switch, tab, link or field may be read with an empty name.
class AccessibleNames : public WindowFixture {
protected:
    void expectNamed(const char* screen) {
        settle();
        const QStringList unnamed = unnamedControlsOnScreen();
        EXPECT_TRUE(unnamed.isEmpty())
            << screen << ":\n  " << unnamed.join(QStringLiteral("\n  ")).toStdString();
    }

    // Waits until no confirmation is left fading out over `host` (it would take the next click).
    static bool dialogsGone(QWidget& host) {
        return eventually([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return host.findChildren<app::KelvorConfirmDialog*>().isEmpty();
        });
    }
};

TEST_F(AccessibleNames, TheGateScreens) {
    auth.session = false;
    show(false);
    expectNamed("sign-in");

    auth.session = true;
    services.modelsPresent = false;
    show(false);
    services.set(app::ModelSetupState::downloading(0.4, "Downloading the text model…"));
    expectNamed("model setup, downloading");
    services.set(app::ModelSetupState::failed("HTTP 503"));
    expectNamed("model setup, failed");

    services.modelsPresent = true;
    app::testing::clearPreferences();
    app::ShellPreferences().setAcceptedLegalVersion(
        QLatin1String(app::ShellPreferences::currentLegalVersion));
    show(false);
    auto* flow = qobject_cast<app::OnboardingFlowView*>(view->screenWidget());
    ASSERT_NE(flow, nullptr);
    for (const app::OnboardingStep step : app::allOnboardingSteps) {
        flow->setStep(step);
        ASSERT_TRUE(eventually([&] { return !flow->isTransitioning(); }));
        expectNamed(("onboarding step " + std::to_string(app::stepIndex(step))).c_str());
    }

    app::ShellPreferences().setHasCompletedOnboarding(true);
    app::ShellPreferences().preferences().remove(app::Preferences::legalAcceptedVersionKey);
    show(false);
    expectNamed("legal consent");
}

TEST_F(AccessibleNames, TheMainViewItsChatsAndMenus) {
    addThread("A", "Trip plans");
    addThread("B", "Budget review", true);
    repository->appendChatMessage(idOf("A"), "user", "Where should we stay?");
    repository->appendChatMessage(idOf("A"), "assistant", "**Lisbon** has three good options.");
    show();
    expectNamed("main view, a new chat");

    click(row("A"));
    ASSERT_TRUE(eventually([&] {
        return main().chatPane().chatView() != nullptr &&
               main().chatPane().chatView()->transcript() != nullptr;
    }));
    hoverOver(row("A"));
    expectNamed("main view, a chat with messages");

    click(row("A").optionsButton());
    ASSERT_NE(sidebar().rowMenu(), nullptr);
    expectNamed("chat row menu");
    click(sidebar().rowMenu()->renameRow());
    ASSERT_EQ(sidebar().renamingChatID(), qid("A"));
    expectNamed("renaming a chat");
    key(Qt::Key_Escape);

    hoverOver(row("A"));
    click(row("A").optionsButton());
    ASSERT_NE(sidebar().rowMenu(), nullptr);
    click(sidebar().rowMenu()->deleteRow());
    app::KelvorConfirmDialog* dialog = view->deleteConfirmation();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(eventually([&] { return dialog->graphicsEffect() == nullptr; }));
    expectNamed("delete confirmation");
    click(dialog->cancelButton());
    ASSERT_TRUE(dialogsGone(*view));

    click(sidebar().profilePill());
    ASSERT_NE(main().profileMenu(), nullptr);
    expectNamed("account menu");
    click(sidebar().profilePill());
    ASSERT_FALSE(state().isProfileMenuOpen());
    click(sidebar().contextPill());
    ASSERT_NE(main().contextMenu(), nullptr);
    expectNamed("context menu");
    click(sidebar().contextPill());
    ASSERT_FALSE(state().isContextMenuOpen());

    drag(main().resizeHandle(), -300);
    ASSERT_TRUE(eventually([&] { return !main().isSidebarMoving(); }));
    ASSERT_TRUE(main().sidebarToggle().isVisible());
    expectNamed("sidebar hidden");
}

TEST_F(AccessibleNames, MeetingsTheirWorkspacesAndNotes) {
    storeMeeting();
    show();
    click(sidebar().meetingNotesRow());
    app::MeetingNotesView& pane = main().meetingsPane();
    ASSERT_TRUE(eventually([&] { return pane.list().row("s-design") != nullptr; }));
    expectNamed("meetings list");

    click(*pane.list().row("s-design"));
    ASSERT_TRUE(
        eventually([&] { return pane.shownContent() == &pane.storedWorkspace() && !pane.isSwitching(); }));
    for (const auto tab : {app::MeetingWorkspaceTab::notes, app::MeetingWorkspaceTab::summary,
                           app::MeetingWorkspaceTab::transcript}) {
        click(pane.storedWorkspace().tabButton(tab));
        expectNamed(("stored meeting, tab " + std::to_string(static_cast<int>(tab))).c_str());
    }
    click(pane.storedWorkspace().backButton());
    ASSERT_TRUE(eventually([&] { return pane.shownContent() == &pane.list() && !pane.isSwitching(); }));

    ASSERT_TRUE(await<>([&](auto r) { coordinator->startMeetingRecording(std::nullopt, r); }).ok());
    ASSERT_TRUE(
        eventually([&] { return pane.shownContent() == &pane.liveWorkspace() && !pane.isSwitching(); }));
    expectNamed("live meeting");
    click(pane.liveWorkspace().backButton());
    ASSERT_TRUE(eventually([&] { return pane.shownContent() == &pane.list() && !pane.isSwitching(); }));
    expectNamed("meetings list while recording");

    app::LiveNotesController widget;
    widget.show(*coordinator);
    ASSERT_TRUE(eventually([&] { return widget.window()->isVisible(); }));
    expectNamed("live notes pill");
    QTest::mouseClick(&widget.widget()->markButton(), Qt::LeftButton);
    settle();
    expectNamed("live notes card");
    app::CallPromptController prompt;
    prompt.show(
        DetectedCall{"us.zoom.xos", "Zoom"}, [] {}, [] {});
    ASSERT_TRUE(eventually([&] { return prompt.window()->isVisible(); }));
    expectNamed("call prompt");
}

TEST_F(AccessibleNames, EverySettingsSectionAndDialog) {
    show();
    notifications.post(app::NotificationCenter::openSettings);
    settle();
    app::SettingsView* settings = main().settingsOverlay();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(eventually([&] { return settings->pos() == QPoint(0, 0); }));
    for (const app::SettingsSection section : app::allSettingsSections) {
        click(settings->sidebarRow(section));
        if (section == app::SettingsSection::profile) {
            ASSERT_TRUE(
                eventually([&] { return settings->sectionView().findChild<QPlainTextEdit*>() != nullptr; }));
        }
        expectNamed(app::title(section).toStdString().c_str());
    }

    click(settings->sidebarRow(app::SettingsSection::tracking));
    auto* tracking = qobject_cast<app::TrackingSettingsSection*>(&settings->sectionView());
    ASSERT_NE(tracking, nullptr);
    ASSERT_TRUE(eventually([&] { return tracking->didLoad(); }));
    tracking->websiteField().setText(QStringLiteral("news.example.com"));
    tracking->addWebsite();
    tracking->addApp(QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"));
    expectNamed("tracking with the user's own entries");

    click(settings->sidebarRow(app::SettingsSection::privacy));
    auto* privacy = qobject_cast<app::PrivacySettingsSection*>(&settings->sectionView());
    ASSERT_NE(privacy, nullptr);
    privacy->wipeRow().button().click();
    ASSERT_NE(settings->confirmationDialog(), nullptr);
    ASSERT_TRUE(eventually([&] { return settings->confirmationDialog()->graphicsEffect() == nullptr; }));
    expectNamed("wipe confirmation");
    settings->confirmationDialog()->cancelButton().click();
    ASSERT_TRUE(dialogsGone(*settings));

    click(settings->sidebarRow(app::SettingsSection::legal));
    auto* legal = qobject_cast<app::LegalSettingsSection*>(&settings->sectionView());
    ASSERT_NE(legal, nullptr);
    legal->documentRow(app::LegalDocument::privacyPolicy).button().click();
    ASSERT_TRUE(eventually([&] { return legal->sheet() != nullptr && legal->sheet()->isVisible(); }));
    expectNamed("a legal document");
}

} // namespace
} // namespace kelvor::testing
