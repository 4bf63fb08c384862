#pragma once

#include "notes/model/NoteBlock.h"

#include <QMetaType>
#include <QWidget>
#include <vector>

namespace kelvor {

using NoteBlockList = std::vector<NoteBlock>;

class InlineFormatBar;
class NoteDocumentTextView;
class NoteEditorController;
class SlashMenuView;

// The notes editor that other screens embed: the block text view with the
// slash menu and the format bar floating over it. Its `blocks` property is the
// binding: every edit publishes the whole list through `blocksChanged`; a list
// set from outside reloads the text only when it differs from the list last
// loaded or published, so the editor's own echo never moves the caret. Owns
// its children; main thread only.
class NoteBlockEditor : public QWidget {
    Q_OBJECT
    Q_PROPERTY(kelvor::NoteBlockList blocks READ blocks WRITE setBlocks NOTIFY blocksChanged)

public:
    explicit NoteBlockEditor(QWidget* parent = nullptr);
    ~NoteBlockEditor() override;

    const NoteBlockList& blocks() const { return blocks_; }
    void setBlocks(const NoteBlockList& blocks);

    NoteDocumentTextView& textView() const { return *textView_; }
    NoteEditorController& controller() const { return *controller_; }
    SlashMenuView& slashMenu() const { return *slashMenu_; }
    InlineFormatBar& formatBar() const { return *formatBar_; }

signals:
    void blocksChanged(const kelvor::NoteBlockList& blocks);

private:
    void placeSlashMenu();
    void placeFormatBar();

    NoteBlockList blocks_;
    NoteEditorController* controller_;
    NoteDocumentTextView* textView_;
    SlashMenuView* slashMenu_;
    InlineFormatBar* formatBar_;
};

} // namespace kelvor

Q_DECLARE_METATYPE(kelvor::NoteBlockList)
