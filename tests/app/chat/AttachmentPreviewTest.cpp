#include "chat/attachments/AttachmentPreviewWindow.h"
#include "support/DocumentFixtures.h"
#include "support/Screenshots.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

TEST(AttachmentPreview, ShowsEachKindAndANewFileReplacesTheLast) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString png = folder.filePath(QStringLiteral("chart.png"));
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    const QString text = folder.filePath(QStringLiteral("notes.md"));
    const QString binary = folder.filePath(QStringLiteral("blob.bin"));
    kelvor::testing::writeTextPng(png.toStdString(), {"Revenue by week"}, 300, 120);
    kelvor::testing::writeTextPdf(pdf.toStdString(), {{"Page one"}, {"Page two"}}, 300, 200);
    for (const auto& [path, bytes] : {std::pair{text, QByteArray("# Notes\n<b>not bold</b>\n")},
                                      std::pair{binary, QByteArray("\x00\x01\x02", 3)}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    AttachmentPreviewWindow& window = AttachmentPreviewWindow::shared();
    window.showFile(png);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.currentKind(), QStringLiteral("image"));
    window.showFile(pdf);
    EXPECT_EQ(window.currentKind(), QStringLiteral("pdf"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("report.pdf"));
    kelvor::testing::saveScreenshot(window, QStringLiteral("chat-attachment-preview-pdf"));
    window.showFile(text);
    EXPECT_EQ(window.currentKind(), QStringLiteral("text"));
    const auto* editor = window.findChild<QPlainTextEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("# Notes\n<b>not bold</b>\n"));
    window.showFile(binary);
    EXPECT_EQ(window.currentKind(), QStringLiteral("message"));
    EXPECT_EQ(window.currentPath(), binary);
    window.close();
}

} // namespace
} // namespace kelvor::app
