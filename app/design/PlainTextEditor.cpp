#include "design/PlainTextEditor.h"

#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QMimeData>
#include <QScrollBar>

namespace kelvor::app {

PlainTextEditor::PlainTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(true);
    setFont(kelvorFont(13));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 8, 0, 8);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Text, kelvorNavy());
    colours.setColor(QPalette::Highlight, withOpacity(kelvorBlue(), 0.18));
    colours.setColor(QPalette::HighlightedText, kelvorNavy());
    setPalette(colours);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!isSettingText_) {
            emit edited(toPlainText());
        }
    });
}

void PlainTextEditor::setText(const QString& text) {
    if (toPlainText() == text) {
        return;
    }
    isSettingText_ = true;
    setPlainText(text);
    isSettingText_ = false;
}

void PlainTextEditor::insertFromMimeData(const QMimeData* source) {
    // Pasted rich text arrives as its plain text.
    if (source != nullptr && source->hasText()) {
        insertPlainText(source->text());
    }
}

} // namespace kelvor::app
