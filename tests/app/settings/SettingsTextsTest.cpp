#include "SettingsFakes.h"
#include "platform/LoginItem.h"
#include "settings/SettingsConfirmation.h"
#include "settings/sections/AboutSettingsSection.h"
#include "settings/tracking/AppCatalog.h"
#include "support/TempDirectory.h"

#include <QFile>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

struct ConfirmationCase {
    PendingConfirm pending;
    const char* title;
    const char* messageStart;
    const char* confirmTitle;
};

TEST(SettingsTexts, EachPendingActionHasItsConfirmation) {
    const std::vector<ConfirmationCase> cases = {
        {WipeLocalData{false}, "Wipe local data?",
         "This erases all Kelvor data on this computer: your memory", "Wipe data"},
        {WipeLocalData{true}, "Wipe local data and AI models?",
         "This erases all Kelvor data on this computer (your memory, meetings, and notes) and removes",
         "Wipe all"},
        {DeleteRecentMemory{MemoryDeletionWindow::pastDay}, "Delete the past 24 hours?",
         "This permanently erases every event and entity Kelvor saved to this computer in the past 24 hours, "
         "measured by when they were stored",
         "Delete"},
        {DeleteRecentMemory{MemoryDeletionWindow::pastWeek}, "Delete the past 7 days?",
         "This permanently erases every event and entity Kelvor saved to this computer in the past 7 days,",
         "Delete"},
        {DeleteAccount{}, "Delete your account?",
         "This permanently deletes your Kelvor account on the server and erases everything on this computer",
         "Delete account"},
    };
    for (const ConfirmationCase& c : cases) {
        const SettingsConfirmation shown = confirmation(c.pending);
        EXPECT_EQ(shown.title, QString::fromUtf8(c.title));
        EXPECT_TRUE(shown.message.startsWith(QString::fromUtf8(c.messageStart)))
            << shown.message.toStdString();
        EXPECT_FALSE(shown.message.contains(QStringLiteral("Mac")));
        EXPECT_EQ(shown.confirmTitle, QString::fromUtf8(c.confirmTitle));
    }
    EXPECT_TRUE(confirmation(WipeLocalData{false})
                    .message.endsWith(QStringLiteral("Kelvor will restart when it's done.")));
}

TEST(SettingsTexts, RecentDeletionNoticesCountInSingularAndPlural) {
    struct Case {
        MemoryDeletionWindow window;
        MemoryRepository::RecentMemoryDeletion deleted;
        const char* notice;
    };
    const std::vector<Case> cases = {
        {MemoryDeletionWindow::pastDay, {1, 1}, "Deleted 1 event and 1 entity from the past 24 hours."},
        {MemoryDeletionWindow::pastDay, {0, 0}, "Deleted 0 events and 0 entities from the past 24 hours."},
        {MemoryDeletionWindow::pastWeek, {0, 0}, "Deleted 0 events and 0 entities from the past 7 days."},
        {MemoryDeletionWindow::pastWeek, {12, 1}, "Deleted 12 events and 1 entity from the past 7 days."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recentDeletionNotice(c.window, c.deleted), QString::fromUtf8(c.notice));
    }
    EXPECT_EQ(recentDeletionFailureNotice(std::make_exception_ptr(BackendCoordinatorError())),
              QStringLiteral("Couldn't delete recent memory: Kelvor backend is still starting up."));
}

TEST(SettingsTexts, VersionLineFromShortVersionAndBuild) {
    struct Case {
        std::optional<QString> shortVersion;
        std::optional<QString> build;
        const char* line;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("1.4"), QStringLiteral("212"), "Version 1.4 (212)"},
        {QStringLiteral("1.4"), QStringLiteral("1.4"), "Version 1.4"},
        {std::nullopt, QStringLiteral("212"), "Version 0.0 (212)"},
        {std::nullopt, std::nullopt, "Version 0.0"},
        {QStringLiteral("0.1.0"), std::nullopt, "Version 0.1.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AboutSettingsSection::versionText(c.shortVersion, c.build), QString::fromUtf8(c.line));
    }
    // This build's line names the project's version.
    EXPECT_TRUE(AboutSettingsSection::versionText().startsWith(QStringLiteral("Version 0.")));
}

DesktopEntry shownEntry(const char* name) {
    DesktopEntry entry;
    entry.type = QStringLiteral("Application");
    entry.name = QString::fromUtf8(name);
    return entry;
}

