#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace kelvor::app {

// Plain text wrapped at word boundaries to the widget's width, at most
// `maxLines` lines (0: no limit) with the last line cut with "…" when the
// text goes on. Height follows the width. Mouse events pass through. Main
// thread only.
class LineLimitedText final : public QWidget {
    Q_OBJECT

public:
    LineLimitedText(const QFont& font, const QColor& color, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return text_; }
    // Lines shown at the current width.
    [[nodiscard]] int shownLineCount() const;
    [[nodiscard]] bool isTruncated() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Lines {
        QStringList texts;
        bool truncated = false;
    };
    [[nodiscard]] Lines layoutLines(int width) const;

    QFont font_;
    QColor color_;
    int maxLines_;
    QString text_;
};

} // namespace kelvor::app
