#include "meetings/workspace/MeetingEditableSummaryPane.h"

#include "design/Containers.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/SoftShadow.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "design/ToolTipName.h"
#include "meetings/components/FlowLayout.h"
#include "meetings/components/MeetingSymbol.h"
#include "notes/editor/NoteBlockEditor.h"
#include "notes/editor/NoteDocumentTextView.h"
#include "platform/random/SecureRandom.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace kelvor::app {

// ---- Rules ----

qreal SummaryDivider::limit(qreal containerHeight) {
    return containerHeight <= 0 ? 440 : std::max(containerHeight - 160, minimumSectionHeight);
}

qreal SummaryDivider::shownHeight(qreal sectionHeight, qreal containerHeight) {
    return std::min(limit(containerHeight), std::max(sectionHeight, minimumSectionHeight));
}

qreal SummaryDivider::dragged(qreal dragStart, qreal translation, qreal containerHeight) {
    return std::min(limit(containerHeight), std::max(dragStart - translation, minimumSectionHeight));
}

const QColor& participantChipColor(int index) {
    switch (((index % 3) + 3) % 3) {
    case 0:
        return kelvorBlue();
    case 1:
        return kelvorTeal();
    default:
        return kelvorViolet();
    }
}

QString participantInitial(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // The first user-perceived character, as typed.
    const QString first = name.left(name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1);
    return first.toUpper();
}

namespace {

enum SectionIndex { participantsSection = 0, decisionsSection = 1, actionsSection = 2 };

// A symbol that is a button, optionally on a filled circle.
class SymbolButton final : public QAbstractButton {
public:
    SymbolButton(QString symbol, qreal size, QColor color, std::optional<QColor> circle, int padding,
                 const QString& tip, QWidget* parent)
        : QAbstractButton(parent),
          symbol_(std::move(symbol)),
          size_(size),
          color_(std::move(color)),
          circle_(std::move(circle)),
          padding_(padding) {
        setToolTipAndName(*this, tip);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        const int side = static_cast<int>(size_) + 2 * padding_;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (circle_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*circle_);
            painter.drawEllipse(QRectF(rect()));
        }
        paintKelvorSymbol(painter, symbol_, QRectF(padding_, padding_, size_, size_), color_);
    }

private:
    QString symbol_;
    qreal size_;
    QColor color_;
    std::optional<QColor> circle_;
    int padding_;
};

QLineEdit* plainField(const QString& placeholder, const QFont& font, const QColor& color, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    // No label beside it: what the placeholder says is its name.
    field->setAccessibleName(placeholder);
    field->setFont(font);
    QPalette colors = field->palette();
    colors.setColor(QPalette::Text, color);
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::PlaceholderText, withOpacity(kelvorGray(), 0.7));
    field->setPalette(colors);
    field->setTextMargins(0, 0, 0, 0);
    return field;
}

void setFieldText(QLineEdit& field, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (field.text() != value) {
        field.setText(value);
    }
}

// The chip's coloured avatar with the name's initial.
class ChipAvatar final : public QWidget {
public:
    explicit ChipAvatar(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }
    void set(const QColor& color, const QString& initial) {
        color_ = color;
        initial_ = initial;
        update();
    }
    [[nodiscard]] const QString& initial() const { return initial_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(Qt::white);
        painter.setFont(kelvorFont(9, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, initial_);
    }

private:
    QColor color_;
    QString initial_;
};

// A row background: a capsule (chips) or a rounded rectangle (decisions), or nothing.
class RowFrame final : public QWidget {
public:
    enum class Shape { capsule, rounded, none };
    RowFrame(Shape shape, QWidget* parent) : QWidget(parent), shape_(shape) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (shape_ == Shape::none) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = shape_ == Shape::capsule ? area.height() / 2 : 8;
        QPainterPath path;
        path.addRoundedRect(area, radius, radius);
        painter.fillPath(path, kelvorMist());
        if (shape_ == Shape::capsule) {
            painter.setPen(QPen(withOpacity(kelvorNavy(), 0.06), 1));
            painter.drawPath(path);
        }
    }

private:
    Shape shape_;
};

