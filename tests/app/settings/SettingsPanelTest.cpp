#include "SettingsFixture.h"
#include "account/legal/LegalDocumentView.h"
#include "design/PlainTextEditor.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "settings/sections/AboutSettingsSection.h"
#include "settings/sections/AccountSettingsSection.h"
#include "settings/sections/GeneralSettingsSection.h"
#include "settings/sections/LegalSettingsSection.h"
#include "settings/sections/PrivacySettingsSection.h"
#include "settings/sections/ProfileSettingsSection.h"
#include "settings/sections/TrackingSettingsSection.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <filesystem>
#include <fstream>

namespace kelvor::app::testing {
namespace {

using SettingsPanel = SettingsFixture;

TEST_F(SettingsPanel, OpensOnGeneralAndClicksThroughEverySection) {
    preferences.setString(Preferences::legalAcceptedVersionKey, "2026-07-18");
    backend.profile = "Ada Lovelace, analyst.\nWorks on the Analytical Engine notes.";
    backend.stored.websites = {{"example.org"}};
    backend.stored.apps = {{"org.gnome.texteditor", "Text Editor"}};
    open();
    EXPECT_EQ(panel->selectedSection(), SettingsSection::general);
    EXPECT_TRUE(panel->sidebarRow(SettingsSection::general).isSelected());
    EXPECT_EQ(panel->confirmationDialog(), nullptr);
    EXPECT_FALSE(panel->recentDeletionNotice().has_value());

    const std::vector<std::pair<SettingsSection, QString>> sections = {
        {SettingsSection::general, QStringLiteral("general")},
        {SettingsSection::profile, QStringLiteral("profile")},
        {SettingsSection::account, QStringLiteral("account")},
        {SettingsSection::privacy, QStringLiteral("privacy")},
        {SettingsSection::tracking, QStringLiteral("tracking")},
        {SettingsSection::legal, QStringLiteral("legal")},
        {SettingsSection::about, QStringLiteral("about")},
    };
    for (const auto& [which, name] : sections) {
        select(which);
        EXPECT_EQ(panel->selectedSection(), which);
        EXPECT_EQ(panel->sectionTitle().text(), title(which));
        for (const SettingsSection other : allSettingsSections) {
            EXPECT_EQ(panel->sidebarRow(other).isSelected(), other == which);
        }
        if (which == SettingsSection::profile) {
            ASSERT_TRUE(waitUntil([&] { return section<ProfileSettingsSection>().editor() != nullptr; }));
        }
        if (which == SettingsSection::tracking) {
            ASSERT_TRUE(waitUntil([&] { return section<TrackingSettingsSection>().didLoad(); }));
        }
        screenshot(QStringLiteral("settings-") + name);
    }
    EXPECT_TRUE(showsText(panel->sectionView(), AboutSettingsSection::versionText()));
    EXPECT_EQ(section<AboutSettingsSection>().websiteRow().addressLabel().text(),
              QStringLiteral("kelvor.app"));

    // "Done" and Escape both close.
    click(panel->doneButton());
    EXPECT_EQ(closes, 1);
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
}

TEST_F(SettingsPanel, OpenAtLoginWritesTheEntryRemovesItAndShowsARefusal) {
    open();
    auto& general = section<GeneralSettingsSection>();
    SettingsSwitch& toggle = general.openAtLoginRow().toggle();
    const auto entry = files.path() / "autostart" / "kelvor.desktop";
    EXPECT_FALSE(toggle.isOn());

    click(toggle);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(preferences.boolValue(Preferences::launchAtLoginKey), true);
    EXPECT_EQ(general.errorNote(), nullptr);
    screenshot(QStringLiteral("settings-general-open-at-login"));

    click(toggle);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(preferences.boolValue(Preferences::launchAtLoginKey), false);

    // The folder can't be made: the switch stays off and says why.
    std::ofstream(files.path() / "autostart-blocked") << "x";
    std::filesystem::rename(files.path() / "autostart", files.path() / "gone");
    std::filesystem::rename(files.path() / "autostart-blocked", files.path() / "autostart");
    click(toggle);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_EQ(preferences.boolValue(Preferences::launchAtLoginKey), false);
    ASSERT_NE(general.errorNote(), nullptr);
    EXPECT_EQ(general.errorNote()->tone(), SettingsNote::Tone::warning);
    EXPECT_TRUE(
        general.errorNote()->label().text().startsWith(QStringLiteral("Couldn't enable open-at-login: ")));
    screenshot(QStringLiteral("settings-general-refused"));
}

TEST_F(SettingsPanel, ProfileIsEditedSavedAndReverted) {
    backend.profile = "Ada";
    open();
    select(SettingsSection::profile);
    auto& profile = section<ProfileSettingsSection>();
    ASSERT_TRUE(waitUntil([&] { return profile.loadState() == ProfileSettingsSection::LoadState::loaded; }));
    PlainTextEditor& editor = *profile.editor();
    EXPECT_EQ(editor.text(), QStringLiteral("Ada"));
    EXPECT_FALSE(profile.saveButton()->isEnabled());
    EXPECT_FALSE(profile.revertButton()->isEnabled());
    EXPECT_EQ(profile.statusLabel()->text(), QString());

    editor.setFocus();
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, QStringLiteral(", analyst"));
    EXPECT_EQ(profile.draft(), QStringLiteral("Ada, analyst"));
    EXPECT_EQ(profile.statusLabel()->text(), QStringLiteral("Unsaved changes"));
    EXPECT_TRUE(profile.saveButton()->isEnabled());
    EXPECT_TRUE(profile.revertButton()->isEnabled());

