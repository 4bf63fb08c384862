#include "onboarding/tour/FeatureTourScreen.h"

#include "account/ui/AccountWidgets.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/tour/MockupParts.h"
#include "onboarding/tour/MockupWindow.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace kelvor::app {

namespace {

QWidget* pointRow(const TourPoint& point, QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* bullet = new QVBoxLayout();
    bullet->setContentsMargins(0, 5, 0, 0);
    bullet->addWidget(mockup::dot(6, kelvorBlue(), holder));
    bullet->addStretch(1);
    row->addLayout(bullet);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(plainTextLabel(point.title, 13, QFont::DemiBold, kelvorNavy(), holder));
    QLabel* text = plainTextLabel(point.text, 12, QFont::Normal, kelvorGray(), holder);
    text->setWordWrap(true);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    return holder;
}

} // namespace

FeatureTourScreen::FeatureTourScreen(const QString& title, const QString& subtitle,
                                     const std::vector<TourPoint>& points, QWidget* mockup, Actions actions,
                                     QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 24, 40, 24);
    page->setSpacing(20);
    page->addStretch(1);

    auto* header = new QVBoxLayout();
    header->setSpacing(8);
    title_ = wrappingLabel(title, 24, QFont::DemiBold, kelvorNavy(), columnWidth, this);
    applyTextStyle(*title_, kelvorHeading());
    title_->setFixedHeight(title_->heightForWidth(columnWidth));
    header->addWidget(title_, 0, Qt::AlignHCenter);
    subtitle_ = wrappingLabel(subtitle, 14, QFont::Normal, kelvorGray(), 480, this);
    header->addWidget(subtitle_, 0, Qt::AlignHCenter);
    page->addLayout(header);

    window_ = new MockupWindow(mockup, this);
    page->addWidget(window_, 0, Qt::AlignHCenter);

    points_ = new QWidget(this);
    points_->setAttribute(Qt::WA_TransparentForMouseEvents);
    points_->setFixedWidth(columnWidth);
    auto* list = new QVBoxLayout(points_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    for (const TourPoint& point : points) {
        list->addWidget(pointRow(point, points_));
    }
    // Every point takes the lines its text needs at the column's width, never fewer.
    points_->setFixedHeight(list->totalHeightForWidth(columnWidth));
    page->addWidget(points_, 0, Qt::AlignHCenter);
    points_->setVisible(!points.empty());

    page->addWidget(
        plainTextLabel(QStringLiteral("Tap anywhere to continue"), 12, QFont::Medium, kelvorGray(), this), 0,
        Qt::AlignHCenter);

    auto* barHolder = new QWidget(this);
    barHolder->setFixedWidth(columnWidth);
    auto* bar = new QHBoxLayout(barHolder);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(12);
    back_ = plainTextButton(QStringLiteral("Back"), kelvorGray(), barHolder, 13, QFont::Medium);
    skip_ = plainTextButton(QStringLiteral("Skip tour"), kelvorGray(), barHolder, 13, QFont::Normal);
    bar->addWidget(back_);
    bar->addStretch(1);
    bar->addWidget(skip_);
    page->addWidget(barHolder, 0, Qt::AlignHCenter);
    page->addStretch(1);

    connect(back_, &QAbstractButton::clicked, this, [this] { actions_.onBack(); });
    connect(skip_, &QAbstractButton::clicked, this, [this] { actions_.onSkip(); });
}

void FeatureTourScreen::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    MockupWindow::paintShadow(painter, window_->geometry());
}

void FeatureTourScreen::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void FeatureTourScreen::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) {
        actions_.onAdvance();
    }
}

} // namespace kelvor::app
