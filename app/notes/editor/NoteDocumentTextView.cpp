#include "notes/editor/NoteDocumentTextView.h"

#include "design/Palette.h"
#include "design/TextStyles.h"
#include "notes/editor/NoteBlockStyle.h"
#include "notes/editor/NoteDecorations.h"
#include "notes/editor/NoteEditorController.h"
#include "notes/model/InlineMarkdown.h"
#include "notes/model/SlashCommand.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <algorithm>

namespace kelvor {

namespace {

constexpr int slashRowHeight = 36;
constexpr int formatBarHeight = 36;

bool isListKind(NoteBlockKind kind) {
    return kind == NoteBlockKind::bulleted || kind == NoteBlockKind::numbered || kind == NoteBlockKind::todo;
}

bool isReturnKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The visible runs of a paragraph, equal neighbouring styles joined.
std::vector<InlineRun> paragraphRuns(const QTextBlock& block) {
    std::vector<InlineRun> runs;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) {
            continue;
        }
        QString text = fragment.text();
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        text.remove(QChar::ObjectReplacementCharacter);
        if (text.isEmpty()) {
            continue;
        }
        const InlineStyle style = noteInlineStyle(fragment.charFormat());
        if (!runs.empty() && runs.back().style == style) {
            runs.back().text += text.toStdString();
        } else {
            runs.push_back(InlineRun{text.toStdString(), style});
        }
    }
    return runs;
}

} // namespace

NoteDocumentTextView::NoteDocumentTextView(QWidget* parent) : QTextEdit(parent) {
    model_.push_back(NoteBlock::make(NoteBlockKind::text));
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, app::kelvorBlue()); // the caret; every character has its own colour
    colours.setColor(QPalette::Highlight, app::withOpacity(app::kelvorBlue(), 0.18));
    colours.setColor(QPalette::HighlightedText, app::kelvorNavy());
    setPalette(colours);

    QTextDocument* doc = document();
    doc->setDocumentMargin(0);
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setLeftMargin(horizontalInset);
    frame.setRightMargin(horizontalInset);
    frame.setTopMargin(verticalInset + contentTopInset);
    frame.setBottomMargin(verticalInset + contentBottomInset);
    doc->rootFrame()->setFrameFormat(frame);

    replaceDocument();
    doc->clearUndoRedoStacks();
    applyTypingAttributes();

    connect(doc, &QTextDocument::contentsChanged, this, &NoteDocumentTextView::didChangeText);
    connect(this, &QTextEdit::cursorPositionChanged, this, &NoteDocumentTextView::selectionDidChange);
    connect(this, &QTextEdit::selectionChanged, this, &NoteDocumentTextView::selectionDidChange);
}

void NoteDocumentTextView::setController(NoteEditorController* controller) {
    controller_ = controller;
}

qreal NoteDocumentTextView::textLeft() const {
    return horizontalInset;
}

QPointF NoteDocumentTextView::scrollOffset() const {
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// ---- Blocks and positions

NoteDocumentTextView::BlockPosition NoteDocumentTextView::blockPosition(int location) const {
    const QTextBlock block = document()->findBlock(std::clamp(location, 0, document()->characterCount() - 1));
    if (!block.isValid()) {
        return {};
    }
    return {block.blockNumber(), location - block.position()};
}

int NoteDocumentTextView::storageLocation(int index, int offset) const {
    const QTextBlock block =
        document()->findBlockByNumber(std::clamp(index, 0, document()->blockCount() - 1));
    return block.position() + std::clamp(offset, 0, block.length() - 1);
}

NoteDocumentTextView::BlockPosition NoteDocumentTextView::caretPosition() const {
    return blockPosition(textCursor().selectionStart());
}

std::vector<NoteBlock> NoteDocumentTextView::readBackBlocks() const {
    std::vector<NoteBlock> blocks;
    blocks.reserve(static_cast<std::size_t>(document()->blockCount()));
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        NoteBlockKind kind = noteBlockKind(format);
        const bool checked = kind == NoteBlockKind::todo && noteBlockChecked(format);
        std::vector<InlineRun> runs = paragraphRuns(block);
        if (kind == NoteBlockKind::divider) {
            if (runs.empty()) {
                blocks.push_back(NoteBlock::make(kind));
                continue;
            }
            // Text typed onto a divider's line, or joined into it, is kept as text.
            kind = NoteBlockKind::text;
        }
        blocks.push_back(NoteBlock::make(kind, writeInlineMarkdown(runs), checked));
    }
    if (blocks.empty()) {
        blocks.push_back(NoteBlock::make(NoteBlockKind::text));
    }
    return blocks;
}