    backend.holdSaves = true;
    click(*profile.saveButton());
    EXPECT_TRUE(profile.isSaving());
    EXPECT_TRUE(profile.saveSpinner()->isVisible());
    EXPECT_FALSE(profile.saveButton()->isEnabled());
    EXPECT_FALSE(profile.revertButton()->isEnabled());
    screenshot(QStringLiteral("settings-profile-saving"));
    backend.releaseSaves();
    ASSERT_TRUE(waitUntil([&] { return !profile.isSaving(); }));
    EXPECT_EQ(backend.saves, std::vector<std::string>{"Ada, analyst"});
    EXPECT_EQ(profile.statusLabel()->text(), QStringLiteral("Saved"));
    EXPECT_FALSE(profile.saveButton()->isEnabled());
    screenshot(QStringLiteral("settings-profile-saved"));

    // The next keystroke replaces "Saved"; Revert brings the saved text back.
    QTest::keyClicks(&editor, QStringLiteral("!"));
    EXPECT_EQ(profile.statusLabel()->text(), QStringLiteral("Unsaved changes"));
    click(*profile.revertButton());
    EXPECT_EQ(editor.text(), QStringLiteral("Ada, analyst"));
    EXPECT_EQ(profile.statusLabel()->text(), QString());

    // A failing save keeps the draft and says why; an edit clears it.
    backend.holdSaves = false;
    backend.saveFailure = "the disk is full";
    editor.selectAll();
    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_TRUE(profile.placeholder()->isVisible());
    click(*profile.saveButton());
    ASSERT_TRUE(waitUntil([&] { return profile.saveError().has_value(); }));
    EXPECT_EQ(profile.statusLabel()->text(), QStringLiteral("Couldn't save your profile: the disk is full"));
    EXPECT_EQ(profile.draft(), QString());
    QTest::keyClicks(&editor, QStringLiteral("A"));
    EXPECT_FALSE(profile.saveError().has_value());
}

TEST_F(SettingsPanel, ProfileStatesEmptyAndFailed) {
    backend.loadFailure = "notReady";
    open();
    select(SettingsSection::profile);
    auto& profile = section<ProfileSettingsSection>();
    ASSERT_TRUE(waitUntil([&] { return profile.loadState() == ProfileSettingsSection::LoadState::failed; }));
    EXPECT_EQ(profile.failureMessage(),
              QStringLiteral("Couldn't load your profile: Kelvor backend is still starting up."));
    screenshot(QStringLiteral("settings-profile-failed"));

    backend.loadFailure.reset();
    click(*profile.tryAgainButton());
    ASSERT_TRUE(waitUntil([&] { return profile.loadState() == ProfileSettingsSection::LoadState::loaded; }));
    EXPECT_EQ(backend.loads, 2);
    // An empty profile shows the placeholder, nothing to save or revert.
    EXPECT_TRUE(profile.placeholder()->isVisible());
    EXPECT_FALSE(profile.saveButton()->isEnabled());
    EXPECT_FALSE(profile.revertButton()->isEnabled());
    EXPECT_EQ(profile.statusText(), QString());
}

TEST_F(SettingsPanel, AccountShowsTheAddressSignsOutAndAsksBeforeDeleting) {
    open();
    select(SettingsSection::account);
    auto& account = section<AccountSettingsSection>();
    EXPECT_EQ(account.emailRow().valueLabel().text(), QStringLiteral("ada@example.com"));
    click(account.signOutRow().button());
    EXPECT_EQ(this->account.signOuts, 1);

    click(account.deleteRow().button());
    ASSERT_NE(settledDialog(), nullptr);
    EXPECT_EQ(panel->confirmationDialog()->title(), QStringLiteral("Delete your account?"));
    screenshot(QStringLiteral("settings-account-delete"));
    click(panel->confirmationDialog()->confirmButton());
    EXPECT_EQ(panel->confirmationDialog(), nullptr);
    ASSERT_EQ(this->account.deletions.size(), 1U);
    // While the service works, the section says so and "Delete" waits.
    ASSERT_NE(account.deletionNote(), nullptr);
    EXPECT_EQ(account.deletionNote()->label().text(), QStringLiteral("Deleting your account…"));
    EXPECT_EQ(account.deletionNote()->tone(), SettingsNote::Tone::info);
    EXPECT_FALSE(account.deleteRow().button().isEnabled());
    // The service does not answer in time: nothing else happens, and the
    // section shows why where the deletion was asked for.
    const QString reason =
        QStringLiteral("Couldn't reach the account service: Timeout was reached after 60000 milliseconds");
    this->account.answerDeletion(false, reason);
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(wipes.empty());
    ASSERT_NE(account.deletionNote(), nullptr);
    EXPECT_EQ(account.deletionNote()->label().text(), reason);
    EXPECT_EQ(account.deletionNote()->tone(), SettingsNote::Tone::warning);
    EXPECT_TRUE(account.deleteRow().button().isEnabled());
    awaitDialogsGone();
    screenshot(QStringLiteral("settings-account-delete-failed"));
    // The notice stays with the panel, not with the section.
    select(SettingsSection::general);
    select(SettingsSection::account);
    ASSERT_NE(section<AccountSettingsSection>().deletionNote(), nullptr);
    EXPECT_EQ(section<AccountSettingsSection>().deletionNote()->label().text(), reason);
    // Accepted, the wipe follows with the models.
    click(section<AccountSettingsSection>().deleteRow().button());
    click(panel->confirmationDialog()->confirmButton());
    this->account.answerDeletion(true);
    EXPECT_EQ(wipes, std::vector<bool>{true});
    EXPECT_EQ(terminations, 1);

    this->account.address.reset();
    select(SettingsSection::general);
    select(SettingsSection::account);
    EXPECT_EQ(section<AccountSettingsSection>().emailRow().valueLabel().text(),
              QStringLiteral("Not available"));
}

TEST_F(SettingsPanel, BothWipeRowsAskFirstAndOnlyTheirConfirmWipesWithTheirModelsFlag) {
    struct Row {
        SettingsActionRow& (PrivacySettingsSection::*row)() const;
        QString title;
        QString confirm;
        bool includeModels;
        QString screenshot;
    };
    const Row rows[] = {
        {&PrivacySettingsSection::wipeRow, QStringLiteral("Wipe local data?"), QStringLiteral("Wipe data"),
         false, QStringLiteral("settings-privacy-wipe")},
        {&PrivacySettingsSection::wipeAllRow, QStringLiteral("Wipe local data and AI models?"),
         QStringLiteral("Wipe all"), true, QStringLiteral("settings-privacy-wipe-all")},
    };
    open();
    select(SettingsSection::privacy);
    std::vector<bool> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.confirm.toStdString());
        auto& privacy = section<PrivacySettingsSection>();
        SettingsActionRow& wipeRow = (privacy.*row.row)();
        reveal(wipeRow);
        click(wipeRow.button());
        KelvorConfirmDialog* dialog = settledDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), row.title);
        EXPECT_EQ(dialog->confirmButton().text(), row.confirm);
        screenshot(row.screenshot);
        // Cancel wipes nothing.
        click(dialog->cancelButton());
        EXPECT_EQ(panel->confirmationDialog(), nullptr);
        EXPECT_EQ(wipes, expected);
        EXPECT_EQ(terminations, static_cast<int>(expected.size()));
        awaitDialogsGone();

        click(wipeRow.button());
        ASSERT_NE(panel->confirmationDialog(), nullptr);
        click(panel->confirmationDialog()->confirmButton());
        expected.push_back(row.includeModels);
        EXPECT_EQ(wipes, expected);
        EXPECT_EQ(terminations, static_cast<int>(expected.size()));
        EXPECT_EQ(panel->confirmationDialog(), nullptr);
        awaitDialogsGone();
    }
}

