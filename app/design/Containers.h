#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace kelvor::app {

// Holds `content` at most 720 wide, centred in whatever width it is given.
// Takes ownership of the content. Main thread only.
class KelvorContentColumn final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumContentWidth = 720;

    explicit KelvorContentColumn(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

private:
    QWidget* content_;
};

// A titled section: a row of a 3 × 16 accent bar (radius 2) and the title in
// capitals (system 11, semibold, tracking 0.6, `kelvorNavy`), then the content
// 10 below; everything leading-aligned. The title is shown as plain text.
// Takes ownership of the content. Main thread only.
class KelvorAccentSection final : public QWidget {
    Q_OBJECT

public:
    KelvorAccentSection(const QString& title, const QColor& accent, QWidget* content,
                        QWidget* parent = nullptr);

    QString shownTitle() const;
    QColor accent() const { return accent_; }
    QWidget* content() const { return content_; }
    QWidget* accentBar() const { return bar_; }

private:
    QColor accent_;
    QLabel* title_;
    QWidget* bar_;
    QWidget* content_;
};

} // namespace kelvor::app