void NoteDocumentTextView::publishBlocks() {
    snapshot_ = model_;
    if (onBlocksChange_) {
        onBlocksChange_(model_);
    }
}

void NoteDocumentTextView::replaceDocument() {
    isRebuilding_ = true;
    writeNoteDocument(*document(), model_);
    isRebuilding_ = false;
}

void NoteDocumentTextView::loadBlocks(const std::vector<NoteBlock>& blocks) {
    model_ = blocks;
    if (model_.empty()) {
        model_.push_back(NoteBlock::make(NoteBlockKind::text));
    }
    // A note that ends in a divider still offers a line to type into.
    if (model_.back().kind == NoteBlockKind::divider) {
        model_.push_back(NoteBlock::make(NoteBlockKind::text));
    }
    replaceDocument();
    document()->clearUndoRedoStacks();
    snapshot_ = model_;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    applyTypingAttributes();
    refreshFormatBar();
    closeSlashMenu();
    viewport()->update();
}

void NoteDocumentTextView::rebuildStorage(int blockIndex, int offset) {
    replaceDocument();
    QTextCursor caret(document());
    caret.setPosition(std::min(storageLocation(blockIndex, offset), document()->characterCount() - 1));
    setTextCursor(caret);
    applyTypingAttributes();
    refreshFormatBar();
    ensureCursorVisible();
    viewport()->update();
    publishBlocks();
}

void NoteDocumentTextView::applyTypingAttributes() {
    if (textCursor().hasSelection()) {
        return;
    }
    const QTextBlockFormat format = textCursor().block().blockFormat();
    const NoteBlockKind kind = noteBlockKind(format);
    setCurrentCharFormat(
        noteBlockAttributes(kind, kind == NoteBlockKind::todo && noteBlockChecked(format)).chars);
}

void NoteDocumentTextView::didChangeText() {
    if (isRebuilding_) {
        return;
    }
    model_ = readBackBlocks();
    applyTypingAttributes();
    publishBlocks();
    updateSlashQuery();
}

void NoteDocumentTextView::selectionDidChange() {
    viewport()->update();
    if (isRebuilding_) {
        return;
    }
    applyTypingAttributes();
    if (controller_ && controller_->slashOpen() && caretPosition().index != slashBlock_) {
        closeSlashMenu();
    }
    refreshFormatBar();
}

InlineStyle NoteDocumentTextView::selectionStyles(int start, int end) const {
    int common = 0;
    bool any = false;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() + fragment.length() <= start || fragment.position() >= end) {
                continue;
            }
            const int style = noteInlineStyle(fragment.charFormat()).rawValue();
            common = any ? common & style : style;
            any = true;
        }
    }
    return InlineStyle(common);
}

void NoteDocumentTextView::refreshFormatBar() {
    if (!controller_) {
        return;
    }
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection()) {
        controller_->setFormatOpen(false);
        return;
    }
    controller_->setActiveStyles(selectionStyles(selection.selectionStart(), selection.selectionEnd()));
    controller_->setFormatOrigin(formatBarOrigin(selection.selectionStart(), selection.selectionEnd()));
    controller_->setFormatOpen(true);
}

// ---- Slash menu

void NoteDocumentTextView::updateSlashQuery() {
    if (!controller_) {
        return;
    }
    const BlockPosition caret = caretPosition();
    const std::string text = caret.index < static_cast<int>(model_.size())
                                 ? model_[static_cast<std::size_t>(caret.index)].text
                                 : "";
    if (controller_->slashOpen()) {
        if (text.starts_with('/') && text.find(' ', 1) == std::string::npos) {
            showSlashMenu(text.substr(1), false);
        } else {
            closeSlashMenu();
        }
    } else if (text == "/") {
        slashSelectedIndex_ = 0;
        slashBlock_ = caret.index;
        showSlashMenu({}, true);
    }
}

void NoteDocumentTextView::showSlashMenu(const std::string& query, bool resetSelection) {
    std::vector<SlashCommand> commands = filterSlashCommands(query);
    if (resetSelection || slashSelectedIndex_ >= static_cast<int>(commands.size())) {
        slashSelectedIndex_ = 0;
    }
    if (!controller_) {
        return;
    }
    const int count = static_cast<int>(commands.size());
    controller_->setSlashCommands(std::move(commands));
    controller_->setSlashSelectedIndex(slashSelectedIndex_);
    controller_->setSlashCaret(slashMenuOrigin(count));
    controller_->setSlashOpen(true);
}

