#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kelvor::app {

// The layout every gate screen shares: on a white page, centred in a column
// at most 420 wide, the product mark, a heading and a body text, then the
// screen's own controls. Texts are plain text. Main thread only.
class GatePage : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnWidth = 420;

    GatePage(const QString& heading, const QString& body, QWidget* parent = nullptr);

    QLabel& headingLabel() const { return *heading_; }
    QLabel& bodyLabel() const { return *body_; }
    // The screen's controls go here, under the body, 12 apart.
    QVBoxLayout& controls() const { return *controls_; }

    // Wraps `label` at the column's width and gives it the height its text
    // needs there (a wrapped label's own hint guesses a narrower width).
    // Call again after the text changes.
    static void fitToColumn(QLabel& label);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* heading_;
    QLabel* body_;
    QVBoxLayout* controls_;
};

} // namespace kelvor::app
