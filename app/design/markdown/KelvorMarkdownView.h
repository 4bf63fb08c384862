#pragma once

#include "design/MarkdownTheme.h"

#include <QWidget>
#include <memory>

class QTextDocument;

namespace kelvor::app {

// Shows Markdown rendered with a theme: the document from
// `buildMarkdownDocument`, plus what Qt's text layout cannot draw itself:
// the rounded `kelvorMidnight` panel and language label of code blocks, the
// bar beside block quotes and the hairline of thematic breaks. Its height
// follows its width (never cut vertically). Read-only; main thread only.
class KelvorMarkdownView final : public QWidget {
    Q_OBJECT

public:
    explicit KelvorMarkdownView(const KelvorMarkdownTheme& theme = kelvorMarkdownTheme(),
                                QWidget* parent = nullptr);
    ~KelvorMarkdownView() override;

    void setMarkdown(const QString& markdown);
    QTextDocument& document() const { return *document_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const KelvorMarkdownTheme& theme_;
    std::unique_ptr<QTextDocument> document_;
};

} // namespace kelvor::app
