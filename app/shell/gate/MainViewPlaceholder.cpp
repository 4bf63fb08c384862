#include "shell/gate/MainViewPlaceholder.h"

#include "shell/design/CursorHover.h"
#include "shell/design/Menu.h"
#include "shell/design/Palette.h"
#include "shell/design/PrimaryButton.h"
#include "shell/design/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace kelvor::app {
namespace {

constexpr int topBarHeight = 52;

} // namespace

MainViewPlaceholder::MainViewPlaceholder(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    auto* pill = new QPushButton(this);
    pill->setFont(kelvorFont(13, QFont::DemiBold));
    pill->setFixedHeight(28);
    pill->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                                       " border-radius: 13px; padding: 4px 14px; }")
                            .arg(kelvorNavy().name(), kelvorMist().name(), kelvorHairline().name()));
    pointingHandCursorHover(*pill);
    pill_ = pill;
    connect(pill_, &QAbstractButton::clicked, this,
            [this] { actions_.setProfileMenuOpen(menu_ == nullptr); });

    detail_ = new QLabel(this);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setFont(kelvorFont(15));
    setForeground(*detail_, kelvorGray());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    auto* bar = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Kelvor"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(styledFont(kelvorFont(17), kelvorHeading()));
    setForeground(*title, kelvorNavy());
    bar->addWidget(title);
    bar->addStretch(1);
    bar->addWidget(pill_);
    column->addLayout(bar);
    column->addWidget(detail_, 1);
}

void MainViewPlaceholder::mirror(const QString& accountName, bool isShowingChat, bool isShowingSettings,
                                 bool isProfileMenuOpen) {
    pill_->setText(accountName);
    detail_->setText(isShowingChat ? QStringLiteral("Chat") : QStringLiteral("Meeting Notes"));

    if (isProfileMenuOpen && menu_ == nullptr) {
        menu_ = new ProfileAccountMenu(actions_.openSettings, actions_.signOut, this);
        menu_->show();
    } else if (!isProfileMenuOpen && menu_ != nullptr) {
        menu_->hide();
        menu_->deleteLater();
        menu_ = nullptr;
    }

    if (isShowingSettings && settings_ == nullptr) {
        settings_ = new QWidget(this);
        settings_->setAutoFillBackground(true);
        QPalette palette = settings_->palette();
        palette.setColor(QPalette::Window, kelvorMist());
        settings_->setPalette(palette);
        auto* layout = new QVBoxLayout(settings_);
        layout->setContentsMargins(32, 28, 32, 28);
        auto* heading = new QLabel(QStringLiteral("Settings"), settings_);
        heading->setTextFormat(Qt::PlainText);
        heading->setFont(styledFont(kelvorFont(22), kelvorHeading()));
        setForeground(*heading, kelvorNavy());
        layout->addWidget(heading);
        layout->addStretch(1);
        auto* done = new KelvorPrimaryButton(QStringLiteral("Done"), {.isDisabled = false, .isCompact = true},
                                             settings_);
        layout->addWidget(done, 0, Qt::AlignRight);
        connect(done, &QAbstractButton::clicked, this, [this] { actions_.closeSettings(); });
        settings_->show();
    } else if (!isShowingSettings && settings_ != nullptr) {
        settings_->hide();
        settings_->deleteLater();
        settings_ = nullptr;
    }
    placeOverlays();
}

void MainViewPlaceholder::placeOverlays() {
    if (menu_ != nullptr) {
        menu_->adjustSize();
        const QPoint below = pill_->geometry().bottomRight() + QPoint(0, 8);
        menu_->move(below.x() - menu_->width(), below.y());
        menu_->raise();
    }
    if (settings_ != nullptr) {
        settings_->setGeometry(rect().adjusted(60, topBarHeight + 10, -60, -40));
        settings_->raise();
    }
}

void MainViewPlaceholder::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void MainViewPlaceholder::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(0, topBarHeight, width(), 1), kelvorHairline());
}

} // namespace kelvor::app
