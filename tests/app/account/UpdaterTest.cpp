#include "account/update/Appcast.h"
#include "account/update/UpdaterViewModel.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace kelvor::app {
namespace {

const char* const feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Kelvor</title>
    <item>
      <title>Version 0.9.0</title>
      <sparkle:version>0.9.0</sparkle:version>
      <link>https://kelvor.app/releases/0.9.0</link>
      <enclosure url="https://kelvor.app/Kelvor-0.9.0.tar.gz" length="1" type="application/octet-stream"/>
    </item>
    <item>
      <title>Version 0.10.0</title>
      <enclosure url="https://kelvor.app/Kelvor-0.10.0.tar.gz" sparkle:version="0.10.0"
                 sparkle:shortVersionString="0.10" length="1" type="application/octet-stream"/>
      <sparkle:releaseNotesLink>https://kelvor.app/releases/0.10.0</sparkle:releaseNotesLink>
    </item>
    <item><title>No version</title></item>
  </channel>
</rss>)";

TEST(AppcastTest, ReadsItemsAndComparesVersionsAsTheUpdateFrameworkDoes) {
    const auto items = parseAppcast(feed);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2U);
    EXPECT_EQ((*items)[0].version, "0.9.0");
    EXPECT_EQ((*items)[0].displayVersion, "0.9.0");
    EXPECT_EQ((*items)[0].pageURL, "https://kelvor.app/releases/0.9.0");
    EXPECT_EQ((*items)[1].version, "0.10.0");
    EXPECT_EQ((*items)[1].displayVersion, "0.10");
    EXPECT_EQ((*items)[1].pageURL, "https://kelvor.app/releases/0.10.0");
    EXPECT_FALSE(parseAppcast("<rss><channel>"));

    const std::tuple<const char*, const char*, int> rows[] = {
        {"1.10", "1.9", 1}, {"1.0", "1.0", 0},      {"1.0.1", "1.0", 1},     {"1.0b1", "1.0", -1},
        {"2", "10", -1},    {"0.10.0", "0.9.9", 1}, {"1.0a2", "1.0a10", -1}, {"01.2", "1.2", 0},
    };
    for (const auto& [a, b, order] : rows) {
        EXPECT_EQ(compareVersions(a, b), order) << a << " vs " << b;
        EXPECT_EQ(compareVersions(b, a), -order) << b << " vs " << a;
    }
    EXPECT_EQ(newestUpdate(*items, {"0.1.0", std::nullopt})->version, "0.10.0");
    EXPECT_FALSE(newestUpdate(*items, {"0.10", std::nullopt}));
}

// One release, as a feed carries it: a build version and a short version string.
std::string feedWith(std::string_view buildVersion, std::string_view shortVersion,
                     std::string_view prefix = "sparkle") {
    std::string item = "<item><title>Release</title><link>https://kelvor.app/r</link><enclosure url=\"u\" ";
    item += std::string(prefix) + ":version=\"" + std::string(buildVersion) + "\" ";
    if (!shortVersion.empty()) {
        item += std::string(prefix) + ":shortVersionString=\"" + std::string(shortVersion) + "\" ";
    }
    item += "/></item>";
    return "<rss xmlns:" + std::string(prefix) + "=\"" + std::string(sparkleNamespace) + "\"><channel>" +
           item + "</channel></rss>";
}

TEST(AppcastTest, BuildVersionsMeetTheBuildNumberAndShortVersionsTheProjectVersion) {
    struct Row {
        const char* buildVersion;
        const char* shortVersion;
        const char* installedShort;
        std::optional<std::string> installedBuild;
        bool offered;
    };
    const Row rows[] = {
        // A feed of build numbers against a build that has none: its short versions count.
        {"212", "0.1.0", "0.1.0", std::nullopt, false},
        {"213", "0.2.0", "0.1.0", std::nullopt, true},
        // The same feed against a numbered build: its build numbers count.
        {"212", "0.1.0", "0.1.0", "212", false},
        {"213", "0.1.0", "0.1.0", "212", true},
        {"99", "0.2.0", "0.1.0", "212", false},
        // No short version string: the build version stands for it.
        {"0.1.0", "", "0.1.0", std::nullopt, false},
        {"0.1.1", "", "0.1.0", std::nullopt, true},
    };
    for (const Row& row : rows) {
        const auto items = parseAppcast(feedWith(row.buildVersion, row.shortVersion));
        ASSERT_TRUE(items && items->size() == 1U) << row.buildVersion;
        EXPECT_EQ(newestUpdate(*items, {row.installedShort, row.installedBuild}).has_value(), row.offered)
            << row.buildVersion << " / " << row.shortVersion << " against " << row.installedShort << " ("
            << row.installedBuild.value_or("no build") << ")";
    }
}

