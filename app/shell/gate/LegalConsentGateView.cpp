#include "shell/gate/LegalConsentGateView.h"

#include "account/legal/LegalDocumentView.h"
#include "account/ui/AccountWidgets.h"
#include "design/CursorHover.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>

namespace kelvor::app {
namespace {

constexpr int formWidth = 460;

// A button whose look comes from its child widgets; the whole rectangle clicks.
class ContentButton final : public QAbstractButton {
public:
    explicit ContentButton(QWidget* parent) : QAbstractButton(parent) {
        pointingHandCursorHover(*this);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return layout() != nullptr ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() != nullptr ? layout()->minimumSize() : QSize(); }
    bool hasHeightForWidth() const override { return layout() != nullptr && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return layout() != nullptr ? layout()->totalHeightForWidth(width) : -1;
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {}
};

QWidget* separator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, withOpacity(kelvorNavy(), 0.07));
    line->setPalette(palette);
    return line;
}

} // namespace

LegalConsentGateView::LegalConsentGateView(std::function<void()> onAccept, std::function<void()> onDecline,
                                           QWidget* parent)
    : QWidget(parent) {
    registerAccountSymbols();
    auto* form = new QWidget(this);
    form->setMaximumWidth(formWidth);
    form->setMinimumWidth(formWidth);
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);

    auto* heading = new QVBoxLayout();
    heading->setSpacing(8);
    heading->addWidget(
        plainTextLabel(QStringLiteral("Before you start"), 24, QFont::DemiBold, kelvorNavy(), form));
    auto* lead = plainTextLabel(QStringLiteral("Please review and agree to these to start using Kelvor."), 14,
                                QFont::Normal, kelvorGray(), form);
    lead->setWordWrap(true);
    heading->addWidget(lead);
    stack->addLayout(heading);

    // The documents on `kelvorMist`, outlined by 8 % navy.
    auto* list = new RoundedPanel(kelvorMist(), withOpacity(kelvorNavy(), 0.08), form);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (std::size_t i = 0; i < allLegalDocuments.size(); ++i) {
        const LegalDocument document = allLegalDocuments[i];
        if (i > 0) {
            rows->addWidget(separator(list));
        }
        auto* row = new ContentButton(list);
        row->setAccessibleName(title(document));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 14, 16, 14);
        auto* name = plainTextLabel(title(document), 14, QFont::Medium, kelvorNavy(), row);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(new SymbolView(QStringLiteral("chevron.right"), 12, kelvorGray(), row));
        rows->addWidget(row);
        rows_[i] = row;
        connect(row, &QAbstractButton::clicked, this, [this, document] { setViewing(document); });
    }
    stack->addWidget(list);

    auto* agree = new ContentButton(form);
    agree->setCheckable(true);
    agree->setAccessibleName(QStringLiteral("Agree"));
    auto* agreeRow = new QHBoxLayout(agree);
    agreeRow->setContentsMargins(0, 0, 0, 0);
    agreeRow->setSpacing(10);
    agreeSymbol_ = new SymbolView(QStringLiteral("square"), 16, kelvorGray(), agree);
    agreeRow->addWidget(agreeSymbol_, 0, Qt::AlignTop);
    auto* agreement = plainTextLabel(QStringLiteral("I have read and agree to the Terms of Service, Privacy "
                                                    "Policy, and AI Disclaimer."),
                                     13, QFont::Normal, kelvorNavy(), agree);
    agreement->setWordWrap(true);
    agreement->setAttribute(Qt::WA_TransparentForMouseEvents);
    agreeRow->addWidget(agreement, 1, Qt::AlignTop);
    agree_ = agree;
    stack->addWidget(agree_);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    accept_ = new KelvorPrimaryButton(QStringLiteral("Agree & Continue"),
                                      {.isDisabled = true, .isCompact = false}, form);
    decline_ = plainTextButton(QStringLiteral("Decline"), kelvorGray(), form);
    actions->addWidget(accept_, 1, Qt::AlignVCenter);
    actions->addWidget(decline_, 0, Qt::AlignVCenter);
    stack->addLayout(actions);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 40, 40, 40);
    page->addStretch(1);
    page->addWidget(form, 0, Qt::AlignHCenter);
    page->addStretch(1);

    connect(agree_, &QAbstractButton::toggled, this, &LegalConsentGateView::followAgreement);
    connect(accept_, &QAbstractButton::clicked, this, [onAccept = std::move(onAccept)] { onAccept(); });
    connect(decline_, &QAbstractButton::clicked, this, [onDecline = std::move(onDecline)] { onDecline(); });
    followAgreement();
}

bool LegalConsentGateView::agreed() const {
    return agree_->isChecked();
}

QAbstractButton& LegalConsentGateView::documentRow(LegalDocument document) const {
    return *rows_.at(static_cast<std::size_t>(document));
}

void LegalConsentGateView::followAgreement() {
    const bool on = agreed();
    agreeSymbol_->setSymbol(on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                            on ? kelvorBlue() : kelvorGray());
    accept_->setEnabled(on);
    accept_->setButtonStyle({.isDisabled = !on, .isCompact = false});
}

void LegalConsentGateView::setViewing(std::optional<LegalDocument> document) {
    viewing_ = document;
    if (reader_ != nullptr) {
        LegalDocumentView* old = reader_;
        reader_ = nullptr;
        old->hide();
        old->deleteLater();
    }
    if (!document) {
        return;
    }
    auto* reader = new LegalDocumentView(
        *document,
        [self = QPointer<LegalConsentGateView>(this)] {
            if (self) {
                self->setViewing(std::nullopt);
            }
        },
        this);
    reader_ = reader;
    reader->setGeometry(rect());
    auto* effect = new QGraphicsOpacityEffect(reader);
    effect->setOpacity(0.0);
    reader->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", reader);
    fade->setDuration(180);
    fade->setEasingCurve(kelvorEaseOut());
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QPropertyAnimation::finished, reader, [reader] { reader->setGraphicsEffect(nullptr); });
    reader->show();
    reader->raise();
    reader->setFocus();
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LegalConsentGateView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (reader_ != nullptr) {
        reader_->setGeometry(rect());
    }
}

void LegalConsentGateView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

} // namespace kelvor::app