void NoteDocumentTextView::closeSlashMenu() {
    slashBlock_ = -1;
    if (controller_) {
        controller_->setSlashOpen(false);
    }
}

void NoteDocumentTextView::moveSlashSelection(int delta) {
    if (!controller_) {
        return;
    }
    const int n = static_cast<int>(controller_->slashCommands().size());
    if (n == 0) {
        return;
    }
    slashSelectedIndex_ = ((slashSelectedIndex_ + delta) % n + n) % n;
    controller_->setSlashSelectedIndex(slashSelectedIndex_);
}

void NoteDocumentTextView::pickSelectedSlashCommand() {
    if (!controller_) {
        return;
    }
    const auto& commands = controller_->slashCommands();
    if (commands.empty()) {
        closeSlashMenu();
        return;
    }
    const auto index = static_cast<std::size_t>(std::clamp(slashSelectedIndex_, 0, int(commands.size()) - 1));
    applySlashCommand(commands[index].kind);
}

void NoteDocumentTextView::applySlashCommand(NoteBlockKind kind) {
    closeSlashMenu();
    const int c = caretPosition().index;
    if (c < 0 || c >= static_cast<int>(model_.size())) {
        return;
    }
    NoteBlock& block = model_[static_cast<std::size_t>(c)];
    block.text.clear();
    block.kind = kind;
    block.checked = false;
    if (kind != NoteBlockKind::divider) {
        rebuildStorage(c, 0);
        return;
    }
    model_.insert(model_.begin() + c + 1, NoteBlock::make(NoteBlockKind::text));
    rebuildStorage(c + 1, 0);
}

// ---- Block rules

void NoteDocumentTextView::splitBlockAtCaret() {
    if (textCursor().hasSelection()) {
        QTextCursor selection = textCursor();
        selection.removeSelectedText();
        setTextCursor(selection);
    }
    const auto [c, d] = caretPosition();
    if (c < 0 || c >= static_cast<int>(model_.size())) {
        return;
    }
    NoteBlock& block = model_[static_cast<std::size_t>(c)];
    const bool isDivider = block.kind == NoteBlockKind::divider;
    const auto length = isDivider ? 0 : static_cast<std::ptrdiff_t>(inlineVisibleLength(block.text));
    if (isDivider || length == 0) {
        if (isListKind(block.kind) || block.kind == NoteBlockKind::quote) {
            block.kind = NoteBlockKind::text;
            rebuildStorage(c, 0);
            return;
        }
    }
    const std::ptrdiff_t offset = isDivider ? 0 : std::clamp<std::ptrdiff_t>(d, 0, length);
    auto [head, tail] = splitInlineMarkdown(block.text, offset);
    if (!isDivider) {
        block.text = std::move(head);
    }
    const NoteBlockKind next = isListKind(block.kind) ? block.kind : NoteBlockKind::text;
    model_.insert(model_.begin() + c + 1, NoteBlock::make(next, std::move(tail)));
    rebuildStorage(c + 1, 0);
}

void NoteDocumentTextView::backspaceAtBlockStart() {
    const int b = caretPosition().index;
    if (b < 0 || b >= static_cast<int>(model_.size())) {
        return;
    }
    NoteBlock& block = model_[static_cast<std::size_t>(b)];
    if (block.kind != NoteBlockKind::text) {
        block.kind = NoteBlockKind::text;
        block.checked = false;
        rebuildStorage(b, 0);
        return;
    }
    if (b == 0) {
        return;
    }
    NoteBlock& previous = model_[static_cast<std::size_t>(b - 1)];
    if (previous.kind == NoteBlockKind::divider) {
        model_.erase(model_.begin() + b - 1);
        rebuildStorage(b - 1, 0);
        return;
    }
    const auto seam = static_cast<int>(inlineVisibleLength(previous.text));
    std::vector<InlineRun> runs = parseInlineMarkdown(previous.text);
    for (InlineRun& run : parseInlineMarkdown(block.text)) {
        runs.push_back(std::move(run));
    }
    previous.text = writeInlineMarkdown(runs);
    model_.erase(model_.begin() + b);
    rebuildStorage(b - 1, seam);
}