TEST(AppcastTest, ElementsAreMatchedByTheirNamespaceNotTheirPrefix) {
    const auto otherPrefix = parseAppcast(feedWith("213", "0.2.0", "su"));
    ASSERT_TRUE(otherPrefix && otherPrefix->size() == 1U);
    EXPECT_EQ(otherPrefix->front().version, "213");
    EXPECT_EQ(otherPrefix->front().displayVersion, "0.2.0");

    const auto elements =
        parseAppcast(R"(<rss xmlns:u="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
        <item><u:version>7</u:version><u:shortVersionString>0.7</u:shortVersionString>
        <u:releaseNotesLink>https://kelvor.app/7</u:releaseNotesLink></item></channel></rss>)");
    ASSERT_TRUE(elements && elements->size() == 1U);
    EXPECT_EQ(elements->front().version, "7");
    EXPECT_EQ(elements->front().displayVersion, "0.7");
    EXPECT_EQ(elements->front().pageURL, "https://kelvor.app/7");

    // The prefix alone, bound to another namespace, names nothing of the framework.
    const auto foreign = parseAppcast(R"(<rss xmlns:sparkle="https://example.com/other"><channel>
        <item><sparkle:version>9</sparkle:version></item></channel></rss>)");
    ASSERT_TRUE(foreign);
    EXPECT_TRUE(foreign->empty());
}

// A feed on 127.0.0.1 whose answer the test holds until it lets it go.
struct FeedServer {
    httplib::Server server;
    std::string body = feed;
    std::mutex mutex;
    std::condition_variable released;
    bool open = true;
    int port = 0;
    std::thread thread;

    FeedServer() {
        server.Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return open; });
            response.set_content(body, "application/rss+xml");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) {
            std::this_thread::yield();
        }
    }
    ~FeedServer() {
        hold(false);
        server.stop();
        thread.join();
    }
    void hold(bool held) {
        const std::lock_guard lock(mutex);
        open = !held;
        released.notify_all();
    }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/appcast.xml";
    }
};

TEST(UpdaterTest, WithoutAFeedTheCommandStaysDisabled) {
    UpdaterViewModel updater(UpdaterViewModel::Dependencies{
        .feedURL = std::string(), .http = {}, .installedVersion = {}, .openPage = {}, .pool = nullptr});
    QAction command;
    updater.bind(command);
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_FALSE(command.isEnabled());
    EXPECT_EQ(command.text(), QStringLiteral("Check for Updates…"));
    UpdaterViewModel plain(UpdaterViewModel::Dependencies{.feedURL = "http://updates.example.com/appcast.xml",
                                                          .http = {},
                                                          .installedVersion = {},
                                                          .openPage = {},
                                                          .pool = nullptr});
    EXPECT_FALSE(plain.canCheckForUpdates());
}

TEST(UpdaterTest, ACheckOffersTheNewerVersionsPageAndDisablesTheCommandMeanwhile) {
    FeedServer server;
    std::vector<QString> opened;
    UpdaterViewModel updater(
        UpdaterViewModel::Dependencies{.feedURL = server.url(),
                                       .http = {},
                                       .installedVersion = InstalledVersion{"0.1.0", std::nullopt},
                                       .openPage = [&](const QString& url) { opened.push_back(url); },
                                       .pool = nullptr});
    QAction command;
    updater.bind(command);
    EXPECT_TRUE(command.isEnabled());

    server.hold(true);
    command.trigger();
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_FALSE(command.isEnabled());
    server.hold(false);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return updater.dialog() != nullptr; }));
    EXPECT_TRUE(command.isEnabled());
    QMessageBox& box = *updater.dialog();
    EXPECT_EQ(box.text(), QStringLiteral("A new version of Kelvor is available!"));
    EXPECT_EQ(box.informativeText(),
              QStringLiteral("Kelvor 0.10 is now available—you have 0.1.0. Would you like to learn more?"));
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    kelvor::testing::saveScreenshot(box, QStringLiteral("account-update-available"));
    QAbstractButton* learnMore = nullptr;
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == QStringLiteral("Learn More…")) {
            learnMore = button;
        }
    }
    ASSERT_NE(learnMore, nullptr);
    QTest::mouseClick(learnMore, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("https://kelvor.app/releases/0.10.0")});
}

TEST(UpdaterTest, UpToDateAndFailedChecksSaySo) {
    FeedServer server;
    UpdaterViewModel updater(
        UpdaterViewModel::Dependencies{.feedURL = server.url(),
                                       .http = {},
                                       .installedVersion = InstalledVersion{"0.10", std::nullopt},
                                       .openPage = {},
                                       .pool = nullptr});
    updater.checkForUpdates();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return updater.dialog() != nullptr; }));
    EXPECT_EQ(updater.dialog()->text(), QStringLiteral("You're up to date!"));
    EXPECT_EQ(updater.dialog()->informativeText(),
              QStringLiteral("Kelvor 0.10 is currently the newest version available."));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(updater.dialog()));
    kelvor::testing::saveScreenshot(*updater.dialog(), QStringLiteral("account-update-up-to-date"));
    updater.dialog()->close();
    QCoreApplication::processEvents();

    server.body = "<rss><channel>";
    updater.checkForUpdates();
    ASSERT_TRUE(kelvor::testing::eventually([&] {
        return updater.dialog() != nullptr && updater.dialog()->text() == QStringLiteral("Update Error!");
    }));
    updater.dialog()->close();
}

} // namespace
} // namespace kelvor::app