TEST(AppCatalogRules, RunningAppsAreShownEntriesOncePerIdSortedWithoutCase) {
    std::map<QString, DesktopEntry> entries = {
        {QStringLiteral("org.gnome.TextEditor"), shownEntry("text Editor")},
        {QStringLiteral("firefox-esr"), shownEntry("Firefox ESR")},
        {QStringLiteral("kelvor"), shownEntry("Kelvor")},
        {QStringLiteral("org.keepassxc.KeePassXC"), shownEntry("KeePassXC")},
        {QStringLiteral("bash"), {}},
        {QStringLiteral("gsd-helper"), shownEntry("Hidden helper")},
        {QStringLiteral("nameless"), shownEntry("")},
    };
    entries[QStringLiteral("gsd-helper")].noDisplay = true;
    const auto lookup = [&](const QString& id) -> std::optional<DesktopEntry> {
        const auto found = entries.find(id);
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    };
    const std::vector<QString> running = {
        QStringLiteral("firefox-esr"), QStringLiteral("kelvor"),   QStringLiteral("org.gnome.TextEditor"),
        QStringLiteral("firefox-esr"), QStringLiteral("bash"),     QStringLiteral("gsd-helper"),
        QStringLiteral("no-entry"),    QStringLiteral("nameless"), QStringLiteral("org.keepassxc.KeePassXC")};
    const std::vector<AppCatalog::PickableApp> apps =
        AppCatalog::pickable(running, lookup, QStringLiteral("kelvor"));
    const std::vector<AppCatalog::PickableApp> expected = {
        {QStringLiteral("firefox-esr"), QStringLiteral("Firefox ESR")},
        {QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC")},
        {QStringLiteral("nameless"), QStringLiteral("nameless")},
        {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("text Editor")},
    };
    EXPECT_EQ(apps, expected);

    // Ids already excluded are left out whatever their case.
    const auto offered =
        AppCatalog::offered(apps, {QStringLiteral("org.keepassxc.keepassxc"), QStringLiteral("firefox-esr")});
    ASSERT_EQ(offered.size(), 2U);
    EXPECT_EQ(offered[0].bundleID, QStringLiteral("nameless"));
    EXPECT_EQ(offered[1].bundleID, QStringLiteral("org.gnome.TextEditor"));
}

TEST(AppCatalogRules, AChosenDesktopFileIsReadAsDataNeverRun) {
    kelvor::testing::TempDirectory files;
    const auto write = [&](const char* name, const char* text) {
        std::ofstream(files.path() / name) << text;
        return QString::fromStdString((files.path() / name).string());
    };
    const QString editor = write("org.example.Editor.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Example\\sEditor\nName[de]=Editor\n"
                                 "Exec=touch /tmp/never-run\nIcon=accessories-text-editor\n");
    const auto app = AppCatalog::appFromDesktopFile(editor);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->bundleID, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(app->name, QStringLiteral("Example Editor"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/never-run")));

    EXPECT_EQ(AppCatalog::appFromDesktopFile(write("link.desktop", "[Desktop Entry]\nType=Link\nName=L\n")),
              std::nullopt);
    EXPECT_EQ(AppCatalog::appFromDesktopFile(write("notes.txt", "[Desktop Entry]\nType=Application\n")),
              std::nullopt);
    const auto unnamed =
        AppCatalog::appFromDesktopFile(write("tool.desktop", "[Desktop Entry]\nType=Application\n"));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->name, QStringLiteral("tool"));
}

TEST(LoginItemFile, WrittenRemovedAndRefused) {
    kelvor::testing::TempDirectory files;
    const auto entry = files.path() / "config" / "autostart" / "kelvor.desktop";
    const LoginItem item(entry, QStringLiteral("/opt/My \"Apps\" $HOME/kelvor"));

    item.registerItem();
    QFile written(QString::fromStdString(entry.string()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/My \\\\\"Apps\\\\\" \\\\$HOME/kelvor\"\n")))
        << text.toStdString();
    // Written again in place (atomically), still one file.
    item.registerItem();
    EXPECT_TRUE(std::filesystem::exists(entry));

    item.unregisterItem();
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Already gone is no failure.
    EXPECT_NO_THROW(item.unregisterItem());

    // A file where the folder should be refuses both ways.
    std::ofstream(files.path() / "blocked") << "x";
    const LoginItem refused(files.path() / "blocked" / "autostart" / "kelvor.desktop",
                            QStringLiteral("/bin/kelvor"));
    EXPECT_THROW(refused.registerItem(), LoginItemError);
    EXPECT_THROW(refused.unregisterItem(), LoginItemError);
}

} // namespace
} // namespace kelvor::app
