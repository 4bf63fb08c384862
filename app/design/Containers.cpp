#include "design/Containers.h"

#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {
namespace {

// One item, at most `maximum` wide, centred horizontally, full height.
class MaxWidthLayout final : public QLayout {
public:
    MaxWidthLayout(QWidget* parent, int maximum) : QLayout(parent), maximum_(maximum) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~MaxWidthLayout() override { delete item_; }

    void addItem(QLayoutItem* item) override {
        delete item_;
        item_ = item;
    }
    int count() const override { return item_ != nullptr ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0) {
            return nullptr;
        }
        return std::exchange(item_, nullptr);
    }
    QSize sizeHint() const override { return capped(item_ != nullptr ? item_->sizeHint() : QSize()); }
    QSize minimumSize() const override { return capped(item_ != nullptr ? item_->minimumSize() : QSize()); }
    Qt::Orientations expandingDirections() const override {
        return Qt::Horizontal | (item_ != nullptr ? item_->expandingDirections() : Qt::Orientations());
    }
    bool hasHeightForWidth() const override { return item_ != nullptr && item_->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return item_->heightForWidth(std::min(width, maximum_)); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (item_ == nullptr) {
            return;
        }
        const int width = std::min(rect.width(), maximum_);
        item_->setGeometry(QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height()));
    }

private:
    QSize capped(QSize size) const { return {std::min(size.width(), maximum_), size.height()}; }

    int maximum_;
    QLayoutItem* item_ = nullptr;
};

class AccentBar final : public QWidget {
public:
    AccentBar(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(3, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 2, 2);
        painter.fillPath(path, color_);
    }

private:
    QColor color_;
};

} // namespace

KelvorContentColumn::KelvorContentColumn(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* layout = new MaxWidthLayout(this, maximumContentWidth);
    layout->addWidget(content_);
}

KelvorAccentSection::KelvorAccentSection(const QString& title, const QColor& accent, QWidget* content,
                                         QWidget* parent)
    : QWidget(parent),
      accent_(accent),
      title_(new QLabel(this)),
      bar_(new AccentBar(accent, this)),
      content_(content) {
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title.toUpper());
    QFont font = kelvorFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title_->setFont(font);
    setForeground(*title_, kelvorNavy());

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(bar_, 0, Qt::AlignVCenter);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addLayout(header);
    column->addWidget(content_);
}

QString KelvorAccentSection::shownTitle() const {
    return title_->text();
}

} // namespace kelvor::app
