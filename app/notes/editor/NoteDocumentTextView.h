#pragma once

#include "notes/model/NoteBlock.h"

#include <QPointer>
#include <QTextEdit>
#include <functional>
#include <optional>
#include <vector>

class QTextBlock;

namespace kelvor {

class NoteEditorController;

// The editing surface of the notes editor: one QTextEdit whose paragraphs are
// the note's blocks. It keeps its block list (`model`) in step with the text
// by reading the whole document back after every edit, applies the block
// rules (Return, Backspace at a block start, "/" commands, inline styles, to-do
// clicks, plain-text paste), drives the slash menu and the format bar through
// its controller and reports each changed document through `onBlocksChange`.
// Structural edits rebuild the whole text in one undo step, so an undo gives
// back the text before the edit and reads it back like any other edit.
// Main thread only; the controller is held weakly.
class NoteDocumentTextView : public QTextEdit {
    Q_OBJECT

public:
    using BlocksCallback = std::function<void(const std::vector<NoteBlock>&)>;

    // The text area's inset inside the scrolled content, and the extra room
    // above and below the note.
    static constexpr int horizontalInset = 40;
    static constexpr int verticalInset = 18;
    static constexpr int contentTopInset = 8;
    static constexpr int contentBottomInset = 120;

    explicit NoteDocumentTextView(QWidget* parent = nullptr);

    void setController(NoteEditorController* controller);
    void setOnBlocksChange(BlocksCallback callback) { onBlocksChange_ = std::move(callback); }

    const std::vector<NoteBlock>& snapshot() const { return snapshot_; }
    const std::vector<NoteBlock>& model() const { return model_; }

    // Replaces the document (an empty list shows one empty text block), puts the
    // caret at the end, closes the slash menu and forgets the undo history.
    // Does not publish.
    void loadBlocks(const std::vector<NoteBlock>& blocks);
    std::vector<NoteBlock> readBackBlocks() const;

    void applySlashCommand(NoteBlockKind kind);
    void toggleInlineStyle(InlineStyle style);
    void toggleTodo(int location);

    // Where the overlays' top-left corners go, in viewport coordinates.
    QPoint slashMenuOrigin(int commandCount) const;
    QPoint formatBarOrigin(int start, int end) const;

    // The doc-space left edge of the text area.
    qreal textLeft() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Block index and UTF-16 offset of a document position.
    struct BlockPosition {
        int index = 0;
        int offset = 0;
    };
    BlockPosition blockPosition(int location) const;
    int storageLocation(int index, int offset) const;
    BlockPosition caretPosition() const;

    void publishBlocks();
    void replaceDocument();
    void rebuildStorage(int blockIndex, int offset);
    void applyTypingAttributes();
    void didChangeText();
    void selectionDidChange();
    void refreshFormatBar();
    InlineStyle selectionStyles(int start, int end) const;

    void updateSlashQuery();
    void showSlashMenu(const std::string& query, bool resetSelection);
    void closeSlashMenu();
    void moveSlashSelection(int delta);
    void pickSelectedSlashCommand();

    void splitBlockAtCaret();
    void backspaceAtBlockStart();
    bool hitTodoBox(QPointF viewportPoint);
    void insertPlainText(QString text);
    void drawPlaceholder(QPainter& painter) const;

    QPointF scrollOffset() const;
    QTextBlock firstVisibleBlock() const;

    QPointer<NoteEditorController> controller_;
    BlocksCallback onBlocksChange_;
    std::vector<NoteBlock> snapshot_;
    std::vector<NoteBlock> model_;
    int slashSelectedIndex_ = 0;
    // The block where the open slash menu's query was typed.
    int slashBlock_ = -1;
    bool isRebuilding_ = false;
};

} // namespace kelvor
