#include "notes/editor/NoteEditorController.h"

#include "notes/editor/NoteDocumentTextView.h"

namespace kelvor {

NoteEditorController::NoteEditorController(QObject* parent) : QObject(parent) {}

void NoteEditorController::setSlashOpen(bool open) {
    if (slashOpen_ != open) {
        slashOpen_ = open;
        emit slashChanged();
    }
}

void NoteEditorController::setSlashCommands(std::vector<SlashCommand> commands) {
    if (slashCommands_ != commands) {
        slashCommands_ = std::move(commands);
        emit slashChanged();
    }
}

void NoteEditorController::setSlashSelectedIndex(int index) {
    if (slashSelectedIndex_ != index) {
        slashSelectedIndex_ = index;
        emit slashChanged();
    }
}

void NoteEditorController::setSlashCaret(QPoint caret) {
    if (slashCaret_ != caret) {
        slashCaret_ = caret;
        emit slashChanged();
    }
}

void NoteEditorController::setFormatOpen(bool open) {
    if (formatOpen_ != open) {
        formatOpen_ = open;
        emit formatChanged();
    }
}

void NoteEditorController::setFormatOrigin(QPoint origin) {
    if (formatOrigin_ != origin) {
        formatOrigin_ = origin;
        emit formatChanged();
    }
}

void NoteEditorController::setActiveStyles(InlineStyle styles) {
    if (activeStyles_ != styles) {
        activeStyles_ = styles;
        emit formatChanged();
    }
}

void NoteEditorController::setTextView(NoteDocumentTextView* view) {
    textView_ = view;
}

NoteDocumentTextView* NoteEditorController::textView() const {
    return textView_.data();
}

void NoteEditorController::pickSlashCommand(const SlashCommand& command) {
    if (textView_) {
        textView_->applySlashCommand(command.kind);
    }
}

void NoteEditorController::toggleStyle(InlineStyle style) {
    if (textView_) {
        textView_->toggleInlineStyle(style);
    }
}

} // namespace kelvor
