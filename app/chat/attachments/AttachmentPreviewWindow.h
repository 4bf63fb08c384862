#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kelvor::app {

// The attachment "Preview" window: an image, the first pages of a PDF, or a
// text file (shown as plain text), one file at a time; showing another file
// replaces the first. A file it cannot read shows a short message.
// Main thread only.
class AttachmentPreviewWindow final : public QWidget {
    Q_OBJECT

public:
    explicit AttachmentPreviewWindow(QWidget* parent = nullptr);

    // The process's window, made on first use.
    static AttachmentPreviewWindow& shared();

    // Loads `path` and brings the window to the front.
    void showFile(const QString& path);

    QString currentPath() const { return path_; }
    // What is showing: "image", "pdf", "text" or "message".
    QString currentKind() const { return kind_; }

    // Pages of a PDF shown at most, and bytes of a text file read at most.
    static constexpr int maximumPdfPages = 20;
    static constexpr qint64 maximumTextBytes = 2 * 1024 * 1024;

private:
    void showImage(const QImage& image);
    bool showPdf(const QString& path);
    bool showText(const QString& path);
    void showMessage(const QString& message);

    QString path_;
    QString kind_;
    QStackedWidget* stack_ = nullptr;
    QScrollArea* pictures_ = nullptr;
    QWidget* pictureColumn_ = nullptr;
    QVBoxLayout* pictureLayout_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace kelvor::app
