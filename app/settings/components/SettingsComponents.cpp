#include "settings/components/SettingsComponents.h"

#include "account/ui/AccountWidgets.h"
#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "design/ToolTipName.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

static void registerSettingsResources() {
    Q_INIT_RESOURCE(settings);
}

namespace kelvor::app {
namespace {

constexpr int rowHorizontalInset = 14;
constexpr qreal paragraphLineSpacing = 4;

QFont trackedFont(qreal size, QFont::Weight weight, qreal tracking) {
    QFont font = kelvorFont(size, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// The label and, when given, the caption under it, 3 apart.
QVBoxLayout* labelColumn(QWidget* row, QLabel* label, const std::optional<QString>& caption,
                         QLabel** captionOut) {
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    column->setContentsMargins(0, 0, 0, 0);
    // Room the row has to spare goes around the texts, never between them.
    column->addStretch(1);
    column->addWidget(label);
    if (caption) {
        auto* captionLabel = settingsLabel(*caption, 11, QFont::Normal, kelvorGray(), row, true);
        column->addWidget(captionLabel);
        if (captionOut != nullptr) {
            *captionOut = captionLabel;
        }
    }
    column->addStretch(1);
    return column;
}

// Lays out `text` wrapped at `width` with extra space between lines; draws it
// when a painter is given. Returns the height.
int wrappedText(const QString& text, const QFont& font, int width, QPainter* painter, QPointF origin) {
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (!first) {
            y += paragraphLineSpacing;
        }
        first = false;
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (painter != nullptr) {
        layout.draw(painter, origin);
    }
    return static_cast<int>(std::ceil(y));
}

} // namespace

void registerSettingsSymbols() {
    static const bool registered = [] {
        registerAccountSymbols();
        registerSettingsResources();
        return true;
    }();
    Q_UNUSED(registered);
}

QString shownAddress(const QString& urlString) {
    QString shown = urlString;
    shown.remove(QStringLiteral("https://"));
    return shown;
}

void discardLater(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QLabel* settingsLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                      QWidget* parent, bool wraps) {
    QLabel* label = plainTextLabel(text, size, weight, color, parent);
    label->setWordWrap(wraps);
    if (wraps) {
        // Its height follows its width: a layout that lost this would keep the lines of its
        // narrowest wrap and squeeze the rows beside it instead.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    return label;
}

// ---- Group ----

namespace {

class SettingsCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, kelvorMist());
        painter.setPen(QPen(withOpacity(kelvorNavy(), 0.08), 1));
        painter.drawPath(shape);
    }
};

} // namespace

SettingsGroup::SettingsGroup(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    title_ = plainTextLabel(title.toUpper(), 11, QFont::DemiBold, kelvorGray(), this);
    title_->setFont(trackedFont(11, QFont::DemiBold, 0.6));
    column->addWidget(title_);
    card_ = new SettingsCard(this);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    column->addWidget(card_);
}

void SettingsGroup::addRow(QWidget* row, bool centred) {
    row->setParent(card_);
    if (centred) {
        rows_->addWidget(row, 0, Qt::AlignHCenter);
    } else {
        rows_->addWidget(row);
    }
}

void SettingsGroup::addDivider() {
    addRow(new SettingsDivider());
}

// ---- Rows ----

SettingsInfoRow::SettingsInfoRow(const QString& label, const QString& value,
                                 const std::optional<QString>& caption, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(rowHorizontalInset, 12, rowHorizontalInset, 12);
    column->setSpacing(4);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    auto* labelWidget = settingsLabel(label, 13, QFont::Medium, kelvorNavy(), this);
    top->addWidget(labelWidget, 0, Qt::AlignVCenter);
    top->addSpacing(12);
    value_ = settingsLabel(value, 13, QFont::Normal, kelvorGray(), this, true);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(value_, 1);
    column->addLayout(top);
    if (caption) {
        caption_ = settingsLabel(*caption, 11, QFont::Normal, kelvorGray(), this, true);
        column->addWidget(caption_);
    }
}

SettingsCapsuleButton::SettingsCapsuleButton(const QString& title, bool isDestructive, QWidget* parent)
    : QAbstractButton(parent), isDestructive_(isDestructive) {
    setText(title);
    setFont(kelvorFont(12, QFont::DemiBold));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pointingHandCursorHover(*this);
}

QSize SettingsCapsuleButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 12};
}

void SettingsCapsuleButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    if (isDestructive_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kelvorSystemRed());
    } else {
        painter.setPen(QPen(withOpacity(kelvorBlue(), 0.35), 1));
        painter.setBrush(Qt::white);
    }
    painter.drawRoundedRect(bounds, radius, radius);
    painter.setPen(isDestructive_ ? QColor(Qt::white) : kelvorBlue());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

SettingsActionRow::SettingsActionRow(const QString& label, const std::optional<QString>& caption,
                                     const QString& actionTitle, bool isDestructive,
                                     std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(rowHorizontalInset, 12, rowHorizontalInset, 12);
    row->setSpacing(12);
    label_ = settingsLabel(label, 13, QFont::Medium,
                           isDestructive ? withOpacity(kelvorSystemRed(), 0.9) : kelvorNavy(), this);
    row->addLayout(labelColumn(this, label_, caption, &caption_), 1);
    button_ = new SettingsCapsuleButton(actionTitle, isDestructive, this);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onToggle_) {
            onToggle_(!isOn_);
        }
    });
}

void SettingsSwitch::setOn(bool on) {
    if (isOn_ != on) {
        isOn_ = on;
        update();
    }
}

QSize SettingsSwitch::sizeHint() const {
    return {32, 18};
}

void SettingsSwitch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0.5, 0.5, 31, 17);
    painter.setPen(isOn_ ? Qt::NoPen : QPen(withOpacity(kelvorNavy(), 0.12), 1));
    painter.setBrush(isOn_ ? kelvorBlue() : QColor(226, 229, 236));
    painter.drawRoundedRect(track, 8.5, 8.5);
    const qreal knob = 14;
    const QRectF knobRect(isOn_ ? track.right() - knob - 1.5 : track.left() + 1.5, track.top() + 1.5, knob,
                          knob);
    painter.setPen(QPen(withOpacity(kelvorNavy(), 0.15), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

SettingsToggleRow::SettingsToggleRow(const QString& label, const std::optional<QString>& caption, bool isOn,
                                     std::function<void(bool)> onToggle, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(rowHorizontalInset, 12, rowHorizontalInset, 12);
    row->setSpacing(12);
    auto* labelWidget = settingsLabel(label, 13, QFont::Medium, kelvorNavy(), this);
    row->addLayout(labelColumn(this, labelWidget, caption, nullptr), 1);
    switch_ = new SettingsSwitch(this);
    // The switch shows no label of its own: it is named after the row's.
    switch_->setAccessibleName(label);
    switch_->setOn(isOn);
    switch_->setOnToggle(std::move(onToggle));
    row->addWidget(switch_, 0, Qt::AlignVCenter);
}

SettingsLinkRow::SettingsLinkRow(const QString& label, const QString& urlString, QWidget* parent)
    : QAbstractButton(parent), urlString_(urlString) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(label);
    registerSettingsSymbols();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(rowHorizontalInset, 12, rowHorizontalInset, 12);
    row->setSpacing(6);
    auto* labelWidget = settingsLabel(label, 13, QFont::Medium, kelvorNavy(), this);
    row->addWidget(labelWidget);
    row->addSpacing(12);
    row->addStretch(1);
    address_ = settingsLabel(shownAddress(urlString), 13, QFont::Normal, kelvorBlue(), this);
    row->addWidget(address_);
    row->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), 10, kelvorBlue(), this), 0,
                   Qt::AlignVCenter);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    pointingHandCursorHover(*this);
    opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(this, &QAbstractButton::clicked, this, &SettingsLinkRow::open);
}

QSize SettingsLinkRow::sizeHint() const {
    return layout()->sizeHint();
}

void SettingsLinkRow::paintEvent(QPaintEvent* /*event*/) {}

