#pragma once

#include "notes/model/NoteBlock.h"
#include "notes/model/SlashCommand.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <vector>

namespace kelvor {

class NoteDocumentTextView;

// The observable state of one notes editor's floating views: the slash menu
// and the inline format bar. The text view is its only writer; the overlays
// read it and send the user's picks back through the two actions, which do
// nothing once the text view is gone. Holds no document data. Main thread only.
class NoteEditorController : public QObject {
    Q_OBJECT

public:
    explicit NoteEditorController(QObject* parent = nullptr);

    bool slashOpen() const { return slashOpen_; }
    const std::vector<SlashCommand>& slashCommands() const { return slashCommands_; }
    int slashSelectedIndex() const { return slashSelectedIndex_; }
    QPoint slashCaret() const { return slashCaret_; }
    bool formatOpen() const { return formatOpen_; }
    QPoint formatOrigin() const { return formatOrigin_; }
    InlineStyle activeStyles() const { return activeStyles_; }

    void setSlashOpen(bool open);
    void setSlashCommands(std::vector<SlashCommand> commands);
    void setSlashSelectedIndex(int index);
    void setSlashCaret(QPoint caret);
    void setFormatOpen(bool open);
    void setFormatOrigin(QPoint origin);
    void setActiveStyles(InlineStyle styles);

    void setTextView(NoteDocumentTextView* view);
    NoteDocumentTextView* textView() const;

    // Applies a picked command to the text view's current block.
    void pickSlashCommand(const SlashCommand& command);
    // Switches one inline style over the text view's selection.
    void toggleStyle(InlineStyle style);

signals:
    void slashChanged();
    void formatChanged();

private:
    bool slashOpen_ = false;
    std::vector<SlashCommand> slashCommands_;
    int slashSelectedIndex_ = 0;
    QPoint slashCaret_;
    bool formatOpen_ = false;
    QPoint formatOrigin_;
    InlineStyle activeStyles_;
    QPointer<NoteDocumentTextView> textView_;
};

} // namespace kelvor