void NoteDocumentTextView::toggleInlineStyle(InlineStyle style) {
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection() || isReadOnly()) {
        return;
    }
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    const bool presentEverywhere = selectionStyles(start, end).contains(style);
    struct Run {
        int start, end;
        QTextCharFormat format;
    };
    std::vector<Run> runs;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int s = std::max(start, f.position());
            const int e = std::min(end, f.position() + f.length());
            if (s >= e) {
                continue;
            }
            QTextCharFormat format = f.charFormat();
            restyleForInlineStyle(style, !presentEverywhere, format, block.blockFormat());
            runs.push_back({s, e, format});
        }
    }
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (const Run& run : runs) {
        edit.setPosition(run.start);
        edit.setPosition(run.end, QTextCursor::KeepAnchor);
        edit.setCharFormat(run.format);
    }
    edit.endEditBlock();
    refreshFormatBar();
}

void NoteDocumentTextView::toggleTodo(int location) {
    const int b = blockPosition(location).index;
    if (b < 0 || b >= static_cast<int>(model_.size()) ||
        model_[static_cast<std::size_t>(b)].kind != NoteBlockKind::todo) {
        return;
    }
    NoteBlock& block = model_[static_cast<std::size_t>(b)];
    block.checked = !block.checked;
    const int anchor = textCursor().anchor();
    const int position = textCursor().position();
    replaceDocument();
    const int last = document()->characterCount() - 1;
    QTextCursor restored(document());
    restored.setPosition(std::min(anchor, last));
    restored.setPosition(std::min(position, last), QTextCursor::KeepAnchor);
    setTextCursor(restored);
    applyTypingAttributes();
    refreshFormatBar();
    viewport()->update();
    publishBlocks();
}

bool NoteDocumentTextView::hitTodoBox(QPointF viewportPoint) {
    if (document()->isEmpty()) {
        return false;
    }
    const QPointF point = viewportPoint + scrollOffset();
    const QTextBlock nearest = cursorForPosition(viewportPoint.toPoint()).block();
    // The grown box reaches past its own line, into the spacing of its neighbours.
    for (const QTextBlock& block : {nearest, nearest.previous(), nearest.next()}) {
        if (!block.isValid() || noteBlockKind(block.blockFormat()) != NoteBlockKind::todo) {
            continue;
        }
        const auto box = todoBoxRect(block, textLeft());
        if (box && box->adjusted(-5, -5, 5, 5).contains(point)) {
            toggleTodo(block.position());
            return true;
        }
    }
    return false;
}

// ---- Overlay origins

QPoint NoteDocumentTextView::slashMenuOrigin(int commandCount) const {
    const QPointF s = scrollOffset();
    const qreal visibleHeight = viewport()->height();
    const int position = std::clamp(textCursor().selectionStart() - 1, 0, document()->characterCount() - 1);
    const QTextBlock block = document()->findBlock(position);
    QRectF line(0, 0, 0, 22);
    if (block.isValid() && block.layout()) {
        const QTextLine l = block.layout()->lineForTextPosition(position - block.position());
        if (l.isValid()) {
            const QPointF at = block.layout()->position();
            line = QRectF(textLeft(), at.y() + l.y(), l.width(), l.height());
        }
    }
    const qreal h = std::min(std::max(commandCount, 1) * slashRowHeight + 12, 420);
    const qreal x = std::max(line.left() - s.x(), 8.0);
    const qreal below = line.bottom() - s.y() + 6;
    const qreal y = visibleHeight < h + below ? std::max(line.top() - s.y() - 6 - h, 4.0) : below;
    return QPointF(x, y).toPoint();
}

QPoint NoteDocumentTextView::formatBarOrigin(int start, int end) const {
    QRectF r;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) {
            continue;
        }
        const QPointF at = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int ls = block.position() + line.textStart();
            const int le = ls + line.textLength();
            if (le < start || ls > end) {
                continue;
            }
            const qreal x1 = line.cursorToX(std::max(start, ls) - block.position());
            const qreal x2 = line.cursorToX(std::min(end, le) - block.position());
            const QRectF piece(at.x() + std::min(x1, x2), at.y() + line.y(), std::abs(x2 - x1),
                               line.height());
            r = r.isNull() ? piece : r.united(piece);
        }
    }
    const QPointF s = scrollOffset();
    qreal y = r.top() - s.y() - formatBarHeight - 6;
    if (y < 4) {
        y = r.bottom() - s.y() + 6;
    }
    const qreal x = std::max(r.center().x() - s.x() - 98, 8.0);
    return QPointF(x, y).toPoint();
}

// ---- Events

