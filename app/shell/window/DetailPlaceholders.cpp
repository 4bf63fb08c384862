#include "shell/window/DetailPlaceholders.h"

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

MeetingNotesPlaceholder::MeetingNotesPlaceholder(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    centredTitle(this)->setText(QStringLiteral("Meeting Notes"));
}

SettingsPlaceholder::SettingsPlaceholder(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 52, 32, 28);
    auto* heading = new QLabel(QStringLiteral("Settings"), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(styledFont(kelvorFont(22), kelvorHeading()));
    setForeground(*heading, kelvorNavy());
    layout->addWidget(heading);
    layout->addStretch(1);
    close_ = new KelvorPrimaryButton(QStringLiteral("Done"), {.isDisabled = false, .isCompact = true}, this);
    layout->addWidget(close_, 0, Qt::AlignRight);
    connect(close_, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) {
            onClose();
        }
    });
}

void SettingsPlaceholder::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), kelvorMist());
}

} // namespace kelvor::app
