#include "chat/markdown/MathMarkers.h"

#include <algorithm>
#include <vector>

namespace kelvor::app {
namespace {

bool isSpaceNotLineEnd(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpacesNotLineEnds(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isSpaceNotLineEnd(text[from])) {
        ++from;
    }
    while (to > from && isSpaceNotLineEnd(text[to - 1])) {
        --to;
    }
    return text.mid(from, to - from);
}

// Percent-encodes the LaTeX as a URL query does (letters, digits and
// !$&'()*+,-./:;=?@_~ stay). Parentheses stay only when they pair up: an
// unpaired one would end the Markdown link early.
QString encodeQuery(const QString& latex) {
    std::vector<bool> paired(static_cast<std::size_t>(latex.size()), false);
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < latex.size(); ++i) {
        if (latex[i] == QLatin1Char('(')) {
            open.push_back(i);
        } else if (latex[i] == QLatin1Char(')') && !open.empty()) {
            paired[static_cast<std::size_t>(open.back())] = true;
            paired[static_cast<std::size_t>(i)] = true;
            open.pop_back();
        }
    }
    QString result;
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        result +=
            QString::fromLatin1(QUrl::toPercentEncoding(latex.mid(start, end - start), "!$&'()*+,/:;=?@"));
    };
    for (qsizetype i = 0; i < latex.size(); ++i) {
        if ((latex[i] == QLatin1Char('(') || latex[i] == QLatin1Char(')')) &&
            !paired[static_cast<std::size_t>(i)]) {
            flush(i);
            result += latex[i] == QLatin1Char('(') ? QStringLiteral("%28") : QStringLiteral("%29");
            start = i + 1;
        }
    }
    flush(latex.size());
    return result;
}

struct MathMatch {
    QString latex;
    bool display = false;
    qsizetype end = 0; // just after the closing delimiter
};

// Where each math run of one line can close, found once from the end of the
// line, so that trying every "$" costs the same as reading the line once.
// An inline run opened before position i closes at the first "$" from i on
// that no backslash escapes (a backslash always escapes the "$" right after
// it: backslashes pair only with a following "$"); a display run at the
// first "$$" from i on.
class LineCloses {
public:
    explicit LineCloses(const QString& line)
        : inlineClose_(static_cast<std::size_t>(line.size()) + 1, -1),
          displayClose_(static_cast<std::size_t>(line.size()) + 1, -1) {
        for (qsizetype i = line.size() - 1; i >= 0; --i) {
            const auto at = static_cast<std::size_t>(i);
            const bool dollar = line[i] == QLatin1Char('$');
            inlineClose_[at] =
                dollar && (i == 0 || line[i - 1] != QLatin1Char('\\')) ? i : inlineClose_[at + 1];
            displayClose_[at] =
                dollar && i + 1 < line.size() && line[i + 1] == QLatin1Char('$') ? i : displayClose_[at + 1];
        }
    }

    // The first unescaped "$" at or after `from`, or -1.
    [[nodiscard]] qsizetype inlineClose(qsizetype from) const { return inlineClose_[index(from)]; }
    // The first "$$" at or after `from`, or -1.
    [[nodiscard]] qsizetype displayClose(qsizetype from) const { return displayClose_[index(from)]; }

private:
    [[nodiscard]] std::size_t index(qsizetype from) const {
        return static_cast<std::size_t>(
            std::min<qsizetype>(from, static_cast<qsizetype>(inlineClose_.size()) - 1));
    }

    std::vector<qsizetype> inlineClose_;
    std::vector<qsizetype> displayClose_;
};

std::optional<MathMatch> parseInlineMath(const QString& line, qsizetype start, const LineCloses& closes) {
    // The run's first character is never "$" (that would be display math).
    const qsizetype close = closes.inlineClose(start);
    if (close < 0) {
        return std::nullopt;
    }
    QString collected = line.mid(start, close - start);
    collected.replace(QLatin1String("\\$"), QLatin1String("$"));
    const QString latex = trimSpacesNotLineEnds(collected);
    if (latex.isEmpty()) {
        return std::nullopt;
    }
    return MathMatch{latex, false, close + 1};
}

