#include "design/markdown/MarkdownDocumentBuilder.h"

#include "design/Palette.h"
#include "design/TextStyles.h"
#include "design/markdown/CmarkDocument.h"

#include <QFontMetricsF>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <cmark-gfm-core-extensions.h>

namespace kelvor::app {
namespace {

CmarkDocument parse(const QByteArray& utf8) {
    return parseCmark(utf8, CMARK_OPT_DEFAULT, {"table", "strikethrough", "autolink", "tasklist"});
}

QString literal(cmark_node* node) {
    return cmarkLiteral(node);
}

bool isType(cmark_node* node, const char* name) {
    return cmarkIsType(node, name);
}

// Where the next block goes and how the text around it looks.
struct Context {
    QColor textColor;
    qreal indent = 0;      // extra left margin (quotes)
    qreal rightIndent = 0; // extra right margin (quotes)
    int listDepth = 0;
    bool tightList = false;
};

class Builder {
public:
    Builder(QTextDocument& document, const KelvorMarkdownTheme& theme)
        : theme_(theme), document_(document), cursor_(&document) {}

    void blocks(cmark_node* parent, const Context& context) {
        for (cmark_node* node = cmark_node_first_child(parent); node != nullptr;
             node = cmark_node_next(node)) {
            block(node, context);
        }
    }

private:
    QTextCharFormat baseFormat(const Context& context) const {
        QTextCharFormat format;
        format.setFont(kelvorFont(theme_.baseSize));
        format.setForeground(context.textColor);
        return format;
    }

    QTextBlockFormat paragraphFormat(const Context& context) const {
        QTextBlockFormat format;
        format.setTopMargin(theme_.paragraphMarginTop);
        format.setBottomMargin(context.tightList ? 0 : theme_.paragraphMarginBottom);
        format.setLeftMargin(context.indent);
        format.setRightMargin(context.rightIndent);
        format.setLineHeight(theme_.em(theme_.paragraphLineSpacingEm), QTextBlockFormat::LineDistanceHeight);
        return format;
    }

    // Starts a block: the empty block the cursor stands in is used first.
    void startBlock(const QTextBlockFormat& format, const QTextCharFormat& charFormat) {
        if (freshBlock_) {
            cursor_.setBlockFormat(format);
            cursor_.setBlockCharFormat(charFormat);
            cursor_.setCharFormat(charFormat);
            freshBlock_ = false;
        } else {
            cursor_.insertBlock(format, charFormat);
        }
    }

    // Continues after a frame: Qt always leaves an empty block behind one.
    void leaveFrame(QTextFrame* frame) {
        cursor_.setPosition(frame->lastPosition());
        cursor_.movePosition(QTextCursor::NextBlock);
        freshBlock_ = true;
    }

    QTextFrame* enterFrame(const QTextFrameFormat& format) {
        if (!freshBlock_) {
            // A frame goes into a block of its own, outside any list.
            cursor_.insertBlock(QTextBlockFormat(), QTextCharFormat());
        }
        QTextFrame* frame = cursor_.insertFrame(format);
        freshBlock_ = true;
        return frame;
    }

    void block(cmark_node* node, const Context& context) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            startBlock(paragraphFormat(context), baseFormat(context));
            inlines(node, baseFormat(context));
            return;
        case CMARK_NODE_HEADING:
            heading(node, context);
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            blockQuote(node, context);
            return;
        case CMARK_NODE_CODE_BLOCK:
            codeBlock(node);
            return;
        case CMARK_NODE_HTML_BLOCK: {
            startBlock(paragraphFormat(context), baseFormat(context));
            cursor_.insertText(literal(node).trimmed(), baseFormat(context));
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            thematicBreak(context);
            return;
        case CMARK_NODE_LIST:
            list(node, context);
            return;
        default:
            break;
        }
        if (isType(node, "table")) {
            table(node, context);
            return;
        }
        blocks(node, context); // anything else: its children
    }

    void heading(cmark_node* node, const Context& context) {
        const auto& style = theme_.heading(cmark_node_get_heading_level(node));
        QTextBlockFormat format;
        format.setTopMargin(style.marginTop);
        format.setBottomMargin(style.marginBottom);
        format.setLeftMargin(context.indent);
        format.setRightMargin(context.rightIndent);
        format.setLineHeight(theme_.em(theme_.headingLineSpacingEm), QTextBlockFormat::LineDistanceHeight);
        format.setHeadingLevel(cmark_node_get_heading_level(node));
        QTextCharFormat text;
        text.setFont(kelvorFont(theme_.em(style.sizeEm), theme_.headingWeight));
        text.setForeground(style.color);
        startBlock(format, text);
        inlines(node, text);
    }

