#include "chat/attachments/AttachmentPreviewWindow.h"

#include "chat/attachments/AttachmentPresentation.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "platform/pdf/PDFDocument.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace kelvor::app {
namespace {

QLabel* pictureLabel(const QImage& image) {
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(image));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

AttachmentPreviewWindow::AttachmentPreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Preview"));
    resize(760, 860);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    pictures_ = new QScrollArea(stack_);
    pictures_->setWidgetResizable(true);
    pictures_->setAlignment(Qt::AlignCenter);
    QPalette background = pictures_->palette();
    background.setColor(QPalette::Window, kelvorMist());
    pictures_->setPalette(background);
    stack_->addWidget(pictures_);

    text_ = new QPlainTextEdit(stack_);
    text_->setReadOnly(true);
    text_->setFont(kelvorMonospacedFont(13));
    stack_->addWidget(text_);

    message_ = new QLabel(stack_);
    message_->setAlignment(Qt::AlignCenter);
    message_->setTextFormat(Qt::PlainText);
    message_->setFont(kelvorFont(14));
    setForeground(*message_, kelvorGray());
    stack_->addWidget(message_);
}

AttachmentPreviewWindow& AttachmentPreviewWindow::shared() {
    static QPointer<AttachmentPreviewWindow> window;
    if (window.isNull()) {
        window = new AttachmentPreviewWindow;
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &QObject::deleteLater);
    }
    return *window;
}

void AttachmentPreviewWindow::showFile(const QString& path) {
    path_ = path;
    setWindowTitle(QFileInfo(path).fileName());
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (!image.isNull()) {
        showImage(image);
    } else if (!showPdf(path) && !showText(path)) {
        showMessage(QStringLiteral("This file can't be previewed."));
    }
    show();
    raise();
    activateWindow();
}

void AttachmentPreviewWindow::showImage(const QImage& image) {
    kind_ = QStringLiteral("image");
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(pictureLabel(image));
    layout->addStretch();
    pictures_->setWidget(column);
    stack_->setCurrentWidget(pictures_);
}

bool AttachmentPreviewWindow::showPdf(const QString& path) {
    const QMimeDatabase types;
    if (types.mimeTypeForFile(path).name() != QLatin1String("application/pdf")) {
        return false;
    }
    const auto document = PDFDocument::open(path.toStdString());
    if (!document || document->pageCount() < 1) {
        return false;
    }
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(16);
    const qreal ratio = devicePixelRatioF();
    const int pages = std::min(document->pageCount(), maximumPdfPages);
    int shown = 0;
    for (int index = 0; index < pages; ++index) {
        auto image = pdfPageImage(*document, index, 1.0 * ratio, 40'000'000);
        if (!image) {
            continue;
        }
        image->setDevicePixelRatio(ratio);
        layout->addWidget(pictureLabel(*image));
        ++shown;
    }
    layout->addStretch();
    if (shown == 0) {
        delete column;
        return false;
    }
    kind_ = QStringLiteral("pdf");
    pictures_->setWidget(column);
    stack_->setCurrentWidget(pictures_);
    return true;
}

bool AttachmentPreviewWindow::showText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.read(maximumTextBytes);
    if (bytes.contains('\0')) {
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return false;
    }
    kind_ = QStringLiteral("text");
    text_->setPlainText(text);
    stack_->setCurrentWidget(text_);
    return true;
}

void AttachmentPreviewWindow::showMessage(const QString& message) {
    kind_ = QStringLiteral("message");
    message_->setText(message);
    stack_->setCurrentWidget(message_);
}

} // namespace kelvor::app
