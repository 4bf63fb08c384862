#include "support/Screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace kelvor::testing {

QString saveScreenshot(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents();
    const QDir dir(QStringLiteral(KELVOR_SCREENSHOT_DIR));
    if (!dir.exists()) {
        QDir().mkpath(dir.path());
    }
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const QPixmap pixmap = widget.grab();
    EXPECT_TRUE(pixmap.save(path)) << "could not write " << path.toStdString();
    return path;
}

void showAndWait(QWidget& widget) {
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

} // namespace kelvor::testing
