#include "chat/attachments/AttachmentPresentation.h"

#include "chat/attachments/AttachmentPreviewWindow.h"
#include "support/DocumentFixtures.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor::app {
namespace {

ChatAttachmentItem item(const char* name, const char* status,
                        std::optional<std::string> error = std::nullopt) {
    ChatAttachmentItem result;
    result.id = "1";
    result.fileName = name;
    result.status = status;
    result.lastError = std::move(error);
    return result;
}

TEST(AttachmentPresentation, StatusLabels) {
    EXPECT_EQ(statusLabel(item("a", "ready")), QStringLiteral("Ready"));
    EXPECT_EQ(statusLabel(item("a", "Ready")), QStringLiteral("Processing…"));
    EXPECT_EQ(statusLabel(item("a", "embedding")), QStringLiteral("Processing…"));
    EXPECT_EQ(statusLabel(item("a", "failed")), QStringLiteral("Couldn't process file"));
    EXPECT_EQ(statusLabel(item("a", "failed", "Too large")), QStringLiteral("Too large"));
    EXPECT_EQ(statusLabel(item("a", "failed", "")), QString());
}

TEST(AttachmentPresentation, ComposerSymbolsAndImageTests) {
    EXPECT_EQ(symbolName(item("REPORT.PDF", "ready")), QStringLiteral("doc.fill"));
    EXPECT_EQ(symbolName(item("a.webp", "ready")), QStringLiteral("photo.fill"));
    EXPECT_EQ(symbolName(item("a.bmp", "ready")), QStringLiteral("doc.text.fill"));
    EXPECT_EQ(symbolName(item("README", "ready")), QStringLiteral("doc.text.fill"));
    EXPECT_TRUE(isImage({"1", "a.bmp", "/x", std::nullopt, 1}));
    EXPECT_TRUE(isImage({"1", "photo", "/x", std::string("image/heic"), 1}));
    EXPECT_FALSE(isImage({"1", "photo", "/x", std::string("Image/png"), 1}));
    EXPECT_FALSE(isImage({"1", "notes.txt", "/x", std::string("text/plain"), 1}));
}

TEST(AttachmentPresentation, PicturesFitTheirFrames) {
    const QRectF image = aspectFitRect(QSizeF(50, 20), QRectF(10, 10, 220, 120));
    EXPECT_NEAR(image.width(), 220, 1e-9);
    EXPECT_NEAR(image.height(), 88, 1e-9);
    EXPECT_NEAR(image.center().x(), 120, 1e-9);
    EXPECT_NEAR(image.center().y(), 70, 1e-9);
    const QSizeF page = pdfThumbnailSize(QSizeF(612, 792), QSizeF(240, 140));
    EXPECT_NEAR(page.width(), 89.6, 0.05);
    EXPECT_NEAR(page.height(), 116, 1e-9);
    EXPECT_TRUE(aspectFitRect(QSizeF(0, 20), QRectF(0, 0, 10, 10)).isEmpty());
}

TEST(AttachmentPresentation, ChipPictures) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString png = folder.filePath(QStringLiteral("red.png"));
    QImage red(50, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(png));

    const QImage picture =
        attachmentChipImage({"1", "red.png", png.toStdString(), std::nullopt, 10}, QSize(240, 140), 1);
    EXPECT_EQ(picture.size(), QSize(240, 140));
    EXPECT_EQ(picture.pixelColor(120, 70), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(120, 20), QColor(Qt::white)); // above the 88-high picture
    EXPECT_EQ(picture.pixelColor(12, 70), QColor(Qt::red));

    // A missing image and an unreadable PDF fall back to their symbols.
    const QImage gone = attachmentChipImage({"2", "gone", "/nonexistent/gone", std::string("image/png"), 1},
                                            QSize(240, 140), 1);
    const QString fakePdf = folder.filePath(QStringLiteral("fake.pdf"));
    QFile file(fakePdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a pdf");
    file.close();
    const QImage broken =
        attachmentChipImage({"3", "fake.pdf", fakePdf.toStdString(), std::nullopt, 9}, QSize(240, 140), 1);
    for (const QImage* symbol : {&gone, &broken}) {
        EXPECT_EQ(symbol->size(), QSize(240, 140));
        EXPECT_NE(symbol->pixelColor(120, 70), QColor(Qt::white)) << "the symbol is drawn in the middle";
    }
    EXPECT_NE(gone, broken);
}

TEST(AttachmentPresentation, APdfsChipAndPreviewShowItsPagesInColour) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pdf = folder.filePath(QStringLiteral("colours.pdf"));
    // A red page, then a blue one, each filled edge to edge.
    kelvor::testing::writeRawPdf(pdf.toStdString(),
                                 {"1 0 0 rg 0 0 200 200 re f", "0 0 1 rg 0 0 200 200 re f"});

    const QImage chip =
        attachmentChipImage({"1", "colours.pdf", pdf.toStdString(), std::nullopt, 10}, QSize(240, 140), 1);
    EXPECT_EQ(chip.pixelColor(120, 70), QColor(Qt::red)) << "the first page, in its colour";
    EXPECT_EQ(chip.pixelColor(20, 70), QColor(Qt::white)) << "beside the 116-wide page";

    AttachmentPreviewWindow& window = AttachmentPreviewWindow::shared();
    window.showFile(pdf);
    ASSERT_EQ(window.currentKind(), QStringLiteral("pdf"));
    std::vector<QColor> pages;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        const QPixmap picture = label->pixmap();
        if (!picture.isNull()) {
            const QImage image = picture.toImage();
            pages.push_back(image.pixelColor(image.width() / 2, image.height() / 2));
        }
    }
    EXPECT_EQ(pages, (std::vector<QColor>{QColor(Qt::red), QColor(Qt::blue)}));
    window.close();
}

TEST(AttachmentPresentation, SavingACopyReplacesAFileTheUserAgreedToReplace) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath(QStringLiteral("source.txt"));
    const QString target = folder.filePath(QStringLiteral("target.txt"));
    for (const auto& [path, content] :
         {std::pair{source, QByteArray("new content")}, std::pair{target, QByteArray("old")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ASSERT_TRUE(copyAttachmentFile(source, target));
    QFile copied(target);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("new content"));
    EXPECT_FALSE(copyAttachmentFile(folder.filePath(QStringLiteral("missing")), target));
    EXPECT_FALSE(copyAttachmentFile(source, folder.filePath(QStringLiteral("no/such/folder/x"))));
}

TEST(AttachmentPresentation, ASavedCopyHasTheModeTheUsersUmaskGivesNotThePrivateCopys) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The private copy of an attachment is the owner's only.
    const QString source = folder.filePath(QStringLiteral("private.pdf"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
    }
    ASSERT_TRUE(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner));
    for (const auto& [mask, mode] : {std::pair{mode_t{022}, 0644u}, std::pair{mode_t{077}, 0600u}}) {
        const mode_t before = ::umask(mask);
        const QString target =
            folder.filePath(QStringLiteral("saved-%1.pdf").arg(mask, 3, 8, QLatin1Char('0')));
        const bool copied = copyAttachmentFile(source, target);
        ::umask(before);
        ASSERT_TRUE(copied);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode) << "umask " << std::oct << mask;
    }
}

} // namespace
} // namespace kelvor::app
