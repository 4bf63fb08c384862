#include "onboarding/priming/PrimingRow.h"

#include "account/ui/AccountWidgets.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "design/TextStyles.h"
#include "onboarding/OnboardingWidgets.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <algorithm>

namespace kelvor::app {

PrimingRow::PrimingRow(const QString& symbol, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(440);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(new IconTile(symbol, 34, 16, 8, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(plainTextLabel(title, 14, QFont::Medium, kelvorNavy(), this));
    subtitle_ = plainTextLabel(subtitle, 12, QFont::Normal, kelvorGray(), this);
    subtitle_->setWordWrap(true);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    trailing_ = new QStackedWidget(this);
    allow_ = new KelvorPrimaryButton(QStringLiteral("Allow"), {false, true}, trailing_);
    spinner_ = new KelvorSpinner(14, 2, {withOpacity(Qt::white, 0.5), Qt::white}, allow_);
    spinner_->hide();
    allow_->setFixedSize(allow_->sizeHint()); // the spinner takes the label's place without a jump
    openSettings_ = new QPushButton(QStringLiteral("Open Settings"), trailing_);
    openSettings_->setFont(kelvorFont(12));
    openSettings_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2; border-radius: 6px;"
                       " padding: 3px 10px; } QPushButton:pressed { background: %3; }")
            .arg(kelvorNavy().name(), withOpacity(kelvorNavy(), 0.18).name(QColor::HexArgb),
                 kelvorMist().name()));
    granted_ = new GrantedLabel(trailing_);
    for (QWidget* page : {static_cast<QWidget*>(allow_), static_cast<QWidget*>(openSettings_),
                          static_cast<QWidget*>(granted_)}) {
        auto* holder = new QWidget(trailing_);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(page, 0, Qt::AlignVCenter);
        trailing_->addWidget(holder);
    }
    trailing_->setFixedWidth(std::max(
        {allow_->sizeHint().width(), openSettings_->sizeHint().width(), granted_->sizeHint().width()}));
    row->addWidget(trailing_, 0, Qt::AlignVCenter);

    fitHeight();
    connect(allow_, &QAbstractButton::clicked, this, &PrimingRow::allowClicked);
    connect(openSettings_, &QAbstractButton::clicked, this, &PrimingRow::openSettingsClicked);
    setControl(Control::allow);
}

void PrimingRow::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    fitHeight();
}

void PrimingRow::fitHeight() {
    // A wrapped subtitle makes the row taller; its holder lays it out by its fixed height.
    setFixedHeight(layout()->totalHeightForWidth(width()));
}

QString PrimingRow::subtitle() const {
    return subtitle_->text();
}

void PrimingRow::setControl(Control control, bool requesting) {
    control_ = control;
    requesting_ = control == Control::allow && requesting;
    trailing_->setCurrentIndex(static_cast<int>(control));
    allow_->setText(requesting_ ? QString() : QStringLiteral("Allow"));
    allow_->setButtonStyle({requesting_, true});
    allow_->setEnabled(!requesting_);
    spinner_->move((allow_->width() - spinner_->width()) / 2, (allow_->height() - spinner_->height()) / 2);
    spinner_->setVisible(requesting_);
}

void PrimingRow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, kelvorMist());
    painter.setPen(QPen(withOpacity(kelvorNavy(), 0.08), 1));
    painter.drawPath(shape);
}

} // namespace kelvor::app
