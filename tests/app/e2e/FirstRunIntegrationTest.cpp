// The real `kelvor` program, from a new user's sign-in to a chat answer and on
// to its next start, driven through the display like a person would: the
// pointer and keys through xdotool, the controls found on the accessibility
// bus. Models come from a hub on 127.0.0.1 serving tiny generated models under
// the registry's names (one download breaks off first); the account is the
// project's stand-in; a stand-in `xdg-open` plays the browser. At the end the
// user deletes the account from the settings: the wipe runs once the backend
// has stopped, and the Kelvor it starts again opens at sign-in, where the user
// signs in again. Screenshots of every screen land in the build's
// screenshots/ as first-run-*.png.
#include "AccountStandIn.h"
#include "models/KelvorModelProvisioner.h"
#include "models/ModelSpec.h"
#include "models/speech/WhisperKitBackend.h"
#include "store/KeychainKey.h"
#include "store/Schema.h"
#include "support/AccessibleTree.h"
#include "support/Eventually.h"
#include "support/FakeHub.h"
#include "support/FileContents.h"
#include "support/Screenshots.h"
#include "support/TempDirectory.h"
#include "support/XdotoolDesk.h"
#include "support/models/TinyChatModel.h"
#include "toolkit/whisper/SyntheticWhisper.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>

namespace kelvor::testing {
namespace {

using standin::AccountStandIn;

constexpr const char* firstRunPublicKey = "first-run-public-key";
constexpr int firstRunStartMilliseconds = kelvor::testing::eventuallyMilliseconds;
constexpr int firstRunStepMilliseconds = kelvor::testing::eventuallyMilliseconds;
// An exit after a chat takes 10 s under asan on a loaded machine (the backend's
// shutdown and the sanitizer's final scan), and more beside other UI tests.
constexpr int exitMilliseconds = kelvor::testing::eventuallyMilliseconds;

// Every file under `folder`, by its path relative to it.
std::vector<std::pair<std::string, std::string>> repositoryFiles(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.emplace_back(std::filesystem::relative(entry.path(), folder).generic_string(),
                               fileContents(entry.path()));
        }
    }
    std::ranges::sort(files);
    return files;
}

// A model hub serving, for every model the first start provisions, a tiny
// generated model of the same kind under the registry's repository name.
class TinyModelHub {
public:
    TinyModelHub() {
        for (const std::string& hubID : KelvorModelProvisioner::requiredModels()) {
            const auto spec = ModelSpec::forHubID(hubID);
            if (!spec) {
                ADD_FAILURE() << "no registry row for " << hubID;
                continue;
            }
            serve(*spec);
        }
        serve(ModelSpec::defaultForRole("speech"));
    }

    [[nodiscard]] std::string endpoint() const { return hub_.endpoint(); }

    // The repositories whose file lists were asked for, and those served, in id order.
    [[nodiscard]] std::vector<std::string> listedRepositories() const { return hub_.listedRepositories(); }
    [[nodiscard]] std::vector<std::string> servedRepositories() const {
        std::vector<std::string> ids;
        for (const auto& [id, file] : served_) {
            if (std::ranges::find(ids, id) == ids.end()) {
                ids.push_back(id);
            }
        }
        std::ranges::sort(ids);
        return ids;
    }

    // How many times each served file was fetched, by "repository/file".
    [[nodiscard]] std::map<std::string, int> fetchCounts() const {
        std::map<std::string, int> counts;
        for (const auto& [id, file] : served_) {
            counts[id + "/" + file] = hub_.downloadCount(id, file);
        }
        return counts;
    }

    // The served files never fetched.
    [[nodiscard]] std::vector<std::string> filesNeverFetched() const {
        std::vector<std::string> missing;
        for (const auto& [file, count] : fetchCounts()) {
            if (count == 0) {
                missing.push_back(file);
            }
        }
        return missing;
    }

