#include "chat/attachments/AttachmentPresentation.h"

#include "design/Symbols.h"
#include "platform/pdf/PDFDocument.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <array>
#include <cmath>

namespace kelvor::app {
namespace {

constexpr std::array composerImageExtensions{"png", "jpg", "jpeg", "gif", "heic", "tiff", "webp"};
constexpr std::array imageExtensions{"png", "jpg", "jpeg", "gif", "heic", "tiff", "webp", "bmp"};

// The text after the name's last dot, lower-cased; empty without one.
QString pathExtension(const std::string& fileName) {
    const QString name = QString::fromStdString(fileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return {};
    }
    return name.mid(dot + 1).toLower();
}

template <std::size_t N> bool contains(const std::array<const char*, N>& list, const QString& value) {
    for (const char* entry : list) {
        if (value == QLatin1String(entry)) {
            return true;
        }
    }
    return false;
}

// A white card with a hairline frame, content drawn by `draw`.
QImage chipCanvas(QSize size, qreal ratio, const std::function<void(QPainter&)>& draw) {
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, size.width(), size.height()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.setPen(QPen(QColor::fromRgbF(232 / 255.0F, 236 / 255.0F, 244 / 255.0F, 0.55F), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(frame);
    draw(painter);
    return image;
}

std::optional<QImage> loadPdfThumbnail(const QString& path, QSize chip, qreal ratio) {
    const auto document = PDFDocument::open(path.toStdString());
    if (!document || document->pageCount() < 1) {
        return std::nullopt;
    }
    // At scale 1 a page's pixels are its points: the media box.
    const auto page = pdfPageImage(*document, 0, 1.0, 16'000'000);
    if (!page || page->width() <= 0 || page->height() <= 0) {
        return std::nullopt;
    }
    const QSizeF drawn = pdfThumbnailSize(QSizeF(page->size()), QSizeF(chip));
    auto thumbnail = pdfPageImage(*document, 0, drawn.width() / page->width() * ratio, 16'000'000);
    if (!thumbnail) {
        return std::nullopt;
    }
    thumbnail->setDevicePixelRatio(static_cast<qreal>(thumbnail->width()) / drawn.width());
    return thumbnail;
}

} // namespace

QString statusLabel(const ChatAttachmentItem& item) {
    if (item.status == "ready") {
        return QStringLiteral("Ready");
    }
    if (item.status == "failed") {
        return item.lastError ? QString::fromStdString(*item.lastError)
                              : QStringLiteral("Couldn't process file");
    }
    return QStringLiteral("Processing…");
}

QString symbolName(const ChatAttachmentItem& item) {
    const QString extension = pathExtension(item.fileName);
    if (extension == QLatin1String("pdf")) {
        return QStringLiteral("doc.fill");
    }
    if (contains(composerImageExtensions, extension)) {
        return QStringLiteral("photo.fill");
    }
    return QStringLiteral("doc.text.fill");
}

bool isImage(const ChatMessageAttachment& attachment) {
    if (attachment.mimeType) {
        if (attachment.mimeType->starts_with("image/")) {
            return true;
        }
    }
    return contains(imageExtensions, pathExtension(attachment.fileName));
}

bool isPdfAttachment(const ChatMessageAttachment& attachment) {
    return attachment.mimeType == std::optional<std::string>("application/pdf") ||
           QString::fromStdString(attachment.fileName).toLower().endsWith(QLatin1String(".pdf"));
}

std::optional<QImage> pdfPageImage(const PDFDocument& document, int index, double scale,
                                   std::int64_t maxPixels) {
    const auto page = document.renderPageInColor(index, scale, maxPixels);
    if (!page) {
        return std::nullopt;
    }
    return QImage(page->pixels.data(), page->width, page->height, page->width * 3, QImage::Format_RGB888)
        .copy();
}

QRectF aspectFitRect(QSizeF content, const QRectF& box) {
    if (content.width() <= 0 || content.height() <= 0) {
        return {};
    }
    const qreal scale = std::min(box.width() / content.width(), box.height() / content.height());
    const QSizeF drawn = content * scale;
    return {box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
            drawn.height()};
}

QSizeF pdfThumbnailSize(QSizeF pageSize, QSizeF chip) {
    if (pageSize.width() <= 0 || pageSize.height() <= 0) {
        return {};
    }
    const qreal scale =
        std::min((chip.width() - 24) / pageSize.width(), (chip.height() - 24) / pageSize.height());
    return pageSize * scale;
}

QImage attachmentChipImage(const ChatMessageAttachment& attachment, QSize size, qreal devicePixelRatio) {
    const QString path = QString::fromStdString(attachment.localPath);
    const QSizeF chip(size);
    if (isImage(attachment)) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage loaded = reader.read();
        if (!loaded.isNull()) {
            return chipCanvas(size, devicePixelRatio, [&](QPainter& painter) {
                const QRectF box(10, 10, chip.width() - 20, chip.height() - 20);
                const QRectF target = aspectFitRect(loaded.deviceIndependentSize(), box);
                if (!target.isEmpty()) {
                    painter.drawImage(target, loaded);
                }
            });
        }
    }
    const bool pdf = isPdfAttachment(attachment);
    if (pdf) {
        if (const auto thumbnail = loadPdfThumbnail(path, size, devicePixelRatio)) {
            return chipCanvas(size, devicePixelRatio, [&](QPainter& painter) {
                const QSizeF drawn = thumbnail->deviceIndependentSize();
                painter.drawImage(
                    QPointF((chip.width() - drawn.width()) / 2, (chip.height() - drawn.height()) / 2),
                    *thumbnail);
            });
        }
    }
    const QString symbol = pdf                   ? QStringLiteral("doc.richtext.fill")
                           : isImage(attachment) ? QStringLiteral("photo.fill")
                                                 : QStringLiteral("doc.text.fill");
    return chipCanvas(size, devicePixelRatio, [&](QPainter& painter) {
        constexpr qreal side = 42;
        const QRectF target((chip.width() - side) / 2, (chip.height() - side) / 2, side, side);
        paintKelvorSymbol(painter, symbol, target, QColor(0x8E, 0x8E, 0x93));
    });
}

bool copyAttachmentFile(const QString& source, const QString& destination) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Written beside the target and moved over it once complete.
    QSaveFile output(destination);
    if (!output.open(QIODevice::WriteOnly)) {
        return false;
    }
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(1 << 20);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError) {
            output.cancelWriting();
            return false;
        }
        if (output.write(chunk) != chunk.size()) {
            output.cancelWriting();
            return false;
        }
    }
    return output.commit();
}

void saveAttachmentCopy(const ChatMessageAttachment& attachment, QWidget* parent) {
    const QString fileName = QString::fromStdString(attachment.fileName);
    const QString suggested = QDir(QDir::homePath()).filePath(fileName);
    // The dialog asks before replacing a file that exists.
    const QString chosen = QFileDialog::getSaveFileName(parent, QStringLiteral("Save As…"), suggested);
    if (chosen.isEmpty()) {
        return;
    }
    copyAttachmentFile(QString::fromStdString(attachment.localPath), chosen);
}

} // namespace kelvor::app
