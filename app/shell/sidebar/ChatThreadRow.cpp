#include "shell/sidebar/ChatThreadRow.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "design/ToolTipName.h"
#include "shell/sidebar/RowChrome.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {
namespace {

constexpr int optionsWidth = 24;
constexpr int optionsHeight = 22;
constexpr int optionsInset = 8;
constexpr int pinInset = 12;
constexpr int pinSize = 9;

} // namespace

RowOptionsButton::RowOptionsButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(optionsWidth, optionsHeight);
    setToolTipAndName(*this, QStringLiteral("Chat options"));
    setFocusPolicy(Qt::NoFocus);
    pointingHandCursorHover(*this);
}

void RowOptionsButton::setMenuOpen(bool open) {
    if (isMenuOpen_ != open) {
        isMenuOpen_ = open;
        update();
    }
}

void RowOptionsButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(path, withOpacity(kelvorHairline(), isMenuOpen_ ? 0.9 : 0.55));
    paintKelvorSymbol(painter, QStringLiteral("ellipsis"),
                      QRectF((width() - 14) / 2.0, (height() - 14) / 2.0, 14, 14), kelvorGray());
}

ChatThreadRow::ChatThreadRow(QString id, QWidget* parent)
    : QWidget(parent),
      id_(std::move(id)),
      title_(new QLabel(this)),
      field_(new QLineEdit(this)),
      fade_(new RowFade(this)),
      options_(new RowOptionsButton(this)) {
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(kelvorFont(12, QFont::Medium));
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    field_->setFont(kelvorFont(12, QFont::Medium));
    field_->setFrame(false);
    field_->setPlaceholderText(QString());
    field_->setAccessibleName(QStringLiteral("Chat title"));
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(kelvorNavy().name()));
    // The field takes the title's place without changing the row's height.
    field_->setFixedHeight(title_->sizeHint().height());
    field_->hide();
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, this, &ChatThreadRow::renameTextEdited);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (appearance_.isRenaming) {
            emit commitRenameRequested();
        }
    });
    connect(options_, &QAbstractButton::clicked, this, &ChatThreadRow::openMenuRequested);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    row->addWidget(title_, 1);
    row->addWidget(field_, 1);
    row->addSpacing(28); // room for the trailing controls
    setFocusPolicy(Qt::ClickFocus);
    pointingHandCursorHover(*this);
    apply({}, QString());
}

ChatThreadRow::~ChatThreadRow() {
    // The field may lose focus while it goes; that is no commit.
    field_->removeEventFilter(this);
}

bool ChatThreadRow::showsPin() const {
    return appearance_.isPinned && !appearance_.isHovered && !appearance_.isMenuOpen &&
           !appearance_.isRenaming;
}

bool ChatThreadRow::showsFade() const {
    return !appearance_.isHovered;
}

void ChatThreadRow::apply(const Appearance& appearance, const QString& renameText) {
    const bool beginsRenaming = appearance.isRenaming && !appearance_.isRenaming;
    appearance_ = appearance;
    title_->setText(appearance.title);
    setForeground(*title_, appearance.isSelected ? kelvorNavy() : kelvorGray());
    title_->setVisible(!appearance.isRenaming);
    // A click inside a row being renamed stays with its field; other rows
    // take the focus, so the field loses it and the rename is saved.
    setFocusProxy(appearance.isRenaming ? field_ : nullptr);
    if (beginsRenaming) {
        field_->setText(renameText);
        field_->show();
        field_->setFocus(Qt::OtherFocusReason);
        field_->selectAll();
    } else if (!appearance.isRenaming) {
        field_->hide();
    }
    fade_->setSelected(appearance.isSelected);
    fade_->setVisible(showsFade());
    options_->setMenuOpen(appearance.isMenuOpen);
    options_->setVisible(!appearance.isRenaming && (appearance.isHovered || appearance.isMenuOpen));
    placeTrailingControls();
    update();
}

bool ChatThreadRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (appearance_.isRenaming) {
                emit cancelRenameRequested();
            }
            return true;
        }
        if (event->type() == QEvent::FocusOut && appearance_.isRenaming) {
            emit commitRenameRequested();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatThreadRow::placeTrailingControls() {
    // The fade ends where the title is cut.
    const int fadeRight = title_->geometry().right() + 1;
    fade_->setGeometry(fadeRight - RowFade::bandWidth, 1, RowFade::bandWidth, height() - 3);
    options_->move(width() - optionsInset - optionsWidth, (height() - optionsHeight) / 2);
    fade_->raise();
    options_->raise();
}

void ChatThreadRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTrailingControls();
}

void ChatThreadRow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    paintRowBackground(painter, rect(), appearance_.isSelected, appearance_.isHovered);
    if (showsPin()) {
        const QPointF centre(width() - pinInset - pinSize / 2.0, height() / 2.0);
        painter.save();
        painter.translate(centre);
        painter.rotate(45);
        paintKelvorSymbol(painter, QStringLiteral("pin.fill"), QRectF(-5.5, -5.5, 11, 11), kelvorGray());
        painter.restore();
    }
}

void ChatThreadRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit hoverChanged(true);
}

void ChatThreadRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit hoverChanged(false);
}

void ChatThreadRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

} // namespace kelvor::app