TEST_F(SettingsPanel, DeletingThePastDayIsConfirmedAndReported) {
    open();
    select(SettingsSection::privacy);
    auto& privacy = section<PrivacySettingsSection>();
    EXPECT_EQ(privacy.noticeNote(), nullptr);

    click(privacy.deletePastDayRow().button());
    ASSERT_NE(settledDialog(), nullptr);
    EXPECT_EQ(panel->confirmationDialog()->title(), QStringLiteral("Delete the past 24 hours?"));
    EXPECT_EQ(panel->confirmationDialog()->confirmButton().text(), QStringLiteral("Delete"));
    screenshot(QStringLiteral("settings-privacy-confirm"));
    // Escape cancels the dialog, not the panel.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : panel,
                    Qt::Key_Escape);
    EXPECT_EQ(panel->confirmationDialog(), nullptr);
    EXPECT_FALSE(panel->pendingConfirm().has_value());
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(backend.deletions.empty());

    click(privacy.deletePastDayRow().button());
    ASSERT_NE(panel->confirmationDialog(), nullptr);
    click(panel->confirmationDialog()->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return privacy.noticeNote() != nullptr; }));
    EXPECT_EQ(backend.deletions, std::vector<MemoryDeletionWindow>{MemoryDeletionWindow::pastDay});
    EXPECT_EQ(privacy.noticeNote()->label().text(),
              QStringLiteral("Deleted 1 event and 1 entity from the past 24 hours."));
    EXPECT_EQ(privacy.noticeNote()->tone(), SettingsNote::Tone::info);
    awaitDialogsGone();
    screenshot(QStringLiteral("settings-privacy-notice"));

    // Before the backend runs, the week's deletion says so; the notice stays with the panel.
    backend.deletionNotReady = true;
    click(privacy.deletePastWeekRow().button());
    QTest::keyClick(panel->confirmationDialog(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return panel->recentDeletionNotice() ==
               QStringLiteral("Couldn't delete recent memory: Kelvor backend is still starting up.");
    }));
    select(SettingsSection::general);
    select(SettingsSection::privacy);
    ASSERT_NE(section<PrivacySettingsSection>().noticeNote(), nullptr);
}

