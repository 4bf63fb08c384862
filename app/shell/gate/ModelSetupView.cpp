#include "shell/gate/ModelSetupView.h"

#include "account/ui/AccountWidgets.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "shell/ShellBackendServices.h"

#include <QBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace kelvor::app {
namespace {

constexpr int statusWidth = 420;

QProgressBar* blueBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                           .arg(kelvorHairline().name(), kelvorBlue().name()));
    return bar;
}

int lineCount(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return count;
}

// `text` cut after `lines` lines at `width`, with an ellipsis when cut.
QString firstLines(const QString& text, const QFont& font, int width, int lines) {
    if (lineCount(text, font, width) <= lines) {
        return text;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    int end = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        end = line.textStart() + line.textLength();
    }
    layout.endLayout();
    QString cut = text.left(end).trimmed();
    while (!cut.isEmpty() && lineCount(cut + QStringLiteral("…"), font, width) > lines) {
        cut.chop(1);
    }
    return cut + QStringLiteral("…");
}

} // namespace

QString ModelSetupView::percentText(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    return QString::number(std::lround(clamped * 100.0)) + QStringLiteral("%");
}

ModelSetupView::ModelSetupView(ShellBackendServices& backend, QWidget* parent)
    : QWidget(parent), backend_(backend) {
    registerAccountSymbols();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 40, 40, 40);
    page->setSpacing(26);
    page->addStretch(1);

    auto* mark = new QLabel(this);
    mark->setPixmap(kelvorMarkMonochromeIcon(kelvorBlue()).pixmap(QSize(48, 48)));
    mark->setFixedSize(48, 48);
    page->addWidget(mark, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(10);
    auto* title =
        plainTextLabel(QStringLiteral("Setting up Kelvor"), 24, QFont::DemiBold, kelvorNavy(), this);
    applyTextStyle(*title, kelvorHeading());
    texts->addWidget(title, 0, Qt::AlignHCenter);
    texts->addWidget(plainTextLabel(QStringLiteral("Downloading on-device AI models…"), 15, QFont::Normal,
                                    kelvorGray(), this),
                     0, Qt::AlignHCenter);
    page->addLayout(texts);

    status_ = new QStackedWidget(this);
    status_->setFixedWidth(statusWidth);

    idle_ = new QWidget(status_);
    auto* idleLayout = new QVBoxLayout(idle_);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    idleLayout->addWidget(new KelvorSpinner(16, 2, {withOpacity(kelvorGray(), 0.25), kelvorGray()}, idle_), 0,
                          Qt::AlignCenter);

    downloading_ = new QWidget(status_);
    auto* downloadingLayout = new QVBoxLayout(downloading_);
    downloadingLayout->setContentsMargins(0, 0, 0, 0);
    downloadingLayout->setSpacing(10);
    bar_ = blueBar(downloading_);
    downloadingLayout->addWidget(bar_);
    auto* line = new QHBoxLayout();
    message_ = plainTextLabel({}, 12, QFont::Normal, kelvorGray(), downloading_);
    message_->setMinimumWidth(1);
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    percent_ = plainTextLabel({}, 12, QFont::Medium, kelvorGray(), downloading_);
    // Room for "100%" so the row does not shift as the digits change.
    percent_->setMinimumWidth(QFontMetrics(percent_->font()).horizontalAdvance(QStringLiteral("100%")));
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(message_, 1);
    line->addWidget(percent_, 0);
    downloadingLayout->addLayout(line);
    downloadingLayout->addStretch(1);

    ready_ = new QWidget(status_);
    auto* readyLayout = new QVBoxLayout(ready_);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    auto* full = blueBar(ready_);
    full->setValue(1000);
    readyLayout->addWidget(full);
    readyLayout->addStretch(1);

    failed_ = new QWidget(status_);
    auto* failedLayout = new QVBoxLayout(failed_);
    failedLayout->setContentsMargins(0, 0, 0, 0);
    failedLayout->setSpacing(12);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(6);
    const QColor orange(255, 149, 0);
    heading->addStretch(1);
    heading->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, orange, failed_));
    heading->addWidget(plainTextLabel(QStringLiteral("Download failed"), 13, QFont::Medium, orange, failed_));
    heading->addStretch(1);
    failedLayout->addLayout(heading);
    failure_ = plainTextLabel({}, 12, QFont::Normal, kelvorGray(), failed_);
    failure_->setAlignment(Qt::AlignHCenter);
    failure_->setWordWrap(true);
    failedLayout->addWidget(failure_);
    retry_ =
        new KelvorPrimaryButton(QStringLiteral("Retry"), {.isDisabled = false, .isCompact = true}, failed_);
    failedLayout->addWidget(retry_, 0, Qt::AlignHCenter);

    for (QWidget* statusPage : {idle_, downloading_, ready_, failed_}) {
        status_->addWidget(statusPage);
    }
    page->addWidget(status_, 0, Qt::AlignHCenter);

    auto* privacy = new QVBoxLayout();
    privacy->setSpacing(6);
    auto* label = new QHBoxLayout();
    label->setSpacing(5);
    label->addStretch(1);
    label->addWidget(new SymbolView(QStringLiteral("lock.shield"), 12, kelvorGray(), this));
    label->addWidget(plainTextLabel(QStringLiteral("Runs locally and privately on your computer"), 12,
                                    QFont::Medium, kelvorGray(), this));
    label->addStretch(1);
    privacy->addLayout(label);
    auto* explanation =
        plainTextLabel(QStringLiteral("Your data and conversations never leave this device. This one-time "
                                      "download can take a few minutes on a fast connection."),
                       12, QFont::Normal, kelvorGray(), this);
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setWordWrap(true);
    explanation->setFixedSize(statusWidth, explanation->heightForWidth(statusWidth));
    privacy->addWidget(explanation, 0, Qt::AlignHCenter);
    page->addLayout(privacy);
    page->addStretch(1);

    connect(retry_, &QAbstractButton::clicked, this, [this] { backend_.provisionModels(std::stop_token()); });
    connect(&backend_, &ShellBackendServices::modelSetupChanged, this,
            [this] { follow(backend_.modelSetup()); });
    follow(backend_.modelSetup());
}

