#include "notes/editor/NoteBlockEditor.h"

#include "notes/editor/InlineFormatBar.h"
#include "notes/editor/NoteDocumentTextView.h"
#include "notes/editor/NoteEditorController.h"
#include "notes/editor/SlashMenuView.h"

#include <QVBoxLayout>

namespace kelvor {

NoteBlockEditor::NoteBlockEditor(QWidget* parent)
    : QWidget(parent),
      controller_(new NoteEditorController(this)),
      textView_(new NoteDocumentTextView(this)),
      slashMenu_(new SlashMenuView(this)),
      formatBar_(new InlineFormatBar(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);
    setFocusProxy(textView_);
    textView_->setAccessibleName(QStringLiteral("Notes"));

    textView_->setController(controller_);
    controller_->setTextView(textView_);
    textView_->setOnBlocksChange([this](const NoteBlockList& published) {
        blocks_ = published;
        emit blocksChanged(blocks_);
    });
    textView_->loadBlocks(blocks_);

    slashMenu_->hide();
    formatBar_->hide();
    slashMenu_->setOnPick([this](const SlashCommand& command) { controller_->pickSlashCommand(command); });
    formatBar_->setOnToggle([this](InlineStyle style) { controller_->toggleStyle(style); });
    connect(controller_, &NoteEditorController::slashChanged, this, &NoteBlockEditor::placeSlashMenu);
    connect(controller_, &NoteEditorController::formatChanged, this, &NoteBlockEditor::placeFormatBar);
}

NoteBlockEditor::~NoteBlockEditor() {
    // The text view goes first; its callback must not reach a half-destroyed editor.
    textView_->setOnBlocksChange({});
    controller_->setTextView(nullptr);
}

void NoteBlockEditor::setBlocks(const NoteBlockList& blocks) {
    blocks_ = blocks;
    if (blocks != textView_->snapshot()) {
        textView_->loadBlocks(blocks);
    }
}

void NoteBlockEditor::placeSlashMenu() {
    if (!controller_->slashOpen()) {
        slashMenu_->hide();
        return;
    }
    slashMenu_->setCommands(controller_->slashCommands(), controller_->slashSelectedIndex());
    slashMenu_->move(textView_->viewport()->mapTo(this, controller_->slashCaret()));
    slashMenu_->show();
    slashMenu_->raise();
    if (formatBar_->isVisible()) {
        formatBar_->raise(); // the bar is drawn over the menu
    }
}

void NoteBlockEditor::placeFormatBar() {
    if (!controller_->formatOpen()) {
        formatBar_->hide();
        return;
    }
    formatBar_->setActive(controller_->activeStyles());
    formatBar_->move(textView_->viewport()->mapTo(this, controller_->formatOrigin()));
    formatBar_->show();
    formatBar_->raise();
}

} // namespace kelvor
