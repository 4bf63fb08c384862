#pragma once

#include <QString>
#include <QWidget>
#include <optional>

namespace kelvor::app {

class LineLimitedText;

// The spinning ring of the tool badge: a 2-wide circle stroked with a conic
// blue–teal gradient, turned by 120° a second on the animation clock (one
// turn every 3 s, all rings in step). Main thread only.
class ChatActiveToolRing final : public QWidget {
    Q_OBJECT

public:
    explicit ChatActiveToolRing(QWidget* parent = nullptr);

    // The ring's clockwise turn at `seconds`, in degrees (0…360).
    [[nodiscard]] static qreal rotationDegrees(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The tool's symbol in `kelvorBlue` on a light blue 26-wide disc inside the
// spinning ring; 30 × 30. An unknown symbol name draws no symbol.
class ChatToolIconBadge final : public QWidget {
    Q_OBJECT

public:
    explicit ChatToolIconBadge(const QString& systemName, QWidget* parent = nullptr);

    [[nodiscard]] const QString& systemName() const { return systemName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemName_;
};

// The running-tool card: the badge, the tool's present-tense `label`
// (14-point medium `kelvorNavy`, wrapping) over the quoted `query` (12-point
// `kelvorGray`, one line, cut with "…"; no line when the query is absent or
// empty), and three wave bars at the trailing edge; padded 12 × 10 on a
// `kelvorMist` rounded panel (radius 10) with a 1-wide gradient border. Its
// height follows its width. Texts are plain text. Main thread only.
class ChatActiveToolCard final : public QWidget {
    Q_OBJECT

public:
    ChatActiveToolCard(const QString& toolName, const QString& label, const std::optional<QString>& query,
                       QWidget* parent = nullptr);

    [[nodiscard]] const QString& toolName() const { return toolName_; }
    [[nodiscard]] QString labelText() const;
    // The query line as shown (with its quotation marks), or empty when none.
    [[nodiscard]] QString queryText() const;
    [[nodiscard]] bool isQueryTruncated() const;
    [[nodiscard]] int labelLineCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString toolName_;
    LineLimitedText* label_;
    LineLimitedText* query_ = nullptr;
};

} // namespace kelvor::app