// The action row's checkbox face.
class DoneBox final : public QAbstractButton {
public:
    explicit DoneBox(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setAccessibleName(MeetingEditableSummaryPane::tr("Done"));
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath path;
        path.addRoundedRect(box, 4, 4);
        if (isChecked()) {
            painter.fillPath(path, kelvorBlue());
        }
        painter.setPen(QPen(isChecked() ? kelvorBlue() : withOpacity(kelvorNavy(), 0.2), 1.5));
        painter.drawPath(path);
        if (isChecked()) {
            paintKelvorSymbol(painter, QStringLiteral("checkmark"), QRectF(3.5, 3.5, 9, 9), Qt::white);
        }
    }
};

QLabel* emptyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = kelvorFont(12);
    font.setItalic(true);
    label->setFont(font);
    setForeground(*label, kelvorGray());
    return label;
}

void styleTask(QLineEdit& task, bool done) {
    QFont font = kelvorFont(13);
    font.setStrikeOut(done);
    task.setFont(font);
    QPalette colors = task.palette();
    colors.setColor(QPalette::Text, done ? kelvorGray() : kelvorNavy());
    task.setPalette(colors);
}

// Keeps a chip's name field as wide as its text (or its placeholder).
void fitToText(QLineEdit& field) {
    const QString shown = field.text().isEmpty() ? field.placeholderText() : field.text();
    field.setFixedWidth(field.fontMetrics().horizontalAdvance(shown) + 4);
}

} // namespace

// ---- The lists ----

EditableStructuredFields::EditableStructuredFields(std::function<void(const Lists&)> onEdited,
                                                   QWidget* parent)
    : QScrollArea(parent), onEdited_(std::move(onEdited)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 18, 28, 18);
    column->setSpacing(24);
    const struct {
        const char* title;
        const QColor& accent;
        const char* empty;
    } specs[3] = {{"Participants", kelvorBlue(), "No participants captured."},
                  {"Key Decisions", kelvorTeal(), "No decisions captured."},
                  {"Action Items", kelvorViolet(), "No action items captured."}};
    for (int index = 0; index < 3; ++index) {
        Section& section = sections_[index];
        auto* body = new QWidget;
        auto* bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(0, 0, 0, 0);
        bodyLayout->setSpacing(0);
        section.empty = emptyText(QString::fromUtf8(specs[index].empty), body);
        bodyLayout->addWidget(section.empty);
        section.rowsBox = new QWidget(body);
        if (index == participantsSection) {
            new FlowLayout(8, section.rowsBox);
        } else {
            auto* rows = new QVBoxLayout(section.rowsBox);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(index == decisionsSection ? 8 : 6);
        }
        bodyLayout->addWidget(section.rowsBox);
        section.section =
            new KelvorAccentSection(QString::fromUtf8(specs[index].title), specs[index].accent, body);
        auto* add = new SymbolButton(QStringLiteral("plus"), 11, specs[index].accent,
                                     withOpacity(specs[index].accent, 0.12), 5, tr("Add"), section.section);
        section.addButton = add;
        connect(add, &QAbstractButton::clicked, this, [this, index] {
            if (index == participantsSection) {
                addParticipant();
            } else if (index == decisionsSection) {
                addDecision();
            } else {
                addAction();
            }
        });
        section.section->installEventFilter(this);
        column->addWidget(section.section);
    }
    column->addStretch(1);
    setWidget(content);
    content->setStyleSheet(QString());
    viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    for (int index = 0; index < 3; ++index) {
        rebuildRows(index);
    }
}

QWidget* EditableStructuredFields::addButton(int section) const {
    return sections_[section].addButton;
}

QWidget* EditableStructuredFields::row(int section, int index) const {
    const auto& rows = sections_[section].rows;
    return index >= 0 && index < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(index)]
                                                               : nullptr;
}

bool EditableStructuredFields::showsEmptyText(int section) const {
    return !sections_[section].empty->isHidden();
}

