#include "platform/WebAuthSession.h"

#include "shell/SingleInstance.h"
#include "support/Eventually.h"
#include "support/TempDirectory.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

TEST(WebAuthSessionTest, OnlyShortUrlsOfTheSchemeAreCallbacks) {
    const std::pair<QString, bool> rows[] = {
        {QStringLiteral("kelvor://auth-callback?state=A&token_hash=b"), true},
        {QStringLiteral("KELVOR://auth-callback?state=A"), true},
        {QStringLiteral("kelvor:x"), true},
        {QStringLiteral("https://kelvor.app/?state=A"), false},
        {QStringLiteral("kelvorx://auth-callback"), false},
        {QStringLiteral("/home/me/kelvor://x"), false},
        {QStringLiteral("kelvor://auth-callback?state=") + QString(4096, QLatin1Char('a')), false},
        {QString(), false},
    };
    for (const auto& [url, expected] : rows) {
        EXPECT_EQ(isCallbackURL(url), expected) << url.left(60).toStdString();
    }
}

TEST(WebAuthSessionTest, TheFirstCallbackEndsTheAttemptOnce) {
    std::vector<std::optional<QUrl>> callbacks;
    int errors = 0;
    WebAuthSession session(QUrl(QStringLiteral("https://sign-in.example.com/?state=S")),
                           QStringLiteral("kelvor"),
                           [&](std::optional<QUrl> url, std::optional<WebAuthSessionError> error) {
                               callbacks.push_back(std::move(url));
                               errors += error ? 1 : 0;
                           });
    std::vector<QUrl> opened;
    session.setOpener([&](const QUrl& page, const WebAuthSession::OpenFailed&) {
        opened.push_back(page);
        return true;
    });
    ASSERT_TRUE(session.start());
    EXPECT_FALSE(session.start()); // already pending
    EXPECT_EQ(opened.size(), 1U);
    const QUrl answer(QStringLiteral("kelvor://auth-callback?state=S&token_hash=h"));
    EXPECT_TRUE(WebAuthSession::deliverCallback(answer));
    EXPECT_FALSE(WebAuthSession::deliverCallback(answer));
    session.cancel();
    ASSERT_EQ(callbacks.size(), 1U);
    EXPECT_EQ(callbacks[0], answer);
    EXPECT_EQ(errors, 0);
}

TEST(WebAuthSessionTest, ANewAttemptCancelsTheEarlierOne) {
    int cancelled = 0;
    const auto count = [&](std::optional<QUrl>, std::optional<WebAuthSessionError> error) {
        cancelled += error && error->which() == WebAuthSessionError::Case::canceledLogin ? 1 : 0;
    };
    WebAuthSession first(QUrl(QStringLiteral("https://a.example.com/")), QStringLiteral("kelvor"), count);
    WebAuthSession second(QUrl(QStringLiteral("https://b.example.com/")), QStringLiteral("kelvor"), count);
    first.setOpener([](const QUrl&, const WebAuthSession::OpenFailed&) { return true; });
    second.setOpener([](const QUrl&, const WebAuthSession::OpenFailed&) { return true; });
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    EXPECT_EQ(cancelled, 1);
    second.cancel();
    EXPECT_EQ(cancelled, 2);
}

TEST(WebAuthSessionTest, TheDesktopEntryHandlesTheSchemeAndQuotesThePath) {
    ASSERT_TRUE(registerURLSchemeHandler(QStringLiteral("/opt/Kelvor App/bin/kelvor")));
    QFile entry(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                    .filePath(QStringLiteral("applications/kelvor.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Kelvor App/bin/kelvor\" %u\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/kelvor;\n"))) << text.toStdString();
}

TEST(WebAuthSessionTest, ASecondLaunchHandsItsUrlToTheRunningInstance) {
    const kelvor::testing::TempDirectory folder;
    const QString directory = QString::fromStdString((folder.path() / "instance").string());
    SingleInstance running(directory);
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);
    QSignalSpy urls(&running, &SingleInstance::openURLRequested);

    const QString url =
        QStringLiteral("kelvor://auth-callback?state=S&token_hash=") + QString(3900, QLatin1Char('h'));
    auto answered =
        std::async(std::launch::async, [&] { return SingleInstance::askToOpenURL(directory, url); });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return urls.size() == 1; }));
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(urls.at(0).at(0).toString(), url);

    // Too long to be a callback: not sent at all.
    EXPECT_FALSE(SingleInstance::askToOpenURL(directory, url + QString(200, QLatin1Char('h'))));
    EXPECT_FALSE(SingleInstance::askToOpenURL(directory, QStringLiteral("kelvor://x\nshow")));
    QCoreApplication::processEvents();
    EXPECT_EQ(urls.size(), 1);
}

} // namespace
} // namespace kelvor::app
