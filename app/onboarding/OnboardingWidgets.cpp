#include "onboarding/OnboardingWidgets.h"

#include "account/ui/AccountWidgets.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

static void registerOnboardingResources() {
    Q_INIT_RESOURCE(onboarding);
}

namespace kelvor::app {

namespace {

constexpr int primingColumn = 440;

QRectF centredSquare(const QRectF& in, qreal side) {
    return {in.center().x() - side / 2, in.center().y() - side / 2, side, side};
}

} // namespace

void registerOnboardingSymbols() {
    static const bool registered = [] {
        registerOnboardingResources();
        return true;
    }();
    Q_UNUSED(registered);
}

const QColor& onboardingGreen() {
    static const QColor green(52, 199, 89);
    return green;
}

QLabel* boldSpanLabel(const QString& text, qreal size, int width, QWidget* parent) {
    QString html = text.toHtmlEscaped();
    html.replace(QRegularExpression(QStringLiteral("\\*\\*(.+?)\\*\\*")), QStringLiteral("<b>\\1</b>"));
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setFont(kelvorFont(size));
    applyTextStyle(*label, kelvorBody());
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    label->setFixedHeight(label->heightForWidth(width));
    return label;
}

QLabel* wrappingLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color, int width,
                      QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(kelvorFont(size, weight));
    setForeground(*label, color);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    label->setFixedHeight(label->heightForWidth(width));
    return label;
}

GradientBadge::GradientBadge(QString symbol, int diameter, qreal symbolSize, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize) {
    registerOnboardingSymbols();
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GradientBadge::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, kelvorBlue());
    gradient.setColorAt(1, kelvorTeal());
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(rect()));
    paintKelvorSymbol(painter, symbol_, centredSquare(QRectF(rect()), symbolSize_ * 1.2), Qt::white);
}

IconTile::IconTile(QString symbol, int side, qreal symbolSize, qreal radius, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), radius_(radius) {
    registerOnboardingSymbols();
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconTile::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(kelvorBlue(), 0.1));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    paintKelvorSymbol(painter, symbol_, centredSquare(QRectF(rect()), symbolSize_ * 1.2), kelvorBlue());
}

GrantedLabel::GrantedLabel(QWidget* parent) : QWidget(parent) {
    setFont(kelvorFont(12, QFont::Medium));
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Granted"));
}

QSize GrantedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {14 + 5 + metrics.horizontalAdvance(QStringLiteral("Granted")) + 2,
            std::max(16, metrics.height())};
}

void GrantedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.5, (height() - 14) / 2.0, 13, 13);
    painter.setPen(Qt::NoPen);
    painter.setBrush(onboardingGreen());
    painter.drawEllipse(circle);
    QPainterPath check;
    check.moveTo(circle.left() + 3.6, circle.center().y() + 0.2);
    check.lineTo(circle.left() + 5.7, circle.center().y() + 2.3);
    check.lineTo(circle.right() - 3.3, circle.center().y() - 2.3);
    painter.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(check);
    painter.setPen(onboardingGreen());
    painter.drawText(QRectF(19, 0, width() - 19, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Granted"));
}

void addPrimingHeader(QVBoxLayout& page, const QString& symbol, const QString& title, const QString& lead) {
    QWidget* parent = page.parentWidget();
    registerOnboardingSymbols();
    auto* header = new QVBoxLayout();
    header->setSpacing(10);
    header->addWidget(new SymbolView(symbol, 40, kelvorBlue(), parent), 0, Qt::AlignHCenter);
    auto* heading = wrappingLabel(title, 24, QFont::DemiBold, kelvorNavy(), primingColumn, parent);
    applyTextStyle(*heading, kelvorHeading());
    header->addWidget(heading, 0, Qt::AlignHCenter);
    header->addWidget(boldSpanLabel(lead, 14, primingColumn, parent), 0, Qt::AlignHCenter);
    page.addLayout(header);
}

KelvorPrimaryButton* addPrimingFooter(QVBoxLayout& page, const QString& footnote) {
    QWidget* parent = page.parentWidget();
    auto* footer = new QVBoxLayout();
    footer->setSpacing(8);
    auto* button = new KelvorPrimaryButton(QStringLiteral("Continue"), {}, parent);
    button->setFixedWidth(primingColumn);
    footer->addWidget(button, 0, Qt::AlignHCenter);
    footer->addWidget(wrappingLabel(footnote, 11, QFont::Normal, kelvorGray(), primingColumn, parent), 0,
                      Qt::AlignHCenter);
    page.addLayout(footer);
    return button;
}

} // namespace kelvor::app
