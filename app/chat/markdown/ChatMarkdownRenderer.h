#pragma once

#include "chat/text/AttributedText.h"
#include "design/markdown/CmarkDocument.h"

#include <QColor>
#include <QString>
#include <set>
#include <utility>
#include <vector>

namespace kelvor::app {

class ChatRichText;

// How much typeset math one answer may show: formulas past the count, or
// whose images would take the answer past the bytes, show as their TeX
// source (as a formula longer than `maximumTexLength` does). Keys are
// (LaTeX, display); a formula repeated in one answer counts once, and a
// formula shown once stays shown when its block is rendered again.
class MathBudget {
public:
    static constexpr int maximumFormulas = 1000;
    static constexpr qint64 maximumImageBytes = qint64{64} << 20;
    static constexpr qsizetype maximumTexLength = 4096;

    // Whether the formula may be asked of the typesetter.
    bool mayRequest(const QString& latex, bool display);
    // Whether its typeset image of `bytes` may be shown.
    bool mayShow(const QString& latex, bool display, qint64 bytes);

    [[nodiscard]] int requestedCount() const { return static_cast<int>(requested_.size()); }
    [[nodiscard]] qint64 shownBytes() const { return shownBytes_; }

private:
    std::set<std::pair<QString, bool>> requested_;
    std::set<std::pair<QString, bool>> shown_;
    qint64 shownBytes_ = 0;
};

// Renders chat Markdown (GitHub-flavoured: tables, strikethrough, task lists;
// no autolinks; smart punctuation) into styled text with the chat's fixed
// type scale: answers in the transcript and the meetings' live summary.
// Math written with dollar signs becomes typeset images and code blocks are
// coloured, both read from `richText`'s caches (fallbacks while they are
// missing); only http, https and mailto destinations become links. Nesting
// deeper than `maximumNestingDepth` (lists, quotes, emphasis…) renders as
// plain text, so no input recurses without bound.
// Stateless between calls; main thread only (fonts).
namespace ChatMarkdownRenderer {

inline constexpr int maximumNestingDepth = 32;

AttributedText render(const QString& markdown, ChatRichText* richText);

// A top-level block whose Markdown source is longer than this (a code block
// apart) renders as plain text: a block renders in one piece.
inline constexpr qsizetype maximumFormattedBlock = 65536;

// A text parsed for rendering block by block: math markers rewritten, then
// the syntax tree. Pure: any thread may parse; the tree then belongs to
// whoever holds it.
struct ParsedMarkdown {
    CmarkDocument document;
    std::vector<qsizetype> lineStarts; // byte offsets of the parsed text's lines

    // The top-level blocks, in order.
    [[nodiscard]] std::vector<cmark_node*> blocks() const;
    // About how long a block's source is (bytes of the lines it spans).
    [[nodiscard]] qsizetype sourceLength(cmark_node* block) const;
};
ParsedMarkdown parse(const QString& markdown);

// One top-level block of a parsed text; the blocks of one text rendered in
// order and joined are `render` of the text. `budget` is the answer's.
AttributedText renderBlock(const ParsedMarkdown& parsed, cmark_node* block, ChatRichText* richText,
                           MathBudget& budget);

// The render state of one text.
class Builder {
public:
    Builder(QColor baseColor, ChatRichText* richText, MathBudget& budget)
        : baseColor_(std::move(baseColor)), richText_(richText), budget_(budget) {}

    AttributedText renderMarkdownBlock(cmark_node* node);
    AttributedText renderParagraph(cmark_node* node);
    AttributedText renderHeading(cmark_node* node);
    AttributedText renderBlockQuote(cmark_node* node);
    AttributedText renderCodeBlock(cmark_node* node);
    AttributedText renderThematicBreak(cmark_node* node);
    AttributedText renderListItem(cmark_node* item, const QString& marker);
    AttributedText renderMarkdownInline(cmark_node* node, const TextAttributes& attributes);
    AttributedText renderInlineChildren(cmark_node* container, const TextAttributes& attributes);
    static TextAttributes applyFontTraits(const TextAttributes& attributes, bool bold, bool italic);
    AttributedText renderInlineCode(const QString& code, const TextAttributes& attributes);
    AttributedText renderMathImage(cmark_node* image, const TextAttributes& attributes);
    // A node nested too deep: the text of everything in it, one line per
    // block, in the body attributes.
    AttributedText renderAsText(cmark_node* node);

    TextAttributes bodyAttributes() const;
    int listDepth() const { return listDepth_; }

private:
    QColor baseColor_;
    ChatRichText* richText_;
    MathBudget& budget_;
    int listDepth_ = 0;
    int depth_ = 0; // block and inline nodes entered
};

} // namespace ChatMarkdownRenderer

} // namespace kelvor::app