    void blockQuote(cmark_node* node, const Context& context) {
        const auto& style = theme_.blockQuote;
        QTextFrameFormat format;
        format.setTopMargin(style.marginTop);
        format.setBottomMargin(style.marginBottom);
        format.setLeftMargin(context.indent);
        format.setProperty(MarkdownProperty::BlockQuote, true);
        QTextFrame* frame = enterFrame(format);
        Context inner = context;
        inner.textColor = style.textColor;
        inner.indent = style.barWidth + theme_.em(style.paddingEm);
        inner.rightIndent = theme_.em(style.paddingEm);
        blocks(node, inner);
        trimLastMargin(frame);
        leaveFrame(frame);
    }

    // The space under a frame's last block belongs to the frame's own margin.
    void trimLastMargin(QTextFrame* frame) {
        QTextCursor last = frame->lastCursorPosition();
        QTextBlockFormat format = last.blockFormat();
        format.setBottomMargin(0);
        last.setBlockFormat(format);
    }

    void codeBlock(cmark_node* node) {
        const auto& style = theme_.codeBlock;
        const char* info = cmark_node_get_fence_info(node);
        const QString language =
            codeBlockLanguageLabel(info != nullptr ? QString::fromUtf8(info) : QString());
        // The code sits in the frame's padding (the vertical one, all round);
        // the language row, when there is one, adds to the first line's top.
        QTextFrameFormat format;
        format.setTopMargin(style.marginTop);
        format.setBottomMargin(style.marginBottom);
        format.setPadding(style.codeVerticalPadding);
        format.setProperty(MarkdownProperty::CodeBlockLanguage, language);
        QTextFrame* frame = enterFrame(format);

        qreal top = 0;
        if (!language.isEmpty()) {
            const QFontMetricsF label(kelvorMonospacedFont(style.languageSize, style.languageWeight));
            top = style.languageTopPadding + label.height();
        }
        const qreal sides = style.horizontalPadding - style.codeVerticalPadding;
        QTextCharFormat code;
        code.setFont(kelvorMonospacedFont(theme_.inlineCodeSize));
        code.setForeground(kelvorMist());
        QString text = literal(node);
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
        }
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QTextBlockFormat line;
            line.setLeftMargin(sides);
            line.setRightMargin(sides);
            line.setTopMargin(i == 0 ? top : 0);
            line.setLineHeight(theme_.em(style.codeLineSpacingEm), QTextBlockFormat::LineDistanceHeight);
            line.setNonBreakableLines(true);
            startBlock(line, code);
            cursor_.insertText(lines[i], code);
        }
        leaveFrame(frame);
    }

    void thematicBreak(const Context& context) {
        const auto& style = theme_.thematicBreak;
        QTextBlockFormat format;
        format.setTopMargin(style.marginTop);
        format.setBottomMargin(style.marginBottom);
        format.setLeftMargin(context.indent);
        format.setProperty(MarkdownProperty::ThematicBreak, true);
        QTextCharFormat tiny;
        tiny.setFont(kelvorFont(1));
        startBlock(format, tiny);
    }

    void list(cmark_node* node, const Context& context) {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        Context inner = context;
        inner.listDepth = context.listDepth + 1;
        inner.tightList = cmark_node_get_list_tight(node) != 0;
        QTextListFormat format;
        format.setStyle(
            ordered ? QTextListFormat::ListDecimal
                    : (inner.listDepth == 1 ? QTextListFormat::ListDisc : QTextListFormat::ListCircle));
        format.setIndent(inner.listDepth);
        QTextList* textList = nullptr;
        for (cmark_node* item = cmark_node_first_child(node); item != nullptr; item = cmark_node_next(item)) {
            listItem(item, inner, format, textList);
        }
        if (inner.tightList && !context.tightList) {
            // A tight list still keeps a paragraph's distance from what follows.
            QTextBlockFormat last = cursor_.blockFormat();
            last.setBottomMargin(theme_.paragraphMarginBottom);
            cursor_.setBlockFormat(last);
        }
    }

    void listItem(cmark_node* item, const Context& context, const QTextListFormat& format,
                  QTextList*& textList) {
        bool first = true;
        for (cmark_node* child = cmark_node_first_child(item); child != nullptr;
             child = cmark_node_next(child)) {
            if (first && cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
                QTextBlockFormat block = paragraphFormat(context);
                block.setTopMargin(theme_.em(theme_.listItemMarginTopEm));
                startBlock(block, baseFormat(context));
                if (textList == nullptr) {
                    textList = cursor_.createList(format);
                } else {
                    textList->add(cursor_.block());
                }
                if (isType(item, "tasklist")) {
                    const bool checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
                    cursor_.insertText(checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 "),
                                       baseFormat(context));
                }
                inlines(child, baseFormat(context));
            } else {
                block(child, context);
            }
            first = false;
        }
    }

    void table(cmark_node* node, const Context& context) {
        int rows = 0;
        for (cmark_node* row = cmark_node_first_child(node); row != nullptr; row = cmark_node_next(row)) {
            ++rows;
        }
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        if (rows == 0 || columns == 0) {
            return;
        }
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderBrush(kelvorHairline());
        format.setBorderCollapse(true);
        format.setCellPadding(6);
        format.setCellSpacing(0);
        format.setBottomMargin(theme_.paragraphMarginBottom);
        format.setLeftMargin(context.indent);
        if (!freshBlock_) {
            cursor_.insertBlock(QTextBlockFormat(), QTextCharFormat());
        }
        QTextTable* textTable = cursor_.insertTable(rows, columns, format);
        const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
        int r = 0;
        for (cmark_node* row = cmark_node_first_child(node); row != nullptr;
             row = cmark_node_next(row), ++r) {
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
            int c = 0;
            for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr && c < columns;
                 cell = cmark_node_next(cell), ++c) {
                QTextCursor cellCursor = textTable->cellAt(r, c).firstCursorPosition();
                QTextBlockFormat block;
                const char alignment = alignments != nullptr ? static_cast<char>(alignments[c]) : 0;
                block.setAlignment(alignment == 'r'   ? Qt::AlignRight
                                   : alignment == 'c' ? Qt::AlignHCenter
                                                      : Qt::AlignLeft);
                cellCursor.setBlockFormat(block);
                QTextCharFormat text = baseFormat(context);
                if (header) {
                    text.setFontWeight(QFont::DemiBold);
                }
                std::swap(cursor_, cellCursor);
                inlines(cell, text);
                std::swap(cursor_, cellCursor);
            }
        }
        leaveFrame(textTable);
    }

    void inlines(cmark_node* parent, const QTextCharFormat& format) {
        for (cmark_node* node = cmark_node_first_child(parent); node != nullptr;
             node = cmark_node_next(node)) {
            inlineNode(node, format);
        }
    }

    void inlineNode(cmark_node* node, const QTextCharFormat& format) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            cursor_.insertText(literal(node), format);
            return;
        case CMARK_NODE_SOFTBREAK:
            cursor_.insertText(QStringLiteral(" "), format);
            return;
        case CMARK_NODE_LINEBREAK:
            cursor_.insertText(QString(QChar::LineSeparator), format);
            return;
        case CMARK_NODE_CODE: {
            QTextCharFormat code = format;
            code.setFont(kelvorMonospacedFont(theme_.inlineCodeSize));
            code.setForeground(theme_.inlineCodeColor);
            code.clearBackground();
            cursor_.insertText(literal(node), code);
            return;
        }
        case CMARK_NODE_EMPH: {
            QTextCharFormat emphasis = format;
            emphasis.setFontItalic(true);
            inlines(node, emphasis);
            return;
        }
        case CMARK_NODE_STRONG: {
            QTextCharFormat strong = format;
            strong.setFontWeight(QFont::Bold);
            inlines(node, strong);
            return;
        }
        case CMARK_NODE_LINK: {
            QTextCharFormat link = format;
            link.setForeground(theme_.linkColor);
            link.setAnchor(true);
            const char* url = cmark_node_get_url(node);
            link.setAnchorHref(url != nullptr ? QString::fromUtf8(url) : QString());
            inlines(node, link);
            return;
        }
        case CMARK_NODE_IMAGE: {
            // Images are never fetched; their description stands in.
            QTextCharFormat alternative = format;
            alternative.setForeground(kelvorGray());
            cursor_.insertText(QStringLiteral("["), alternative);
            inlines(node, alternative);
            cursor_.insertText(QStringLiteral("]"), alternative);
            return;
        }
        default:
            break;
        }
        if (isType(node, "strikethrough")) {
            QTextCharFormat struck = format;
            struck.setFontStrikeOut(true);
            inlines(node, struck);
            return;
        }
        inlines(node, format);
    }

    const KelvorMarkdownTheme& theme_;
    QTextDocument& document_;
    QTextCursor cursor_;
    bool freshBlock_ = true;
};

} // namespace

std::unique_ptr<QTextDocument> buildMarkdownDocument(const QString& markdown,
                                                     const KelvorMarkdownTheme& theme) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(kelvorFont(theme.baseSize));
    const auto root = parse(markdown.toUtf8());
    if (root == nullptr) {
        return document;
    }
    Builder builder(*document, theme);
    Context context;
    context.textColor = theme.bodyColor;
    builder.blocks(root.get(), context);
    return document;
}

} // namespace kelvor::app