    // The model's weights cut off half way, as a dropped connection leaves them; or whole again.
    void cutWeights(const std::string& hubID) {
        hub_.failFile(hubID, "model.safetensors", FakeHub::Failure::cutConnection);
    }
    void mendWeights(const std::string& hubID) { hub_.mendFile(hubID, "model.safetensors"); }

private:
    void serve(const ModelSpec& spec) {
        const auto folder = written_.path() / spec.localName;
        if (spec.role == "embedding") {
            // The store keeps vectors of one width: the model must give exactly that many values.
            writeTinyEmbeddingModel(folder, static_cast<std::size_t>(Schema::embeddingDimension));
        } else if (spec.role == "vision") {
            writeTinyVisionModel(folder);
        } else if (spec.role == "speech") {
            toolkit::whisper::writeSyntheticWhisperFolder(folder, toolkit::whisper::tinyWhisperConfig(true),
                                                          5, 300, {"en"});
            // The conversions carry no vocabulary: it comes from the original repository.
            hub_.addRepository(WhisperKitBackend::vocabularyRepository,
                               {{"tokenizer.json", fileContents(folder / "tokenizer.json")}});
            served_.emplace_back(WhisperKitBackend::vocabularyRepository, "tokenizer.json");
            std::filesystem::remove(folder / "tokenizer.json");
        } else if (spec.format == "qwen3.5" && !spec.isMultimodal) {
            writeTinyHybridChatModel(folder);
        } else {
            ADD_FAILURE() << "no tiny model of the kind of " << spec.hubID;
            return;
        }
        const auto files = repositoryFiles(folder);
        for (const auto& file : files) {
            served_.emplace_back(spec.hubID, file.first);
        }
        hub_.addRepository(spec.hubID, files);
    }

    TempDirectory written_;
    FakeHub hub_;
    std::vector<std::pair<std::string, std::string>> served_;
};

// The browser and the desktop for the sign-in: fetches the page, follows its
// button to the kelvor: link, and opens that link with what the application's
// desktop entry names, as `xdg-open` would.
constexpr const char* firstRunBrowser = R"(#!/bin/bash
set -eu
page="$1"
origin=$(printf '%s' "$page" | sed -E 's#^(https?://[^/]+).*#\1#')
next=$(curl --noproxy '*' -fsS "$page" | grep -o 'href="/sign-in/continue[^"]*"' | head -n1 |
  sed -e 's/^href="//' -e 's/"$//' -e 's/&amp;/\&/g')
[ -n "$next" ] || { echo "xdg-open: no way on from $page" >&2; exit 1; }
link=$(curl --noproxy '*' -sS -o /dev/null -w '%{redirect_url}' "$origin$next")
case "$link" in kelvor://*) ;; *) echo "xdg-open: $origin$next does not lead to kelvor:" >&2; exit 1 ;; esac
entry="${XDG_DATA_HOME:-$HOME/.local/share}/applications/kelvor.desktop"
command=$(sed -n 's/^Exec=//p' "$entry")
eval "set -- $command"
arguments=()
for argument in "$@"; do
  [ "$argument" = "%u" ] && argument="$link"
  arguments+=("$argument")
done
exec "${arguments[@]}"
)";

// The application as a child process with folders of its own, which a later
// start finds again.
class KelvorUnderTest {
public:
    KelvorUnderTest(const AccountStandIn& account, const TinyModelHub& hub) {
        const auto root = folders_.path();
        for (const char* folder : {"home", "config", "data", "cache", "state", "bin"}) {
            std::filesystem::create_directories(root / folder);
        }
        const auto browser = root / "bin" / "xdg-open";
        std::ofstream(browser) << firstRunBrowser;
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);

