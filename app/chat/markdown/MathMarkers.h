#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace kelvor::app {

// Dollar-sign math in chat Markdown becomes image links with private schemes
// before parsing: "$x$" → inline ("kelvor-math-inline://m?x"), "$$x$$" →
// display ("kelvor-math-block://m?x", in a paragraph of its own). Lines of
// fenced code blocks are left alone. Pure functions; any thread.

// The Markdown with every math run replaced; text without "$" comes back as is.
QString rewriteMathMarkers(const QString& text);

// One math run of a line outside code: its LaTeX and whether it is display math.
struct MathRun {
    QString latex;
    bool display = false;
};
// The math runs of one line (without its line feed), as `rewriteMathMarkers`
// finds them.
std::vector<MathRun> mathRunsInLine(const QString& line);

// The replacement text of one math run.
QString mathImageLink(const QString& latex, bool display);

// The LaTeX of a math image link, or nothing for another URL.
std::optional<QString> parseMathImageURL(const QUrl& url);

inline constexpr const char* mathInlineScheme = "kelvor-math-inline";
inline constexpr const char* mathBlockScheme = "kelvor-math-block";

// A fence line: after at most three spaces, a run of at least three
// backticks or tildes. The character and the run's length.
struct FenceRun {
    QChar character;
    qsizetype length = 0;
};
std::optional<FenceRun> detectMathFence(QStringView line);

} // namespace kelvor::app