TEST_F(SettingsPanel, PrivacyFollowsTheSwitchAndTheStatus) {
    open();
    select(SettingsSection::privacy);
    auto& privacy = section<PrivacySettingsSection>();
    EXPECT_TRUE(privacy.collectRow().toggle().isOn());
    EXPECT_EQ(privacy.statusRow(), nullptr);

    click(privacy.collectRow().toggle());
    EXPECT_FALSE(backend.enabled);
    EXPECT_FALSE(privacy.collectRow().toggle().isOn());
    EXPECT_EQ(privacy.statusRow(), nullptr);

    backend.setStatus({ContextCollectionStatus::Case::needsAccessibility, {}});
    ASSERT_NE(privacy.statusRow(), nullptr);
    EXPECT_EQ(privacy.statusRow()->label().text(), QStringLiteral("Accessibility access needed"));
    click(privacy.statusRow()->button());
    EXPECT_EQ(backend.accessibilityRequests, 1);
    screenshot(QStringLiteral("settings-privacy-accessibility"));

    backend.setStatus({ContextCollectionStatus::Case::failed, "Kelvor couldn't read its capture settings."});
    ASSERT_NE(privacy.statusRow(), nullptr);
    ASSERT_NE(privacy.statusRow()->captionLabel(), nullptr);
    EXPECT_EQ(
        privacy.statusRow()->captionLabel()->text(),
        QStringLiteral("Kelvor couldn't read its capture settings. Nothing is being recorded until this is "
                       "resolved."));
    click(privacy.statusRow()->button());
    EXPECT_EQ(backend.retries, 1);

    backend.setStatus({ContextCollectionStatus::Case::collecting, {}});
    EXPECT_EQ(privacy.statusRow(), nullptr);
}

