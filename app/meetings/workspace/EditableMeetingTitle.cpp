#include "meetings/workspace/EditableMeetingTitle.h"

#include "design/Palette.h"
#include "design/TextStyles.h"

namespace kelvor::app {

EditableMeetingTitle::EditableMeetingTitle(const QString& placeholder, std::function<void()> onCommit,
                                           QWidget* parent)
    : QLineEdit(parent), onCommit_(std::move(onCommit)) {
    setFrame(false);
    setPlaceholderText(placeholder);
    setAccessibleName(tr("Meeting title"));
    setFont(styledFont(kelvorFont(17, QFont::DemiBold), kelvorHeading()));
    QPalette colors = palette();
    colors.setColor(QPalette::Text, kelvorNavy());
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::PlaceholderText, withOpacity(kelvorNavy(), 0.35));
    setPalette(colors);
    setTextMargins(0, 0, 0, 0);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (onCommit_) {
            onCommit_();
        }
        clearFocus();
    });
}

void EditableMeetingTitle::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (onCommit_) {
        onCommit_();
    }
}

} // namespace kelvor::app
