#pragma once

#include "chat/text/AttributedText.h"
#include "chat/text/BlockPanels.h"
#include "chat/transcript/TranscriptScrollFollower.h"

#include <QPointer>
#include <QTextBrowser>
#include <functional>
#include <string>
#include <vector>

namespace kelvor::app {

class BackendCoordinator;

// A read-only view of a streamed Markdown text, rendered as a sealed prefix
// plus a tail: each update renders only the pieces it completes (paragraphs,
// or cuts of 480 characters outside open code fences), once, and the
// unfinished tail again. A text that does not extend the one applied starts
// over. Edited through QTextCursor; block panels (code) are painted under the
// text. Links open only for http and https addresses, on click; images come
// only from the renderer itself (its math), never from a URL. Main thread only.
class KelvorMarkdownTextView final : public QTextBrowser {
    Q_OBJECT

public:
    // Renders one piece of Markdown source; the chat's renderer by default.
    using Renderer = std::function<AttributedText(const QString& markdown)>;
    static constexpr std::ptrdiff_t tailLimit = 480;
    static constexpr int horizontalInset = 28;
    static constexpr int verticalInset = 18;

    explicit KelvorMarkdownTextView(Renderer renderer = {}, QWidget* parent = nullptr);

    void applyMarkdown(const std::string& text);
    // Shows `text` in 13 grey unless a placeholder already shows.
    void showPlaceholder(const QString& text);
    void reset();

    [[nodiscard]] bool showingPlaceholder() const { return showingPlaceholder_; }
    [[nodiscard]] const std::string& appliedMarkdown() const { return appliedMarkdown_; }
    [[nodiscard]] const std::string& tailBuffer() const { return tailBuffer_; }
    // The sealed prefix's length in the writer's units.
    [[nodiscard]] qsizetype sealedLength() const { return sealedLength_; }

    // The desktop's browser unless replaced (tests).
    void setLinkOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }
    [[nodiscard]] static bool isOpenableLink(const QUrl& url);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void clearDocument();
    void sealHere();
    void dropTail();
    void append(const AttributedText& text);

    Renderer renderer_;
    std::function<void(const QUrl&)> opener_;
    bool showingPlaceholder_ = false;
    std::string appliedMarkdown_;
    qsizetype sealedLength_ = 0;
    std::string tailBuffer_;
    BlockPanelLayer* panels_;
};

// The live summary of the meeting being recorded: the text view bound to the
// coordinator's one summary callback (the view bound last receives the
// updates), showing `placeholder` while the summary is blank, and staying at
// the end while the reader is within 40 of it and not scrolling. The reader
// scrolls while dragging the scroll bar, and from a wheel turn or a scrolling
// key until 150 ms pass without one. Updates while the view is not on screen
// are ignored; the next bind shows the summary current then. Main thread only.
class MeetingLiveSummaryView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pinDistance = 40;
    static constexpr int scrollPauseMs = 150;

    explicit MeetingLiveSummaryView(KelvorMarkdownTextView::Renderer renderer = {},
                                    QWidget* parent = nullptr);

    void setPlaceholder(const QString& placeholder) { placeholder_ = placeholder; }
    [[nodiscard]] const QString& placeholder() const { return placeholder_; }
    // Takes the coordinator's summary callback and shows its summary now.
    void bind(BackendCoordinator& coordinator);
    void applyLiveSummary(const std::string& text);

    [[nodiscard]] KelvorMarkdownTextView& textView() const { return *text_; }
    [[nodiscard]] bool pinnedToBottom() const { return follower_->pinnedToBottom(); }
    [[nodiscard]] bool userScrolling() const { return follower_->userScrolling(); }

    // The reader's live scroll (also driven by the scroll bar and the wheel).
    void willStartLiveScroll() { follower_->willStartLiveScroll(); }
    void didEndLiveScroll() { follower_->didEndLiveScroll(); }

private:
    KelvorMarkdownTextView* text_;
    TranscriptScrollFollower* follower_;
    QPointer<BackendCoordinator> bound_;
    QString placeholder_;
};

} // namespace kelvor::app
