#pragma once

#include <QLabel>

namespace kelvor::app {

// One line of plain text for names that may be long (a user's entry, a file):
// when the label is narrower than its text it shows the text cut at the end
// with "…", and hovering it shows the whole text as a tooltip. text(), and so
// the name assistive technology reads, is always the whole text. It may
// shrink to the ellipsis alone; its hint is the whole text's width. Main
// thread only.
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // What is drawn at the current width.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool isElided() const { return shownText() != text(); }

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvor::app