        environment_ = QProcessEnvironment::systemEnvironment();
        const auto set = [&](const char* name, const std::filesystem::path& value) {
            environment_.insert(QString::fromLatin1(name), QString::fromStdString(value.string()));
        };
        set("HOME", root / "home");
        set("XDG_CONFIG_HOME", root / "config");
        set("XDG_DATA_HOME", root / "data");
        set("XDG_CACHE_HOME", root / "cache");
        set("XDG_STATE_HOME", root / "state");
        environment_.insert(QStringLiteral("PATH"), QString::fromStdString((root / "bin").string()) +
                                                        QLatin1Char(':') +
                                                        environment_.value(QStringLiteral("PATH")));
        environment_.insert(QStringLiteral("KELVOR_HUB_ENDPOINT"), QString::fromStdString(hub.endpoint()));
        environment_.insert(QStringLiteral("KELVOR_ACCOUNT_SERVICE_URL"),
                            QString::fromStdString(account.baseURL()));
        environment_.insert(QStringLiteral("KELVOR_SIGN_IN_URL"),
                            QString::fromStdString(account.signInPageURL()));
        environment_.insert(QStringLiteral("KELVOR_ACCOUNT_PUBLIC_KEY"),
                            QString::fromLatin1(firstRunPublicKey));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment_.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // Only what the test sets chooses the folders, models and feeds.
        for (const char* name :
             {"KELVOR_APP_DATA_DIR", "KELVOR_DB_PATH", "KELVOR_STT_MODEL_ID", "KELVOR_UPDATE_FEED_URL"}) {
            environment_.remove(QString::fromLatin1(name));
        }
        environment_.remove(QStringLiteral("QT_ACCESSIBILITY"));
        environment_.remove(QStringLiteral("NO_AT_BRIDGE"));
    }

    ~KelvorUnderTest() {
        stop();
        if (::testing::Test::HasFailure()) {
            std::cerr << "--- kelvor's error output (its log lines included) ---\n" << errorOutput();
        }
    }

    // Starts the program; the test fails when it does not start.
    void launch() {
        stop();
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(environment_);
        const auto root = folders_.path();
        process_->setStandardOutputFile(QString::fromStdString((root / "stdout.txt").string()),
                                        QIODevice::Append);
        process_->setStandardErrorFile(QString::fromStdString((root / "stderr.txt").string()),
                                       QIODevice::Append);
        process_->start(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../app/kelvor")), {});
        EXPECT_TRUE(process_->waitForStarted(10000)) << process_->errorString().toStdString();
    }

    // Quits it as the desktop asks on log-out; the test fails unless it ends cleanly.
    void quit() {
        process_->terminate();
        ASSERT_TRUE(process_->waitForFinished(exitMilliseconds));
        EXPECT_EQ(process_->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_->exitCode(), 0);
    }

    // Waits for it to end by itself; the test fails unless it ends cleanly.
    void awaitExit() {
        ASSERT_TRUE(process_->waitForFinished(exitMilliseconds));
        EXPECT_EQ(process_->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_->exitCode(), 0);
    }

    [[nodiscard]] pid_t processID() const { return static_cast<pid_t>(process_->processId()); }
    [[nodiscard]] std::filesystem::path folder(const char* name) const { return folders_.path() / name; }
    [[nodiscard]] std::filesystem::path logFile() const {
        return folders_.path() / "state" / "Kelvor" / "logs" / "kelvor.log";
    }
    [[nodiscard]] std::string errorOutput() const { return fileContents(folders_.path() / "stderr.txt"); }

private:
    void stop() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(exitMilliseconds);
        }
    }

    TempDirectory folders_;
    QProcessEnvironment environment_;
    std::unique_ptr<QProcess> process_;
};

// The Kelvor the wipe started again once the first had ended: not a child of
// the test, so it is found by its program and its home folder, and stopped
// by its process id when the test is done with it.
class RelaunchedKelvor {
public:
    explicit RelaunchedKelvor(const std::filesystem::path& home) : home_(home) {
        const auto program = std::filesystem::canonical(QDir(QCoreApplication::applicationDirPath())
                                                            .filePath(QStringLiteral("../../app/kelvor"))
                                                            .toStdString());
        if (!QTest::qWaitFor([&] { return (processID_ = find(program)) > 0; }, firstRunStepMilliseconds)) {
            processID_ = 0;
        }
    }
    ~RelaunchedKelvor() {
        if (processID_ > 0 && ::kill(processID_, SIGTERM) == 0) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return ::kill(processID_, 0) != 0; }, exitMilliseconds))
                << "the Kelvor started again did not end";
        }
    }
    RelaunchedKelvor(const RelaunchedKelvor&) = delete;
    RelaunchedKelvor& operator=(const RelaunchedKelvor&) = delete;

    [[nodiscard]] pid_t processID() const { return processID_; }

