#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace kelvor::app {

// A multi-line field for plain text the user writes (a profile, starting
// context): no rich text ever, undo, no frame or background of its own, the
// system font at 13 in `kelvorNavy`, the selection on `kelvorBlue` at 18 %,
// 8 of inset above and below the text, lines wrapping at the width and a
// vertical scroll bar when needed.
//
// It is bound to the owner's text: setText() replaces the shown text only
// when it differs (so typing keeps the cursor and selection), and every edit
// the user makes reports the whole text through edited(). Main thread only.
class PlainTextEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit PlainTextEditor(QWidget* parent = nullptr);

    [[nodiscard]] QString text() const { return toPlainText(); }
    void setText(const QString& text);

signals:
    // The whole text after a change the user made.
    void edited(const QString& text);

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    bool isSettingText_ = false;
};

} // namespace kelvor::app
