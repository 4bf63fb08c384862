#pragma once

#include "chat/text/AttributedText.h"
#include "chat/text/BlockPanels.h"

#include <QTextEdit>
#include <functional>
#include <optional>

namespace kelvor::app {

// A read-only text view for chat text: shows an `AttributedText`, paints its
// block panels under the text, opens links and reports clicks on attachment
// chips. Only http, https and mailto links are opened; any other scheme is
// left alone. Main thread only.
class ChatTextView : public QTextEdit {
    Q_OBJECT

public:
    explicit ChatTextView(QWidget* parent = nullptr);

    void setAttributedText(const AttributedText& text);
    void appendAttributedText(const AttributedText& text);

    // The width pieces are built for: the text container's line width.
    qreal containerWidth() const;

    // Opens an allowed link; the desktop's handler unless replaced (tests).
    void setLinkOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }
    static bool isOpenableLink(const QUrl& url);

    // The attachment chip at a viewport point, if any.
    std::optional<QString> attachmentAt(const QPoint& viewportPoint) const;

signals:
    void attachmentActivated(const QString& attachmentID);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTextCharFormat formatAt(const QPoint& viewportPoint) const;

    std::function<void(const QUrl&)> opener_;
    BlockPanelLayer* panels_;
};

} // namespace kelvor::app