ModelSetupView::~ModelSetupView() {
    stopStartRequest();
}

QWidget& ModelSetupView::statusPage() const {
    return *status_->currentWidget();
}

void ModelSetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    stopStartRequest();
    startRequest_ = std::stop_source();
    backend_.provisionModels(startRequest_.get_token());
}

void ModelSetupView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        stopStartRequest();
    }
}

void ModelSetupView::stopStartRequest() {
    startRequest_.request_stop();
}

void ModelSetupView::follow(const ModelSetupState& state) {
    switch (state.which) {
    case ModelSetupState::Case::idle:
        status_->setCurrentWidget(idle_);
        break;
    case ModelSetupState::Case::downloading:
        status_->setCurrentWidget(downloading_);
        bar_->setValue(static_cast<int>(std::lround(std::clamp(state.fraction, 0.0, 1.0) * 1000.0)));
        fullMessage_ = QString::fromStdString(state.message);
        percent_->setText(percentText(state.fraction));
        break;
    case ModelSetupState::Case::ready:
        status_->setCurrentWidget(ready_);
        break;
    case ModelSetupState::Case::failed:
        status_->setCurrentWidget(failed_);
        fullFailure_ = QString::fromStdString(state.message);
        break;
    }
    fitTexts();
}

void ModelSetupView::fitTexts() {
    const int messageWidth = std::max(1, statusWidth - percent_->sizeHint().width() - 8);
    message_->setText(QFontMetrics(message_->font()).elidedText(fullMessage_, Qt::ElideMiddle, messageWidth));
    failure_->setText(firstLines(fullFailure_, failure_->font(), statusWidth, 3));
    // Wrapped labels guess their width: fix the size the text needs, and let
    // the status area take the height of the page it shows.
    failure_->setFixedSize(statusWidth, std::max(0, failure_->heightForWidth(statusWidth)));
    status_->setFixedHeight(status_->currentWidget()->sizeHint().height());
}

void ModelSetupView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitTexts();
}

void ModelSetupView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

} // namespace kelvor::app
