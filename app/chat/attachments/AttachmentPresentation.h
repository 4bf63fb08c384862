#pragma once

#include "chat/ChatMessage.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

class QWidget;

namespace kelvor {
class PDFDocument;
}

namespace kelvor::app {

// Captions, icons and pictures of chat attachments. Symbol names are the
// design's ("doc.fill", "photo.fill" …). Main thread only (pictures).

// "Ready", the failure message (or "Couldn't process file"), or "Processing…".
QString statusLabel(const ChatAttachmentItem& item);
// The composer chip's icon: "doc.fill" (PDF), "photo.fill" (an image), else "doc.text.fill".
QString symbolName(const ChatAttachmentItem& item);
// An image by MIME type ("image/…") or by its name's extension.
bool isImage(const ChatMessageAttachment& attachment);
// A PDF by MIME type or by its name's extension.
bool isPdfAttachment(const ChatMessageAttachment& attachment);

// The chip picture of a sent attachment, `size` in logical pixels drawn at
// `devicePixelRatio`: the image fitted into the frame, the first page of a
// PDF, or the file kind's symbol; always a picture.
QImage attachmentChipImage(const ChatMessageAttachment& attachment, QSize size, qreal devicePixelRatio = 2);

// The rectangle a `content` of that size takes when fitted into `box`,
// centred (small images are enlarged).
QRectF aspectFitRect(QSizeF content, const QRectF& box);
// The drawn size of a PDF page of `pageSize` points in a chip of `chip`.
QSizeF pdfThumbnailSize(QSizeF pageSize, QSizeF chip);

// Page `index` of `document` in colour at `scale` (1: a pixel a point), at
// most `maxPixels`; nothing when the page cannot be drawn.
std::optional<QImage> pdfPageImage(const PDFDocument& document, int index, double scale,
                                   std::int64_t maxPixels);

// Copies `source` onto `destination`, replacing a file already there (the
// user agreed to it). False when the copy failed; nothing is left half-written.
bool copyAttachmentFile(const QString& source, const QString& destination);

// "Save As…": asks where, then copies; failures are silent.
void saveAttachmentCopy(const ChatMessageAttachment& attachment, QWidget* parent);

} // namespace kelvor::app
