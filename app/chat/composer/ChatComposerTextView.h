#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QUrl>
#include <functional>

namespace kelvor::app {

// The composer's plain-text editor: system 15 in `kelvorNavy`, no frame, no
// margins, on the card's white (painted by the editor, so typing repaints it
// alone). It grows with its text from 36 to 278 high and
// shows a vertical scroller only at the top height. Return sends (`onSend`);
// Shift+Return and Alt+Return break the line.
// Heights are measured after the event in which the text or the width
// changed, several requests collapsing into one measurement, and reported
// through `onHeightChanged` only when they move by more than 0.5. A paste or a
// drop carrying local file URLs is handed to the host (`onFilesPasted`, drops
// pass to the composer card) instead of being inserted as text; a paste keeps
// only the files `acceptsFile` takes, and one that keeps none pastes its text.
// Main thread only.
class ChatComposerTextView final : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr qreal minimumHeight = 36;
    static constexpr qreal maximumHeight = 278;

    explicit ChatComposerTextView(QWidget* parent = nullptr);

    std::function<void()> onSend;
    std::function<void(qreal height)> onHeightChanged;
    std::function<void(QList<QUrl>)> onFilesPasted;
    std::function<bool(const QUrl&)> acceptsFile; // absent: every local file

    // The host's text: replaces the editor's when it differs, keeping the
    // caret at its place or at the new end, whichever comes first.
    void setHostText(const QString& text);
    // Disabled, the text can be neither edited nor selected.
    void setEditorEnabled(bool enabled);
    [[nodiscard]] bool isEditorEnabled() const { return enabled_; }
    // Each new value asks for keyboard focus once; a repeated value does nothing.
    void setFocusRequest(int request);

    [[nodiscard]] qreal reportedHeight() const { return lastReportedHeight_; }
    [[nodiscard]] qreal measuredWidth() const { return measuredWidth_; }
    [[nodiscard]] bool hasPendingMeasurement() const { return pending_; }
    // Measures now (also what a pending request runs).
    void measureHeight();
    // The height the text needs at the viewport's width, before clamping.
    [[nodiscard]] qreal contentHeight() const;

    // Local file URLs of a paste or drop, in order (others are skipped).
    [[nodiscard]] static QList<QUrl> localFileUrls(const QMimeData& data);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void scheduleHeightUpdate();

    bool enabled_ = true;
    int handledFocusRequest_ = 0;
    qreal measuredWidth_ = 0;
    qreal lastReportedHeight_ = minimumHeight;
    bool pending_ = false;
};

} // namespace kelvor::app
