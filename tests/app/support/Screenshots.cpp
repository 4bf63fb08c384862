#include "support/Screenshots.h"

#include "support/Eventually.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace kelvor::testing {

QString saveScreenshot(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents();
    return saveScreenshot(widget.grab().toImage(), name);
}

QString saveScreenshot(const QImage& image, const QString& name) {
    const QDir dir(QStringLiteral(KELVOR_SCREENSHOT_DIR));
    if (!dir.exists()) {
        QDir().mkpath(dir.path());
    }
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(image.save(path)) << "could not write " << path.toStdString();
    return path;
}

void showAndWait(QWidget& widget) {
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget, eventuallyMilliseconds));
}

} // namespace kelvor::testing