void SettingsLinkRow::open() const {
    const QUrl url(urlString_, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return;
    }
    if (opener_) {
        opener_(url);
    }
}

SettingsParagraph::SettingsParagraph(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(kelvorFont(13));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SettingsParagraph::heightForWidth(int width) const {
    return wrappedText(text_, font(), width - 2 * 14, nullptr, {}) + 2 * 14;
}

QSize SettingsParagraph::sizeHint() const {
    const int width = std::max(this->width(), 320);
    return {width, heightForWidth(width)};
}

QSize SettingsParagraph::minimumSizeHint() const {
    return {120, heightForWidth(std::max(width(), 120))};
}

void SettingsParagraph::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(kelvorGray());
    wrappedText(text_, font(), width() - 2 * 14, &painter, QPointF(14, 14));
}

SettingsNote::SettingsNote(const QString& text, Tone tone, QWidget* parent) : QWidget(parent), tone_(tone) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    label_ =
        settingsLabel(text, 12, QFont::Normal,
                      tone == Tone::warning ? withOpacity(kelvorSystemRed(), 0.9) : kelvorGray(), this, true);
    column->addWidget(label_);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsDivider::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(QRect(14, 0, std::max(0, width() - 28), 1), withOpacity(kelvorNavy(), 0.07));
}

// ---- Sidebar row ----

SettingsSidebarRow::SettingsSidebarRow(SettingsSection section, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), section_(section), isSelected_(isSelected) {
    registerSettingsSymbols();
    setText(title(section));
    setFont(kelvorFont(12, QFont::Medium));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pointingHandCursorHover(*this);
}

void SettingsSidebarRow::setSelected(bool selected) {
    if (isSelected_ != selected) {
        isSelected_ = selected;
        update();
    }
}

QColor SettingsSidebarRow::foreground() const {
    if (isSelected_) {
        return kelvorNavy();
    }
    return isHovered_ ? withOpacity(kelvorNavy(), 0.8) : kelvorGray();
}

QSize SettingsSidebarRow::sizeHint() const {
    const QFontMetrics metrics(font());
    return {10 + 16 + 8 + metrics.horizontalAdvance(text()) + 10, std::max(16, metrics.height()) + 14};
}

bool SettingsSidebarRow::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        isHovered_ = event->type() == QEvent::HoverEnter;
        update();
    }
    return QAbstractButton::event(event);
}

void SettingsSidebarRow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    if (isSelected_) {
        // The shadow: 2 soft, 1 down.
        for (int i = 2; i >= 1; --i) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(kelvorNavy(), 0.08 / i));
            painter.drawRoundedRect(shape.translated(0, 1).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 6,
                                    6);
        }
        painter.setBrush(Qt::white);
        painter.setPen(QPen(withOpacity(kelvorNavy(), 0.06), 1));
        painter.drawRoundedRect(shape, 6, 6);
    } else if (isHovered_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(QColor(Qt::white), 0.6));
        painter.drawRoundedRect(shape, 6, 6);
    }
    const QColor color = foreground();
    const qreal middle = shape.center().y();
    paintKelvorSymbol(painter, symbolName(section_), QRectF(10 + 1.5, middle - 6.5, 13, 13), color);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(QRectF(10 + 16 + 8, 0, width() - 44, shape.height() + 1),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- Remove button ----

RemoveButton::RemoveButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    registerSettingsSymbols();
    setToolTipAndName(*this, QStringLiteral("Remove"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pointingHandCursorHover(*this);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

QSize RemoveButton::sizeHint() const {
    return {18, 18};
}

bool RemoveButton::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        isHovered_ = event->type() == QEvent::HoverEnter;
        update();
    }
    return QAbstractButton::event(event);
}

void RemoveButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = isHovered_ ? withOpacity(kelvorSystemRed(), 0.9) : withOpacity(kelvorGray(), 0.6);
    paintKelvorSymbol(painter, QStringLiteral("minus.circle.fill"), QRectF(1.5, 1.5, 15, 15), color);
}

} // namespace kelvor::app
