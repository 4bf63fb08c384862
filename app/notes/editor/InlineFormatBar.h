#pragma once

#include "notes/model/NoteBlock.h"

#include <QWidget>
#include <functional>

namespace kelvor {

// The floating bar over a selection: bold, italic, underline, strikethrough and
// highlight toggles, each lit when the whole selection carries its style. A
// click reports the toggle's style. Never takes the keyboard focus, so the
// selection stays. Main thread only.
class InlineFormatBar : public QWidget {
    Q_OBJECT

public:
    explicit InlineFormatBar(QWidget* parent = nullptr);

    void setActive(InlineStyle active);
    InlineStyle active() const { return active_; }
    void setOnToggle(std::function<void(InlineStyle)> onToggle) { onToggle_ = std::move(onToggle); }

    // The rectangle of the toggle at `index` (bar order), in the bar's coordinates.
    QRect toggleRect(int index) const;
    static QString tooltip(int index);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    int toggleAt(QPoint point) const;

    InlineStyle active_;
    std::function<void(InlineStyle)> onToggle_;
};

} // namespace kelvor