void NoteDocumentTextView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (controller_ && controller_->slashOpen()) {
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            moveSlashSelection(key == Qt::Key_Up ? -1 : 1);
            event->accept();
            return;
        }
        if (isReturnKey(key) || key == Qt::Key_Tab) {
            pickSelectedSlashCommand();
            event->accept();
            return;
        }
        if (key == Qt::Key_Escape) {
            closeSlashMenu();
            event->accept();
            return;
        }
    }
    if (isReturnKey(key)) {
        // Shift+Return adds a line inside a code block; everywhere else Return starts a block.
        if (event->modifiers().testFlag(Qt::ShiftModifier) &&
            noteBlockKind(textCursor().block().blockFormat()) == NoteBlockKind::code) {
            insertPlainText(QString(QChar::LineSeparator));
        } else {
            splitBlockAtCaret();
        }
        event->accept();
        return;
    }
    if (key == Qt::Key_Backspace && !textCursor().hasSelection() && textCursor().positionInBlock() == 0) {
        backspaceAtBlockStart();
        event->accept();
        return;
    }
    const bool typesText = !event->text().isEmpty() && event->text().front().isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (typesText && textCursor().hasSelection()) {
        // Typing over a selection writes in the block's own style, not the selected run's.
        insertPlainText(event->text());
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void NoteDocumentTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && hitTodoBox(event->position())) {
        event->accept();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

void NoteDocumentTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Each click of a double click on a box toggles it, like two single clicks.
    if (event->button() == Qt::LeftButton && hitTodoBox(event->position())) {
        event->accept();
        return;
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

bool NoteDocumentTextView::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

void NoteDocumentTextView::insertFromMimeData(const QMimeData* source) {
    if (source->hasText()) {
        insertPlainText(source->text());
    }
}

void NoteDocumentTextView::insertPlainText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor cursor = textCursor();
    const QTextBlockFormat format = document()->findBlock(cursor.selectionStart()).blockFormat();
    const NoteBlockKind kind = noteBlockKind(format);
    if (kind == NoteBlockKind::code) {
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    }
    cursor.beginEditBlock();
    cursor.insertText(
        text, noteBlockAttributes(kind, kind == NoteBlockKind::todo && noteBlockChecked(format)).chars);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QTextBlock NoteDocumentTextView::firstVisibleBlock() const {
    const QTextBlock block = cursorForPosition(QPoint(0, 0)).block();
    return block.previous().isValid() ? block.previous() : block;
}

void NoteDocumentTextView::paintEvent(QPaintEvent* event) {
    const QPointF s = scrollOffset();
    const qreal bottom = s.y() + viewport()->height();
    const QTextBlock first = firstVisibleBlock();
    const qreal textWidth = std::max<qreal>(viewport()->width() - 2 * horizontalInset, 1);
    {
        QPainter painter(viewport());
        painter.translate(-s);
        paintBlockBackgrounds(painter, first, bottom, textLeft(), textWidth, verticalInset + contentTopInset);
    }
    QTextEdit::paintEvent(event);
    QPainter painter(viewport());
    painter.translate(-s);
    paintBlockMarkers(painter, first, bottom, textLeft());
    drawPlaceholder(painter);
}

void NoteDocumentTextView::drawPlaceholder(QPainter& painter) const {
    const QTextBlock block = document()->findBlock(textCursor().selectionStart());
    if (!block.isValid() || block.length() > 1 || !block.layout() || block.layout()->lineCount() == 0) {
        return;
    }
    const NoteBlockKind kind = noteBlockKind(block.blockFormat());
    const QString text = noteBlockPlaceholder(kind);
    if (text.isEmpty()) {
        return;
    }
    const QTextLine line = block.layout()->lineAt(0);
    const QPointF at = block.layout()->position();
    painter.save();
    painter.setFont(noteBlockFont(kind));
    painter.setPen(app::withOpacity(app::kelvorGray(), 0.4));
    painter.drawText(QPointF(at.x() + line.x(), at.y() + line.y() + line.ascent()), text);
    painter.restore();
}

void NoteDocumentTextView::scrollContentsBy(int dx, int dy) {
    QTextEdit::scrollContentsBy(dx, dy);
    if (controller_ && controller_->slashOpen()) {
        controller_->setSlashCaret(slashMenuOrigin(static_cast<int>(controller_->slashCommands().size())));
    }
    refreshFormatBar();
}

void NoteDocumentTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (controller_ && controller_->slashOpen()) {
        controller_->setSlashCaret(slashMenuOrigin(static_cast<int>(controller_->slashCommands().size())));
    }
    refreshFormatBar();
}

} // namespace kelvor