private:
    [[nodiscard]] pid_t find(const std::filesystem::path& program) const {
        const std::string home = "HOME=" + home_.string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string id = entry.path().filename().string();
            std::error_code error;
            if (id.find_first_not_of("0123456789") != std::string::npos ||
                std::filesystem::read_symlink(entry.path() / "exe", error) != program) {
                continue;
            }
            const std::string environment = fileContents(entry.path() / "environ");
            if (environment.find(std::string(1, '\0') + home + '\0') != std::string::npos ||
                environment.starts_with(home + '\0')) {
                return static_cast<pid_t>(std::stoi(id));
            }
        }
        return 0;
    }

    std::filesystem::path home_;
    pid_t processID_ = 0;
};

// What the test does at the desk: finds controls on the accessibility bus,
// clicks and types through xdotool, and photographs the window.
class FirstRunDesk {
public:
    explicit FirstRunDesk(pid_t processID) : tree_(processID) {}

    // Waits for a showing element of the role and name.
    std::optional<AccessibleTree::Element> await(const QString& role, const QString& name,
                                                 int milliseconds = firstRunStepMilliseconds) {
        std::optional<AccessibleTree::Element> found;
        const bool seen = QTest::qWaitFor(
            [&] {
                found = tree_.find(role, name);
                return found && !found->screenRect.isEmpty();
            },
            milliseconds);
        if (!seen) {
            found.reset();
            ADD_FAILURE() << "no " << role.toStdString() << " '" << name.toStdString()
                          << "' on the screen; it shows:\n"
                          << tree_.describe().join(QLatin1Char('\n')).toStdString();
        }
        return found;
    }

    [[nodiscard]] bool shows(const QString& role, const QString& name) const {
        return tree_.find(role, name).has_value();
    }

    // Clicks the element, then waits until `arrived` holds. A click during a
    // screen's move lands where the element was, and one on a disabled
    // element does nothing: a person would click again where it is now, or
    // once it is enabled, and only then, so a slow answer to a click that hit
    // is never clicked twice.
    bool clickUntil(const AccessibleTree::Element& element, const std::function<bool()>& arrived) {
        AccessibleTree::Element clicked = element;
        desk_.clickAt(clicked.screenRect.center());
        int clicks = 1;
        return QTest::qWaitFor(
            [&] {
                if (arrived()) {
                    return true;
                }
                const auto now = tree_.find(element.role, element.name);
                const bool missed = now && !now->screenRect.isEmpty() &&
                                    (!now->screenRect.contains(clicked.screenRect.center()) ||
                                     (now->isEnabled && !clicked.isEnabled));
                if (missed && clicks < 4) {
                    clicked = *now;
                    desk_.clickAt(clicked.screenRect.center());
                    ++clicks;
                }
                return false;
            },
            firstRunStepMilliseconds);
    }

    // Clicks "Sign in" until the attempt has begun (it can be cancelled, or has
    // already ended), and not once more: the browser may take long to answer
    // on a busy machine, and a new attempt would refuse the first one's answer.
    bool clickSignIn(const AccessibleTree::Element& signIn) {
        return clickUntil(signIn, [&] {
            return shows(QStringLiteral("push button"), QStringLiteral("Cancel")) ||
                   !shows(QStringLiteral("push button"), QStringLiteral("Sign in / Create account"));
        });
    }

    bool clickNamed(const QString& role, const QString& name, const std::function<bool()>& arrived) {
        const auto element = await(role, name);
        return element && clickUntil(*element, arrived);
    }

    void type(const QString& text) const { desk_.type(text); }
    void key(const char* name) const { desk_.key(name); }

    // The application's window as the screen shows it.
    void photograph(const QString& name) const {
        const auto frame = tree_.findWhere(
            [](const AccessibleTree::Element& element) { return element.role == QLatin1String("frame"); });
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = frame ? frame->screenRect.intersected(screen->geometry()) : screen->geometry();
        const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        saveScreenshot(shot, QStringLiteral("first-run-") + name);
    }

    [[nodiscard]] const AccessibleTree& tree() const { return tree_; }

private:
    AccessibleTree tree_;
    XdotoolDesk desk_;
};

const QString pushButton = QStringLiteral("push button");
const QString label = QStringLiteral("label");

