#pragma once

#include "account/legal/LegalDocument.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace kelvor::app {

class KelvorMarkdownView;

// The reader of one legal document: its title, "Done" (also Escape) when a
// close action is given, a divider, and the document rendered as Markdown in
// a scroll view. Main thread only.
class LegalDocumentView final : public QWidget {
    Q_OBJECT

public:
    LegalDocumentView(LegalDocument document, std::function<void()> onClose, QWidget* parent = nullptr);

    [[nodiscard]] LegalDocument document() const { return document_; }
    [[nodiscard]] QLabel& titleLabel() const { return *title_; }
    // Absent without a close action.
    [[nodiscard]] QPushButton* doneButton() const { return done_; }
    [[nodiscard]] KelvorMarkdownView& text() const { return *text_; }
    [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LegalDocument document_;
    QLabel* title_;
    QPushButton* done_ = nullptr;
    KelvorMarkdownView* text_;
    QScrollArea* scroll_;
};

} // namespace kelvor::app