std::optional<MathMatch> parseMathAt(const QString& line, qsizetype position, const LineCloses& closes) {
    if (position + 1 >= line.size()) {
        return std::nullopt;
    }
    if (line[position + 1] == QLatin1Char('$')) {
        const qsizetype close = closes.displayClose(position + 2);
        if (close < 0) {
            return std::nullopt;
        }
        const QString latex = line.mid(position + 2, close - position - 2).trimmed();
        if (latex.isEmpty()) {
            return std::nullopt;
        }
        return MathMatch{latex, true, close + 2};
    }
    return parseInlineMath(line, position + 1, closes);
}

QString rewriteMathInLine(const QString& line) {
    if (!line.contains(QLatin1Char('$'))) {
        return line;
    }
    const LineCloses closes(line);
    QString result;
    result.reserve(line.size());
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == QLatin1Char('$')) {
            if (const auto math = parseMathAt(line, i, closes)) {
                result += mathImageLink(math->latex, math->display);
                i = math->end;
                continue;
            }
        }
        result += line[i];
        ++i;
    }
    return result;
}

} // namespace

std::vector<MathRun> mathRunsInLine(const QString& line) {
    std::vector<MathRun> runs;
    if (!line.contains(QLatin1Char('$'))) {
        return runs;
    }
    const LineCloses closes(line);
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == QLatin1Char('$')) {
            if (auto math = parseMathAt(line, i, closes)) {
                i = math->end;
                runs.push_back({std::move(math->latex), math->display});
                continue;
            }
        }
        ++i;
    }
    return runs;
}

std::optional<FenceRun> detectMathFence(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == QLatin1Char(' ')) {
        ++i;
    }
    if (i >= line.size() || (line[i] != QLatin1Char('`') && line[i] != QLatin1Char('~'))) {
        return std::nullopt;
    }
    const QChar character = line[i];
    qsizetype length = 0;
    while (i + length < line.size() && line[i + length] == character) {
        ++length;
    }
    if (length < 3) {
        return std::nullopt;
    }
    return FenceRun{character, length};
}

QString mathImageLink(const QString& latex, bool display) {
    const QString link = QStringLiteral("![\u2063](") +
                         QLatin1String(display ? mathBlockScheme : mathInlineScheme) +
                         QStringLiteral("://m?") + encodeQuery(latex) + QLatin1Char(')');
    return display ? QStringLiteral("\n\n") + link + QStringLiteral("\n\n") : link;
}

std::optional<QString> parseMathImageURL(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String(mathInlineScheme) && scheme != QLatin1String(mathBlockScheme)) {
        return std::nullopt;
    }
    if (url.host() != QLatin1String("m") || !url.hasQuery()) {
        return std::nullopt;
    }
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    return QUrl::fromPercentEncoding(query);
}

QString rewriteMathMarkers(const QString& text) {
    if (!text.contains(QLatin1Char('$'))) {
        return text;
    }
    QString result;
    result.reserve(text.size() + text.size() / 4);
    std::optional<FenceRun> fence;
    qsizetype start = 0;
    while (start <= text.size()) {
        // A line ends at a line feed that does not follow a carriage return
        // (CR LF is one character, not a line end).
        qsizetype end = start;
        while (end < text.size() &&
               !(text[end] == QLatin1Char('\n') && (end == 0 || text[end - 1] != QLatin1Char('\r')))) {
            ++end;
        }
        const bool hasFeed = end < text.size();
        const QString line = text.mid(start, end - start);
        if (const auto run = detectMathFence(line)) {
            if (!fence) {
                fence = run;
            } else if (run->character == fence->character && run->length >= fence->length) {
                fence.reset();
            }
            result += line;
        } else if (fence) {
            result += line;
        } else {
            result += rewriteMathInLine(line);
        }
        if (!hasFeed) {
            break;
        }
        result += QLatin1Char('\n');
        start = end + 1;
    }
    return result;
}

} // namespace kelvor::app
