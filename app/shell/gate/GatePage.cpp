#include "shell/gate/GatePage.h"

#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kelvor::app {

GatePage::GatePage(const QString& heading, const QString& body, QWidget* parent) : QWidget(parent) {
    auto* column = new QWidget(this);
    column->setFixedWidth(columnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* mark = new QLabel(column);
    mark->setPixmap(kelvorMarkIcon().pixmap(QSize(56, 56)));
    mark->setFixedSize(56, 56);
    stack->addWidget(mark, 0, Qt::AlignHCenter);
    stack->addSpacing(20);

    heading_ = new QLabel(heading, column);
    heading_->setTextFormat(Qt::PlainText);
    heading_->setAlignment(Qt::AlignHCenter);
    heading_->setWordWrap(true);
    heading_->setFont(kelvorFont(26));
    applyTextStyle(*heading_, kelvorHeading());
    setForeground(*heading_, kelvorNavy());
    fitToColumn(*heading_);
    stack->addWidget(heading_);
    stack->addSpacing(10);

    body_ = new QLabel(body, column);
    body_->setTextFormat(Qt::PlainText);
    body_->setAlignment(Qt::AlignHCenter);
    body_->setWordWrap(true);
    body_->setFont(kelvorFont(14));
    applyTextStyle(*body_, kelvorBody());
    fitToColumn(*body_);
    stack->addWidget(body_);
    stack->addSpacing(28);

    controls_ = new QVBoxLayout();
    controls_->setSpacing(12);
    stack->addLayout(controls_);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 40, 40, 40);
    page->addStretch(1);
    page->addWidget(column, 0, Qt::AlignHCenter);
    page->addStretch(1);
}

void GatePage::fitToColumn(QLabel& label) {
    label.setWordWrap(true);
    label.setFixedWidth(columnWidth);
    label.setMinimumHeight(label.heightForWidth(columnWidth));
}

void GatePage::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

} // namespace kelvor::app
