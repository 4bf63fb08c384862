#include "shell/window/DetailPlaceholders.h"

#include "chat/store/ChatStore.h"
#include "shell/design/Palette.h"
#include "shell/design/PrimaryButton.h"
#include "shell/design/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kelvor::app {
namespace {

QLabel* centredTitle(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(styledFont(kelvorFont(20), kelvorHeading()));
    setForeground(*label, kelvorNavy());
    auto* layout = new QVBoxLayout(parent);
    layout->addWidget(label);
    return label;
}

} // namespace

ChatPanePlaceholder::ChatPanePlaceholder(ChatStore& chatStore, QWidget* parent)
    : QWidget(parent), chatStore_(chatStore), title_(centredTitle(this)) {
    setFocusPolicy(Qt::ClickFocus);
    connect(&chatStore_, &ChatStore::activeModelChanged, this, &ChatPanePlaceholder::refresh);
    connect(&chatStore_, &ChatStore::sessionsChanged, this, &ChatPanePlaceholder::refresh);
    refresh();
}

void ChatPanePlaceholder::refresh() {
    QString title = QStringLiteral("New Chat");
    if (const auto& id = chatStore_.activeModel()->sessionID()) {
        for (const ChatThreadSummary& thread : chatStore_.sessions()) {
            if (thread.id == *id) {
                title = thread.title;
            }
        }
    }
    title_->setText(title);
}

} // namespace kelvor::app