bool EditableStructuredFields::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // The add button sits over the section's top-trailing corner.
        for (Section& section : sections_) {
            if (watched == section.section) {
                section.addButton->move(section.section->width() - section.addButton->width(), 0);
                section.addButton->raise();
            }
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void EditableStructuredFields::edited() {
    if (onEdited_) {
        onEdited_(lists_);
    }
}

void EditableStructuredFields::addParticipant() {
    lists_.participants.push_back({randomUuid(), {}});
    rebuildRows(participantsSection);
    edited();
}

void EditableStructuredFields::addDecision() {
    lists_.decisions.push_back({randomUuid(), {}});
    rebuildRows(decisionsSection);
    edited();
}

void EditableStructuredFields::addAction() {
    lists_.actions.push_back({randomUuid(), {}, {}, false});
    rebuildRows(actionsSection);
    edited();
}

void EditableStructuredFields::setLists(Lists lists) {
    if (lists == lists_) {
        return;
    }
    lists_ = std::move(lists);
    refreshRows();
}

void EditableStructuredFields::refreshRows() {
    const auto idsOf = [](const auto& items) {
        std::vector<Uuid> ids;
        for (const auto& item : items) {
            ids.push_back(item.id);
        }
        return ids;
    };
    const std::vector<Uuid> wanted[3] = {idsOf(lists_.participants), idsOf(lists_.decisions),
                                         idsOf(lists_.actions)};
    for (int index = 0; index < 3; ++index) {
        if (wanted[index] != sections_[index].ids) {
            rebuildRows(index);
            continue;
        }
        // The same rows: only their texts and flags follow.
        for (std::size_t i = 0; i < sections_[index].rows.size(); ++i) {
            QWidget* row = sections_[index].rows[i];
            const auto fields = row->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
            if (index == participantsSection) {
                setFieldText(*fields.at(0), lists_.participants[i].text);
                fitToText(*fields.at(0));
                static_cast<ChipAvatar*>(row->findChild<QWidget*>(QStringLiteral("avatar")))
                    ->set(participantChipColor(static_cast<int>(i)),
                          participantInitial(QString::fromStdString(lists_.participants[i].text)));
            } else if (index == decisionsSection) {
                setFieldText(*fields.at(0), lists_.decisions[i].text);
            } else {
                auto* task = row->findChild<QLineEdit*>(QStringLiteral("task"));
                auto* owner = row->findChild<QLineEdit*>(QStringLiteral("owner"));
                auto* box = row->findChild<DoneBox*>();
                setFieldText(*task, lists_.actions[i].task);
                setFieldText(*owner, lists_.actions[i].owner);
                box->setChecked(lists_.actions[i].done);
                styleTask(*task, lists_.actions[i].done);
            }
        }
    }
}

void EditableStructuredFields::rebuildRows(int index) {
    Section& section = sections_[index];
    for (QWidget* row : section.rows) {
        row->hide();
        row->deleteLater();
    }
    section.rows.clear();
    section.ids.clear();
    const std::size_t count = index == participantsSection ? lists_.participants.size()
                              : index == decisionsSection  ? lists_.decisions.size()
                                                           : lists_.actions.size();
    for (std::size_t i = 0; i < count; ++i) {
        QWidget* row = makeRow(index, static_cast<int>(i));
        section.rows.push_back(row);
        section.rowsBox->layout()->addWidget(row);
    }
    for (std::size_t i = 0; i < count; ++i) {
        section.ids.push_back(index == participantsSection ? lists_.participants[i].id
                              : index == decisionsSection  ? lists_.decisions[i].id
                                                           : lists_.actions[i].id);
    }
    section.empty->setVisible(count == 0);
    section.rowsBox->setVisible(count > 0);
    section.rowsBox->layout()->invalidate();
}

QWidget* EditableStructuredFields::makeRow(int index, int position) {
    Section& section = sections_[index];
    const auto removeAll = [this, index](Uuid id) {
        const auto erase = [&](auto& items) {
            std::erase_if(items, [&](const auto& item) { return item.id == id; });
        };
        if (index == participantsSection) {
            erase(lists_.participants);
        } else if (index == decisionsSection) {
            erase(lists_.decisions);
        } else {
            erase(lists_.actions);
        }
        rebuildRows(index);
        edited();
    };
    // Each field writes into the element with its row's id, found afresh.
    const auto edit = [this](auto& items, Uuid id, const std::function<void(decltype(items[0])&)>& change) {
        for (auto& item : items) {
            if (item.id == id) {
                change(item);
            }
        }
        edited();
    };

    if (index == participantsSection) {
        const EditableText& element = lists_.participants[static_cast<std::size_t>(position)];
        const Uuid id = element.id;
        auto* chip = new RowFrame(RowFrame::Shape::capsule, section.rowsBox);
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(10, 6, 10, 6);
        layout->setSpacing(6);
        auto* avatar = new ChipAvatar(chip);
        avatar->setObjectName(QStringLiteral("avatar"));
        avatar->set(participantChipColor(position), participantInitial(QString::fromStdString(element.text)));
        auto* name = plainField(tr("Name"), kelvorFont(11, QFont::Medium), kelvorNavy(), chip);
        name->setText(QString::fromStdString(element.text));
        fitToText(*name);
        auto* remove =
            new SymbolButton(QStringLiteral("xmark"), 8, kelvorGray(), std::nullopt, 0, tr("Remove"), chip);
        layout->addWidget(avatar);
        layout->addWidget(name);
        layout->addWidget(remove);
        connect(name, &QLineEdit::textEdited, this,
                [this, edit, id, name, avatar, position](const QString& text) {
                    fitToText(*name);
                    avatar->set(participantChipColor(position), participantInitial(text));
                    edit(lists_.participants, id,
                         [&](EditableText& item) { item.text = text.toStdString(); });
                });
        connect(remove, &QAbstractButton::clicked, this, [removeAll, id] { removeAll(id); });
        chip->setFixedHeight(chip->sizeHint().height());
        return chip;
    }
    if (index == decisionsSection) {
        const EditableText& element = lists_.decisions[static_cast<std::size_t>(position)];
        const Uuid id = element.id;
        auto* row = new RowFrame(RowFrame::Shape::rounded, section.rowsBox);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(10);
        auto* check = new MeetingSymbol(QStringLiteral("checkmark"), 11, kelvorTeal(), row);
        auto* text = plainField(tr("Decision"), kelvorFont(13), kelvorNavy(), row);
        text->setText(QString::fromStdString(element.text));
        auto* remove = new SymbolButton(QStringLiteral("minus.circle.fill"), 13,
                                        withOpacity(kelvorGray(), 0.55), std::nullopt, 0, tr("Remove"), row);
        layout->addWidget(check, 0, Qt::AlignTop);
        layout->addWidget(text, 1, Qt::AlignTop);
        layout->addWidget(remove, 0, Qt::AlignTop);
        connect(text, &QLineEdit::textEdited, this, [this, edit, id](const QString& value) {
            edit(lists_.decisions, id, [&](EditableText& item) { item.text = value.toStdString(); });
        });
        connect(remove, &QAbstractButton::clicked, this, [removeAll, id] { removeAll(id); });
        return row;
    }
    const EditableActionItem& element = lists_.actions[static_cast<std::size_t>(position)];
    const Uuid id = element.id;
    auto* row = new RowFrame(RowFrame::Shape::none, section.rowsBox);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    auto* box = new DoneBox(row);
    box->setChecked(element.done);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* task = plainField(tr("Task"), kelvorFont(13), kelvorNavy(), row);
    task->setObjectName(QStringLiteral("task"));
    task->setText(QString::fromStdString(element.task));
    styleTask(*task, element.done);
    auto* owner = plainField(tr("Owner (optional)"), kelvorFont(11), kelvorGray(), row);
    owner->setObjectName(QStringLiteral("owner"));
    owner->setText(QString::fromStdString(element.owner));
    texts->addWidget(task);
    texts->addWidget(owner);
    auto* remove = new SymbolButton(QStringLiteral("minus.circle.fill"), 13, withOpacity(kelvorGray(), 0.55),
                                    std::nullopt, 0, tr("Remove"), row);
    auto* boxHolder = new QVBoxLayout;
    boxHolder->setContentsMargins(0, 2, 0, 0);
    boxHolder->addWidget(box);
    boxHolder->addStretch(1);
    layout->addLayout(boxHolder);
    layout->addLayout(texts, 1);
    layout->addWidget(remove, 0, Qt::AlignTop);
    connect(box, &QAbstractButton::clicked, this, [this, edit, id, task, box] {
        styleTask(*task, box->isChecked());
        edit(lists_.actions, id, [&](EditableActionItem& item) { item.done = !item.done; });
    });
    connect(task, &QLineEdit::textEdited, this, [this, edit, id](const QString& value) {
        edit(lists_.actions, id, [&](EditableActionItem& item) { item.task = value.toStdString(); });
    });
    connect(owner, &QLineEdit::textEdited, this, [this, edit, id](const QString& value) {
        edit(lists_.actions, id, [&](EditableActionItem& item) { item.owner = value.toStdString(); });
    });
    connect(remove, &QAbstractButton::clicked, this, [removeAll, id] { removeAll(id); });
    return row;
}

// ---- The split pane ----

namespace {

// The divider's hover highlight, over its grab band: a bar 2 high across,
// centred on the line, in navy at 0.22 with a navy shadow of radius 3 at
// 0.2, at `shown` of its strength. Takes no input.
class DividerHighlight final : public QWidget {
public:
    explicit DividerHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setShown(qreal shown) {
        shown_ = shown;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (shown_ <= 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bar(0, height() / 2.0 - 1, width(), 2);
        paintSoftShadow(painter, bar, 0, withOpacity(kelvorNavy(), 0.2 * shown_), 3 * shown_, QPointF(0, 0));
        painter.fillRect(bar, withOpacity(kelvorNavy(), 0.22 * shown_));
    }

private:
    qreal shown_ = 0;
};

} // namespace

MeetingEditableSummaryPane::MeetingEditableSummaryPane(Bindings bindings, QWidget* parent)
    : QWidget(parent),
      editor_(new NoteBlockEditor(this)),
      divider_(new QWidget(this)),
      highlight_(new DividerHighlight(this)),
      band_(new QWidget(this)),
      fields_(new EditableStructuredFields(std::move(bindings.onListsEdited), this)),
      highlightFade_(new QVariantAnimation(this)) {
    editor_->textView().setAccessibleName(tr("Summary"));
    highlightFade_->setDuration(120);
    highlightFade_->setEasingCurve(kelvorEaseOut());
    connect(highlightFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlightShown_ = value.toReal();
        static_cast<DividerHighlight*>(highlight_)->setShown(highlightShown_);
    });
    divider_->setAutoFillBackground(true);
    QPalette line = divider_->palette();
    line.setColor(QPalette::Window, kelvorHairline());
    divider_->setPalette(line);
    band_->setCursor(Qt::SizeVerCursor);
    band_->setMouseTracking(true);
    band_->installEventFilter(this);
    fields_->setAutoFillBackground(true);
    QPalette soft = fields_->palette();
    soft.setColor(QPalette::Window, withOpacity(kelvorMist(), 0.4));
    fields_->setPalette(soft);
    connect(editor_, &NoteBlockEditor::blocksChanged, this,
            [onSummaryEdited = std::move(bindings.onSummaryEdited)](const NoteBlockList& blocks) {
                if (onSummaryEdited) {
                    onSummaryEdited(blocks);
                }
            });
}

void MeetingEditableSummaryPane::setSummaryBlocks(const std::vector<NoteBlock>& blocks) {
    editor_->setBlocks(blocks);
}

void MeetingEditableSummaryPane::setLists(EditableStructuredFields::Lists lists) {
    fields_->setLists(std::move(lists));
}

void MeetingEditableSummaryPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MeetingEditableSummaryPane::relayout() {
    const int shown = static_cast<int>(SummaryDivider::shownHeight(sectionHeight_, height()));
    const int fieldsTop = std::max(0, height() - shown);
    const int dividerTop = std::max(0, fieldsTop - 1);
    editor_->setGeometry(0, 0, width(), dividerTop);
    divider_->setGeometry(0, dividerTop, width(), 1);
    band_->setGeometry(0, dividerTop - 6, width(), 12);
    // Centred on the line, over the panes on either side of it.
    highlight_->setGeometry(0, dividerTop - 6, width(), 13);
    highlight_->raise();
    band_->raise();
    fields_->setGeometry(0, fieldsTop, width(), height() - fieldsTop);
}

bool MeetingEditableSummaryPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched != band_) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave: {
        hovered_ = event->type() == QEvent::Enter;
        retarget(*highlightFade_, highlightShown_, hovered_ ? 1.0 : 0.0);
        return false;
    }
    case QEvent::MouseButtonPress:
        pressY_ = static_cast<QMouseEvent*>(event)->globalPosition().y();
        return true;
    case QEvent::MouseMove:
        if (pressY_) {
            const qreal translation = static_cast<QMouseEvent*>(event)->globalPosition().y() - *pressY_;
            if (!dragStart_ && std::abs(translation) < 1) {
                return true;
            }
            if (!dragStart_) {
                dragStart_ = sectionHeight_;
            }
            sectionHeight_ = SummaryDivider::dragged(*dragStart_, translation, height());
            relayout();
        }
        return true;
    case QEvent::MouseButtonRelease:
        pressY_.reset();
        dragStart_.reset();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace kelvor::app