TEST_F(SettingsPanel, TrackingAddsNormalisesRejectsAndRemovesWebsites) {
    open();
    select(SettingsSection::tracking);
    auto& tracking = section<TrackingSettingsSection>();
    ASSERT_TRUE(waitUntil([&] { return tracking.didLoad(); }));
    QLineEdit& field = tracking.websiteField();
    EXPECT_EQ(field.placeholderText(), QStringLiteral("example.com"));
    EXPECT_FALSE(tracking.addWebsiteButton().isEnabled());

    struct Attempt {
        const char* typed;
        std::optional<const char*> error;
        std::vector<std::string> listed;
        const char* fieldAfter;
    };
    const std::vector<Attempt> attempts = {
        {"https://WWW.Example.com:8080/x", std::nullopt, {"example.com"}, ""},
        {" www.EXAMPLE.com/path ",
         "example.com is already on the list.",
         {"example.com"},
         " www.EXAMPLE.com/path "},
        {"localhost", "Enter a website like example.com.", {"example.com"}, "localhost"},
        {"   ", "Enter a website like example.com.", {"example.com"}, "   "},
        {"user@bank.example.org", std::nullopt, {"example.com", "bank.example.org"}, ""},
    };
    for (const Attempt& attempt : attempts) {
        field.clear();
        field.setFocus();
        QTest::keyClicks(&field, QString::fromUtf8(attempt.typed));
        QTest::keyClick(&field, Qt::Key_Return);
        ASSERT_TRUE(
            waitUntil([&] { return tracking.exclusions().websites.size() == attempt.listed.size(); }));
        std::vector<std::string> listed;
        for (const ExcludedWebsite& website : tracking.exclusions().websites) {
            listed.push_back(website.domain);
        }
        EXPECT_EQ(listed, attempt.listed) << attempt.typed;
        EXPECT_EQ(tracking.websiteError(),
                  attempt.error ? std::optional(QString::fromUtf8(*attempt.error)) : std::nullopt)
            << attempt.typed;
        EXPECT_EQ(field.text(), QString::fromUtf8(attempt.fieldAfter));
        if (attempt.error) {
            EXPECT_TRUE(tracking.websiteErrorLabel().isVisible());
            EXPECT_EQ(tracking.websiteErrorLabel().text(), QString::fromUtf8(*attempt.error));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return backend.stored.websites.size() == 2; }));
    EXPECT_TRUE(showsText(tracking.userWebsiteRows(), QStringLiteral("example.com")));
    reveal(tracking.websiteField());
    screenshot(QStringLiteral("settings-tracking-websites"));

    // Remove "example.com" with its button.
    const QList<RemoveButton*> removes = tracking.userWebsiteRows().findChildren<RemoveButton*>();
    ASSERT_EQ(removes.size(), 2);
    EXPECT_EQ(removes.front()->toolTip(), QStringLiteral("Remove"));
    click(*removes.front());
    ASSERT_TRUE(waitUntil([&] { return backend.stored.websites.size() == 1; }));
    EXPECT_EQ(backend.stored.websites.front().domain, "bank.example.org");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(showsText(tracking.userWebsiteRows(), QStringLiteral("example.com")));
}

