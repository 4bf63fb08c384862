#pragma once

#include "SettingsFakes.h"
#include "settings/SettingsView.h"
#include "settings/components/SettingsComponents.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/TempDirectory.h"
#include "support/WidgetProbes.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app::testing {

// The settings panel over fakes, in a window of its own; the wipe only
// records what it was asked (it never touches the user's files) and the
// catalog lists what the test says runs.
class SettingsFixture : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    LocalDataWipe recordingWipe() {
        LocalDataWipe::Environment environment;
        environment.relaunch = [this](qint64, const QString&) {
            ++relaunches;
            return true;
        };
        environment.terminate = [this] { ++terminations; };
        environment.record = [this](const WipeRequest& request) {
            wipes.push_back(request.includeModels);
            return true;
        };
        return LocalDataWipe(std::move(environment));
    }

    AppCatalog catalog() {
        return AppCatalog(AppCatalog::Sources{
            .runningIDs = [this] { return runningIDs; },
            .entry = [this](const QString& id) -> std::optional<DesktopEntry> {
                const auto found = entries.find(id);
                return found == entries.end() ? std::nullopt : std::optional(found->second);
            },
            .selfID = QStringLiteral("kelvor"),
            .chooseFile = [this](QWidget*) { return chosenFile; },
        });
    }

    SettingsView& open(QSize size = {1000, 760}) {
        window = kelvor::testing::whitePage(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new SettingsView(
            {
                .auth = account,
                .backend = backend,
                .preferences = preferences,
                .loginItem = LoginItem(files.path() / "autostart" / "kelvor.desktop",
                                       QStringLiteral("/opt/Kelvor Apps/kelvor")),
                .wipe = recordingWipe(),
                .catalog = catalog(),
            },
            [this] { ++closes; }, window.get());
        layout->addWidget(panel);
        kelvor::testing::showActive(*window);
        return *panel;
    }

    template <class Section> Section& section() {
        auto* shown = qobject_cast<Section*>(&panel->sectionView());
        EXPECT_NE(shown, nullptr);
        return *shown;
    }

    void select(SettingsSection which) { click(panel->sidebarRow(which)); }

    static void click(QWidget& widget) {
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, widget.rect().center());
        QCoreApplication::processEvents();
    }

    // Runs the main loop until `ready` holds.
    template <class Ready> static bool waitUntil(Ready ready) { return kelvor::testing::eventually(ready); }

    void screenshot(const QString& name) { kelvor::testing::saveScreenshot(*window, name); }

    // The confirmation dialog once it has faded in (and any earlier one has gone).
    KelvorConfirmDialog* settledDialog() {
        KelvorConfirmDialog* dialog = panel->confirmationDialog();
        if (dialog != nullptr) {
            EXPECT_TRUE(waitUntil([&] { return dialog->graphicsEffect() == nullptr; }));
        }
        return dialog;
    }

    // Waits until no dialog is fading out over the panel.
    void awaitDialogsGone() {
        EXPECT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const auto dialogs = panel->findChildren<KelvorConfirmDialog*>();
            return dialogs.isEmpty() ||
                   (dialogs.size() == 1 && dialogs.front() == panel->confirmationDialog());
        }));
    }

    // Scrolls the detail pane so that `widget` shows.
    void reveal(QWidget& widget) {
        // Layout requests travel up one level per turn of the loop.
        for (int turn = 0; turn < 8; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        panel->detail().ensureWidgetVisible(&widget, 0, 40);
        QCoreApplication::processEvents();
    }

    kelvor::testing::TempDirectory files;
    Preferences preferences{files.path() / "config" / "Kelvor.ini"};
    FakeSettingsBackend backend;
    FakeSettingsAccount account;
    std::vector<QString> runningIDs;
    std::map<QString, DesktopEntry> entries;
    std::optional<QString> chosenFile;
    int relaunches = 0;
    int terminations = 0;
    // The models flag of each wipe asked for, in order.
    std::vector<bool> wipes;
    int closes = 0;
    std::unique_ptr<QWidget> window;
    SettingsView* panel = nullptr;
};

// The labels under `widget` whose text is `text`.
inline bool showsText(QWidget& widget, const QString& text) {
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&widget) && label->text() == text) {
            return true;
        }
    }
    return false;
}

} // namespace kelvor::app::testing