TEST(FirstRun, ANewUserSignsInGetsModelsIsOnboardedAndGetsAnAnswer) {
    TinyModelHub hub;
    const std::string chatModel = ModelSpec::defaultForRole("heavy").hubID;
    hub.cutWeights(chatModel);
    AccountStandIn account(firstRunPublicKey);
    KelvorUnderTest kelvor(account, hub);
    kelvor.launch();
    FirstRunDesk desk(kelvor.processID());

    // Sign-in: the browser returns through kelvor:, models come from the hub.
    const auto signIn =
        desk.await(pushButton, QStringLiteral("Sign in / Create account"), firstRunStartMilliseconds);
    ASSERT_TRUE(signIn);
    desk.photograph(QStringLiteral("1-sign-in"));
    const QString setup = QStringLiteral("Setting up Kelvor");
    const QString takeTour = QStringLiteral("Take the tour");
    const QString retry = QStringLiteral("Retry");
    ASSERT_TRUE(desk.clickSignIn(*signIn));
    // The chat model's download breaks off: the setup says so, and Retry fetches it once it is whole.
    ASSERT_TRUE(desk.await(pushButton, retry, firstRunStartMilliseconds));
    EXPECT_TRUE(desk.shows(label, QStringLiteral("Download failed")));
    EXPECT_TRUE(desk.shows(label, setup));
    desk.photograph(QStringLiteral("2-model-setup-failed"));
    EXPECT_EQ(account.requestsTo("/auth/v1/verify").size(), 1u);
    hub.mendWeights(chatModel);
    ASSERT_TRUE(desk.clickNamed(pushButton, retry, [&] { return !desk.shows(pushButton, retry); }));
    if (desk.shows(label, setup)) {
        desk.photograph(QStringLiteral("2-model-setup"));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return desk.shows(pushButton, takeTour) || desk.shows(pushButton, retry); }, 120000))
        << desk.tree().describe().join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(desk.shows(pushButton, retry))
        << desk.tree().describe().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(hub.filesNeverFetched(), std::vector<std::string>{});
    const std::map<std::string, int> fetchedAtSetup = hub.fetchCounts();

    // Onboarding: the tour, the two permission steps and the profile.
    desk.photograph(QStringLiteral("3-onboarding-welcome"));
    const QString tourTitles[] = {
        QStringLiteral("Chat with your memory"), QStringLiteral("Never take meeting notes again"),
        QStringLiteral("Three views of every meeting"), QStringLiteral("You're always in control")};
    ASSERT_TRUE(desk.clickNamed(pushButton, takeTour, [&] { return desk.shows(label, tourTitles[0]); }));
    const QString afterTour = QStringLiteral("Let Kelvor build your memory");
    for (std::size_t i = 0; i < std::size(tourTitles); ++i) {
        const auto title = desk.await(label, tourTitles[i]);
        ASSERT_TRUE(title);
        desk.photograph(QStringLiteral("4-tour-") + QString::number(i + 1));
        const QString next = i + 1 < std::size(tourTitles) ? tourTitles[i + 1] : afterTour;
        ASSERT_TRUE(desk.clickUntil(*title, [&] { return desk.shows(label, next); })) << next.toStdString();
    }
    desk.photograph(QStringLiteral("5-accessibility"));
    ASSERT_TRUE(desk.clickNamed(pushButton, QStringLiteral("Continue"), [&] {
        return desk.shows(label, QStringLiteral("Let Kelvor hear your meetings"));
    }));
    desk.photograph(QStringLiteral("6-permissions"));
    ASSERT_TRUE(desk.clickNamed(pushButton, QStringLiteral("Continue"), [&] {
        return desk.shows(label, QStringLiteral("Give Kelvor a head start"));
    }));
    const auto nameField = desk.tree().findWhere([](const AccessibleTree::Element& element) {
        return element.role == QLatin1String("text") || element.role == QLatin1String("entry");
    });
    ASSERT_TRUE(nameField) << desk.tree().describe().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(desk.clickUntil(*nameField, [] { return true; }));
    desk.type(QStringLiteral("Ada"));
    ASSERT_TRUE(desk.await(pushButton, QStringLiteral("Save & finish")));
    desk.photograph(QStringLiteral("7-profile"));
    ASSERT_TRUE(desk.clickNamed(pushButton, QStringLiteral("Save & finish"),
                                [&] { return desk.shows(label, QStringLiteral("Before you start")); }));

    // The terms.
    desk.photograph(QStringLiteral("8-consent"));
    const auto acceptBeforeAgreeing = desk.await(pushButton, QStringLiteral("Agree & Continue"));
    ASSERT_TRUE(acceptBeforeAgreeing);
    EXPECT_FALSE(acceptBeforeAgreeing->isEnabled);
    const auto agree = desk.await({}, QStringLiteral("Agree"));
    ASSERT_TRUE(agree);
    ASSERT_TRUE(desk.clickUntil(*agree, [&] {
        const auto box = desk.tree().find({}, QStringLiteral("Agree"));
        return box && box->isChecked;
    }));
    desk.photograph(QStringLiteral("8-consent-agreed"));
    const QString message = QStringLiteral("Message");
    ASSERT_TRUE(desk.clickNamed(pushButton, QStringLiteral("Agree & Continue"),
                                [&] { return desk.shows({}, message); }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return account.requestsTo("/functions/v1/record-consent").size() == 1; }, 20000));

    // The main window: a question and its answer.
    const auto composer = desk.await({}, message);
    ASSERT_TRUE(composer);
    desk.photograph(QStringLiteral("9-main"));
    ASSERT_TRUE(desk.clickUntil(*composer, [] { return true; }));
    const QString question = QStringLiteral("What did I work on today?");
    desk.type(question);
    desk.key("Return");
    // Committed: the question and text after it, and no turn running any more.
    QString transcript;
    const auto answerCommitted = [&] {
        if (desk.shows({}, QStringLiteral("Stop response"))) {
            return false;
        }
        const auto view = desk.tree().findWhere([&](const AccessibleTree::Element& element) {
            const auto at = element.text.indexOf(question);
            return element.name != message && at >= 0 &&
                   !element.text.mid(at + question.size()).trimmed().isEmpty();
        });
        transcript = view ? view->text : QString();
        return view.has_value();
    };
    EXPECT_TRUE(QTest::qWaitFor(answerCommitted, kelvor::testing::eventuallyMilliseconds))
        << desk.tree().describe().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(transcript.contains(QStringLiteral("hit an error"))) << transcript.toStdString();
    desk.photograph(QStringLiteral("10-answer"));

    // The meetings pane and the settings.
    ASSERT_TRUE(
        desk.clickNamed(label, QStringLiteral("Meeting Notes"), [&] { return !desk.shows({}, message); }));
    desk.photograph(QStringLiteral("11-meetings"));
    desk.key("ctrl+comma");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return desk.shows({}, QStringLiteral("General")); }, firstRunStepMilliseconds));
    desk.photograph(QStringLiteral("12-settings"));

    kelvor.quit();

    // The next start goes straight to the chat: the session from the keyring, the models and the
    // answers already given.
    kelvor.launch();
    FirstRunDesk again(kelvor.processID());
    ASSERT_TRUE(again.await({}, message, firstRunStartMilliseconds));
    EXPECT_TRUE(again.await(label, QStringLiteral("Chats")));
    again.photograph(QStringLiteral("13-next-start"));
    EXPECT_EQ(hub.fetchCounts(), fetchedAtSetup);
    EXPECT_EQ(hub.listedRepositories(), hub.servedRepositories());
    EXPECT_EQ(account.requestsTo("/auth/v1/verify").size(), 1u);

    const std::string log = fileContents(kelvor.logFile());
    EXPECT_NE(log.find("Kelvor started"), std::string::npos) << kelvor.logFile();
    // The one problem the test made: the broken-off download.
    std::istringstream lines(log);
    std::string unexpected;
    int brokenDownloads = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[warning] model setup failed: Network request failed") != std::string::npos) {
            ++brokenDownloads;
        } else if (line.find("[error]") != std::string::npos || line.find("[warning]") != std::string::npos ||
                   line.find("[critical]") != std::string::npos) {
            unexpected += line + "\n";
        }
    }
    EXPECT_EQ(brokenDownloads, 1) << log;
    EXPECT_EQ(unexpected, "") << "the application's log reports problems";

    // The user deletes the account: the service first, then everything on this
    // computer once the backend has stopped, and Kelvor starts again.
    EXPECT_TRUE(KeychainKey::defaultKey().exists());
    EXPECT_TRUE(std::filesystem::exists(kelvor.folder("data") / "Kelvor" / "memory_store.db"));
    ASSERT_TRUE(again.clickNamed(pushButton, QStringLiteral("Ada"),
                                 [&] { return again.shows({}, QStringLiteral("Settings")); }));
    ASSERT_TRUE(again.clickNamed({}, QStringLiteral("Settings"),
                                 [&] { return again.shows({}, QStringLiteral("General")); }));
    ASSERT_TRUE(again.clickNamed({}, QStringLiteral("Account"),
                                 [&] { return again.shows(pushButton, QStringLiteral("Sign out")); }));
    ASSERT_TRUE(again.clickNamed(pushButton, QStringLiteral("Delete"),
                                 [&] { return again.shows(pushButton, QStringLiteral("Delete account")); }));
    again.photograph(QStringLiteral("14-delete-account"));
    const auto confirm = again.await(pushButton, QStringLiteral("Delete account"));
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(again.clickUntil(*confirm, [&] { return account.deletedAccounts() == 1; }));
    kelvor.awaitExit();

    // The Kelvor started again opens at sign-in with nothing of the last run:
    // wiped once its backend had stopped, or, when the shutdown outlasted its
    // grace on a loaded machine, by this start before anything opened.
    RelaunchedKelvor relaunched(kelvor.folder("home"));
    ASSERT_GT(relaunched.processID(), 0) << "Kelvor did not start again";
    FirstRunDesk afresh(relaunched.processID());
    const auto signInAgain =
        afresh.await(pushButton, QStringLiteral("Sign in / Create account"), firstRunStartMilliseconds);
    ASSERT_TRUE(signInAgain);
    afresh.photograph(QStringLiteral("15-after-deletion"));
    for (const auto& gone : {kelvor.folder("data") / "Kelvor", kelvor.folder("cache") / "Kelvor" / "models",
                             kelvor.folder("cache") / "Kelvor" / "model-downloads",
                             kelvor.folder("cache") / "Kelvor" / "meeting-capture",
                             kelvor.folder("state") / "Kelvor" / "local-wipe.json"}) {
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone << " outlived the wipe";
    }
    EXPECT_FALSE(KeychainKey::defaultKey().exists());
    const std::string freshLog = fileContents(kelvor.logFile());
    EXPECT_EQ(freshLog.find("Kelvor quitting"), std::string::npos) << "the last run's log was left";
    const std::string finishedAtStart = "local wipe: a wipe an earlier run left unfinished was finished";
    std::istringstream freshLines(freshLog);
    for (std::string line; std::getline(freshLines, line);) {
        EXPECT_TRUE(line.find("local wipe") == std::string::npos ||
                    line.find(finishedAtStart) != std::string::npos)
            << line;
    }

    // And signs in again: the model setup follows, the models being gone. Tiny models download
    // faster than the screen can be read, so the chat model's download breaks off again and the
    // setup stays on the screen until Retry; the preferences a wipe keeps then lead to the chat.
    hub.cutWeights(chatModel);
    ASSERT_TRUE(afresh.clickSignIn(*signInAgain));
    ASSERT_TRUE(afresh.await(pushButton, retry));
    EXPECT_TRUE(afresh.shows(label, setup));
    afresh.photograph(QStringLiteral("16-signed-in-again"));
    EXPECT_EQ(account.requestsTo("/auth/v1/verify").size(), 2u);
    hub.mendWeights(chatModel);
    ASSERT_TRUE(afresh.clickNamed(pushButton, retry, [&] { return !afresh.shows(pushButton, retry); }));
    ASSERT_TRUE(afresh.await(label, QStringLiteral("What can Kelvor help with?")));
    EXPECT_TRUE(std::filesystem::exists(kelvor.folder("cache") / "Kelvor" / "models"));

    const std::string errors = kelvor.errorOutput();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

} // namespace
} // namespace kelvor::testing
