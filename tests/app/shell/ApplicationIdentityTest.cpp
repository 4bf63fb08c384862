#include "shell/ApplicationIdentity.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

TEST(ApplicationIdentity, RunsOnTheXcbPlatformUnderItsName) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(QGuiApplication::applicationName(), QStringLiteral("Kelvor"));
    QLabel label(QStringLiteral("<b>not bold</b>"));
    label.setTextFormat(Qt::PlainText);
    label.resize(200, 40);
    kelvor::testing::showAndWait(label);
    const QString path = kelvor::testing::saveScreenshot(label, QStringLiteral("smoke"));
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
} // namespace kelvor::app