TEST_F(SettingsPanel, TrackingShowsAnUnreadableListAndChangesNothingUntilItLoads) {
    backend.stored = TrackingExclusions::make({}, {{"example.org"}});
    backend.loadExclusionsFailure = "exclusions.json is not valid JSON";
    open();
    select(SettingsSection::tracking);
    auto& tracking = section<TrackingSettingsSection>();
    ASSERT_TRUE(waitUntil([&] { return tracking.loadErrorNote() != nullptr; }));
    EXPECT_EQ(tracking.loadErrorNote()->label().text(),
              QStringLiteral("Couldn't read your exclusions: exclusions.json is not valid JSON"));
    EXPECT_FALSE(tracking.didLoad());
    EXPECT_FALSE(tracking.websiteField().isEnabled());
    EXPECT_FALSE(tracking.addAppButton().isEnabled());
    tracking.websiteField().setText(QStringLiteral("news.example.com"));
    EXPECT_FALSE(tracking.addWebsiteButton().isEnabled());
    tracking.addWebsite();
    EXPECT_EQ(backend.updates, 0);
    reveal(*tracking.loadErrorNote());
    screenshot(QStringLiteral("settings-tracking-unreadable"));

    // Once the backend answers again, the stored list appears and can be edited.
    backend.loadExclusionsFailure.reset();
    backend.setStatus({ContextCollectionStatus::Case::collecting, {}});
    ASSERT_TRUE(waitUntil([&] { return tracking.didLoad(); }));
    EXPECT_EQ(tracking.loadErrorNote(), nullptr);
    EXPECT_TRUE(showsText(tracking.userWebsiteRows(), QStringLiteral("example.org")));
    EXPECT_TRUE(tracking.addWebsiteButton().isEnabled());
    click(tracking.addWebsiteButton());
    ASSERT_TRUE(waitUntil([&] { return backend.updates == 1; }));
    EXPECT_EQ(backend.stored, TrackingExclusions::make({}, {{"example.org"}, {"news.example.com"}}));
}

