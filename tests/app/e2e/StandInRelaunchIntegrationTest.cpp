// scripts/run.sh's stand-in of the account service as a wipe meets it: the
// Kelvor the script started ends and starts itself again (as the wipe's
// relaunch does), and the new one must still find the stand-in to sign in.
// A small script plays Kelvor against it; the real binary's relaunch is the
// first-run test's.
#include "support/FileContents.h"
#include "support/TempDirectory.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

// Signs in through the sign-in page and "auth/v1/verify" as Kelvor does; the
// first run then starts itself again once it has ended, with the command of
// the wipe's relaunch, and ends.
constexpr const char* kelvorStandIn = R"(#!/bin/bash
set -eu
origin="$KELVOR_ACCOUNT_SERVICE_URL"
next=$(curl --noproxy '*' -fsS "$KELVOR_SIGN_IN_URL?state=S" | grep -o 'href="/sign-in/continue[^"]*"' |
  head -n1 | sed -e 's/^href="//' -e 's/"$//' -e 's/&amp;/\&/g')
link=$(curl --noproxy '*' -sS -o /dev/null -w '%{redirect_url}' "$origin$next")
hash=$(printf '%s' "$link" | sed -n 's/.*[?&]token_hash=\([^&]*\).*/\1/p')
curl --noproxy '*' -fsS -o /dev/null -X POST -H "apikey: $KELVOR_ACCOUNT_PUBLIC_KEY" \
  -H 'Content-Type: application/json' --data "{\"type\":\"magiclink\",\"token_hash\":\"$hash\"}" \
  "$origin/auth/v1/verify"
if [ -e "$KELVOR_TEST_OUT" ]; then
  echo "signed in again" >> "$KELVOR_TEST_OUT"
  exit 0
fi
echo "signed in" > "$KELVOR_TEST_OUT"
setsid sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; exec "$2"' sh "$$" "$0" \
  </dev/null >/dev/null 2>&1 &
)";

bool answers(const QString& host, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(host, port);
    return socket.waitForConnected(2000);
}

TEST(StandInRelaunch, AKelvorAWipeStartsAgainSignsInAgainstTheSameStandInWhichThenStops) {
    const TempDirectory root;
    const auto kelvor = root.path() / "kelvor";
    std::ofstream(kelvor) << kelvorStandIn;
    std::filesystem::permissions(kelvor, std::filesystem::perms::owner_all);
    const auto out = root.path() / "out.txt";

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELVOR_TEST_OUT"), QString::fromStdString(out.string()));
    for (const char* name :
         {"KELVOR_ACCOUNT_SERVICE_URL", "KELVOR_SIGN_IN_URL", "KELVOR_ACCOUNT_PUBLIC_KEY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral(KELVOR_SOURCE_DIR "/scripts/with-account-standin.sh"),
              {QDir(QCoreApplication::applicationDirPath())
                   .filePath(QStringLiteral("../../tools/account-standin/kelvor-account-standin")),
               QString::fromStdString(kelvor.string())});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString said = QString::fromUtf8(run.readAllStandardError());
    ASSERT_EQ(run.exitCode(), 0) << said.toStdString();
    const auto address =
        QRegularExpression(QStringLiteral("stand-in at http://(127\\.0\\.0\\.1):(\\d+)")).match(said);
    ASSERT_TRUE(address.hasMatch()) << said.toStdString();
    const QString host = address.captured(1);
    const auto port = static_cast<quint16>(address.captured(2).toUInt());

    // The first Kelvor and the script are gone; the one started again signs in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileContents(out) == "signed in\nsigned in again\n"; }, 60000))
        << fileContents(out);
    // With no Kelvor left, the stand-in stops by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers(host, port); }, 30000));
}

} // namespace
} // namespace kelvor::testing