TEST_F(SettingsPanel, TrackingOffersRunningAppsNotYetExcluded) {
    runningIDs = {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("KeePassXC"),
                  QStringLiteral("kelvor"), QStringLiteral("firefox-esr"), QStringLiteral("firefox-esr")};
    DesktopEntry entry;
    entry.type = QStringLiteral("Application");
    for (const auto& [id, name] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")},
             {QStringLiteral("KeePassXC"), QStringLiteral("KeePassXC")},
             {QStringLiteral("kelvor"), QStringLiteral("Kelvor")},
             {QStringLiteral("firefox-esr"), QStringLiteral("Firefox ESR")}}) {
        entry.name = name;
        entries[id] = entry;
    }
    backend.stored.apps = {{"org.gnome.texteditor", "Text Editor"}};
    open();
    select(SettingsSection::tracking);
    auto& tracking = section<TrackingSettingsSection>();
    ASSERT_TRUE(waitUntil([&] { return tracking.didLoad(); }));
    // The built-in rows name the Linux password managers that capture blocks.
    for (const char* builtIn : {"Passwords and Keys", "1Password", "KeePassXC", "Bitwarden"}) {
        EXPECT_TRUE(showsText(tracking, QString::fromUtf8(builtIn))) << builtIn;
    }
    for (const char* macOnly : {"Keychain Access", "LastPass"}) {
        EXPECT_FALSE(showsText(tracking, QString::fromUtf8(macOnly))) << macOnly;
    }
    // The password manager (any case), Kelvor and the excluded editor are left out.
    const auto offered = tracking.offeredApps();
    ASSERT_EQ(offered.size(), 1U);
    EXPECT_EQ(offered.front().bundleID, QStringLiteral("firefox-esr"));

    emit tracking.addAppMenu().aboutToShow();
    const QList<QAction*> actions = tracking.addAppMenu().actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Firefox ESR"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Choose from Applications\u2026"));
    actions[0]->trigger();
    ASSERT_TRUE(waitUntil([&] { return backend.stored.apps.size() == 2; }));
    EXPECT_EQ(backend.stored.apps.back(), (ExcludedApp{"firefox-esr", "Firefox ESR"}));

    emit tracking.addAppMenu().aboutToShow();
    ASSERT_FALSE(tracking.addAppMenu().actions().isEmpty());
    EXPECT_EQ(tracking.addAppMenu().actions().front()->text(), QStringLiteral("No other apps are running"));
    EXPECT_FALSE(tracking.addAppMenu().actions().front()->isEnabled());

    // Chosen from disk while already listed: one entry after the save.
    std::ofstream(files.path() / "firefox-esr.desktop")
        << "[Desktop Entry]\nType=Application\nName=Firefox\n";
    chosenFile = QString::fromStdString((files.path() / "firefox-esr.desktop").string());
    tracking.addAppMenu().actions().back()->trigger();
    ASSERT_TRUE(waitUntil([&] { return backend.updates == 2; }));
    ASSERT_TRUE(waitUntil([&] { return tracking.exclusions().apps.size() == 2; }));
    reveal(tracking.addAppButton());
    screenshot(QStringLiteral("settings-tracking-apps"));

    // Removing saves at once; without a backend the change stays with an error.
    backend.capture = false;
    tracking.removeApp("firefox-esr");
    ASSERT_TRUE(waitUntil([&] { return tracking.saveErrorNote() != nullptr; }));
    EXPECT_EQ(tracking.saveError(),
              QStringLiteral("Couldn't save your changes: Kelvor backend is still starting up."));
    EXPECT_EQ(tracking.exclusions().apps.size(), 1U);
}

TEST_F(SettingsPanel, LegalOpensEachDocumentAndShowsTheAcceptedVersion) {
    open();
    select(SettingsSection::legal);
    EXPECT_EQ(section<LegalSettingsSection>().statusGroup(), nullptr);

    preferences.setString(Preferences::legalAcceptedVersionKey, "2026-07-18");
    select(SettingsSection::about);
    select(SettingsSection::legal);
    auto& legal = section<LegalSettingsSection>();
    ASSERT_NE(legal.statusGroup(), nullptr);
    EXPECT_TRUE(showsText(*legal.statusGroup(), QStringLiteral("2026-07-18")));

    click(legal.documentRow(LegalDocument::privacyPolicy).button());
    ASSERT_NE(legal.sheet(), nullptr);
    EXPECT_EQ(legal.sheet()->reader().document(), LegalDocument::privacyPolicy);
    EXPECT_EQ(legal.sheet()->reader().size(), QSize(640, 720));
    screenshot(QStringLiteral("settings-legal-reader"));
    // Escape closes the reader, not the panel.
    QTest::keyClick(&legal.sheet()->reader(), Qt::Key_Escape);
    EXPECT_EQ(legal.sheet(), nullptr);
    EXPECT_EQ(closes, 0);

    click(legal.documentRow(LegalDocument::aiDisclaimer).button());
    ASSERT_NE(legal.sheet(), nullptr);
    click(*legal.sheet()->reader().doneButton());
    EXPECT_FALSE(legal.viewing().has_value());

    // A click beside the reader closes it as well.
    click(legal.documentRow(LegalDocument::termsOfService).button());
    ASSERT_NE(legal.sheet(), nullptr);
    QTest::mouseClick(legal.sheet(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(legal.viewing().has_value());
    EXPECT_EQ(closes, 0);
}

} // namespace
} // namespace kelvor::app::testing
