#include "onboarding/profile/StartingContextView.h"

#include "account/ui/AccountWidgets.h"
#include "coordinator/BackendCoordinator.h"
#include "design/FieldChrome.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "design/TextStyles.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/profile/NotesField.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace kelvor::app {

namespace {

constexpr int columnWidth = 460;
constexpr int actionsWidth = 320;

// The question over its field; `input`, what takes the typing, is named by the question.
QVBoxLayout* fieldColumn(const QString& label, QWidget* field, QWidget& input, QWidget* parent) {
    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    column->addWidget(plainTextLabel(label, 13, QFont::Medium, kelvorNavy(), parent));
    column->addWidget(field);
    input.setAccessibleName(label);
    return column;
}

QLineEdit* oneLineField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    KelvorFieldChrome::apply(*field);
    field->setPlaceholderText(placeholder);
    return field;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The error's description, ready to be followed by ". …" (its own closing full stop dropped).
QString describedWithoutFullStop(const std::exception_ptr& error) {
    QString text = QString::fromStdString(describeError(error)).trimmed();
    while (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    return text;
}

} // namespace

StartingContextView::StartingContextView(BackendCoordinator& backend, std::function<void()> onFinish,
                                         QWidget* parent)
    : QWidget(parent), backend_(backend), onFinish_(std::move(onFinish)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 28, 40, 28);
    page->setSpacing(24);
    page->addStretch(1);

    auto* header = new QVBoxLayout();
    header->setSpacing(10);
    header->addWidget(new GradientBadge(QStringLiteral("person.text.rectangle"), 64, 26, this), 0,
                      Qt::AlignHCenter);
    auto* title = wrappingLabel(QStringLiteral("Give Kelvor a head start"), 24, QFont::DemiBold, kelvorNavy(),
                                columnWidth, this);
    applyTextStyle(*title, kelvorHeading());
    header->addWidget(title, 0, Qt::AlignHCenter);
    header->addWidget(
        boldSpanLabel(QStringLiteral("Tell Kelvor a little about you. This becomes your **profile**, "
                                     "the durable facts it keeps in mind in every chat. You can "
                                     "edit it anytime in Settings."),
                      14, columnWidth, this),
        0, Qt::AlignHCenter);
    page->addLayout(header);

    auto* questionsHolder = new QWidget(this);
    questionsHolder->setFixedWidth(columnWidth);
    auto* questions = new QVBoxLayout(questionsHolder);
    questions->setContentsMargins(0, 0, 0, 0);
    questions->setSpacing(14);
    name_ = oneLineField(QStringLiteral("Your name or nickname"), questionsHolder);
    role_ = oneLineField(QStringLiteral("Your role, studies, or line of work"), questionsHolder);
    focus_ = oneLineField(QStringLiteral("A current project or goal"), questionsHolder);
    notes_ = new NotesField(QStringLiteral("Preferences, key people, how you like to work…"), 2, 4,
                            questionsHolder);
    questions->addLayout(
        fieldColumn(QStringLiteral("What should Kelvor call you?"), name_, *name_, questionsHolder));
    questions->addLayout(fieldColumn(QStringLiteral("What do you do?"), role_, *role_, questionsHolder));
    questions->addLayout(
        fieldColumn(QStringLiteral("What are you working on right now?"), focus_, *focus_, questionsHolder));
    questions->addLayout(fieldColumn(QStringLiteral("Anything else Kelvor should keep in mind?"), notes_,
                                     notes_->editor(), questionsHolder));
    page->addWidget(questionsHolder, 0, Qt::AlignHCenter);

    error_ = plainTextLabel({}, 12, QFont::Normal, withOpacity(kelvorSystemRed(), 0.9), this);
    error_->setAlignment(Qt::AlignHCenter);
    error_->setWordWrap(true);
    error_->setFixedWidth(columnWidth);
    error_->hide();
    page->addWidget(error_, 0, Qt::AlignHCenter);

    auto* actions = new QVBoxLayout();
    actions->setSpacing(8);
    save_ = new KelvorPrimaryButton(QString(), {}, this);
    save_->setFixedWidth(actionsWidth);
    saveLabel_ = new QWidget(save_);
    saveLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* labelRow = new QHBoxLayout(saveLabel_);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(8);
    labelRow->addStretch(1);
    spinner_ = new KelvorSpinner(14, 2, {withOpacity(Qt::white, 0.5), Qt::white}, saveLabel_);
    spinner_->hide();
    labelRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    saveLabelText_ = plainTextLabel({}, 14, QFont::DemiBold, Qt::white, saveLabel_);
    labelRow->addWidget(saveLabelText_, 0, Qt::AlignVCenter);
    labelRow->addStretch(1);
    actions->addWidget(save_, 0, Qt::AlignHCenter);
    skip_ = plainTextButton(QStringLiteral("Skip for now"), kelvorGray(), this, 13, QFont::Normal);
    actions->addWidget(skip_, 0, Qt::AlignHCenter);
    page->addLayout(actions);
    page->addStretch(1);

    for (QLineEdit* field : {name_, role_, focus_}) {
        connect(field, &QLineEdit::textChanged, this, &StartingContextView::showSaveTitle);
    }
    connect(&notes_->editor(), &QPlainTextEdit::textChanged, this, &StartingContextView::showSaveTitle);
    connect(save_, &QAbstractButton::clicked, this, &StartingContextView::save);
    connect(skip_, &QAbstractButton::clicked, this, [this] { onFinish_(); });
    showSaveTitle();
    saveLabel_->setGeometry(0, 0, actionsWidth, save_->sizeHint().height());
}

StartingAnswers StartingContextView::answers() const {
    return {utf8(name_->text()), utf8(role_->text()), utf8(focus_->text()), utf8(notes_->text())};
}

QString StartingContextView::saveTitle() const {
    return answers().hasAnyInput() ? QStringLiteral("Save & finish") : QStringLiteral("Finish");
}

void StartingContextView::showSaveTitle() {
    saveLabelText_->setText(saveTitle());
    save_->setAccessibleName(saveTitle());
}

void StartingContextView::save() {
    if (isSaving_) {
        return;
    }
    if (!answers().hasAnyInput()) {
        onFinish_();
        return;
    }
    setSaving(true);
    saveError_.reset();
    error_->hide();
    const QPointer<StartingContextView> self(this);
    backend_.loadUserProfile([self](Outcome<std::string> stored) {
        if (!self) {
            return;
        }
        if (!stored.ok()) {
            // What is stored could not be read: saving now could replace it.
            self->failSave(stored.error());
            return;
        }
        const StartingAnswers now = self->answers();
        const std::string addition = composeStartingProfile(now.name, now.role, now.focus, now.notes);
        const std::optional<std::string> next = profileWithAddition(stored.value(), addition);
        if (!next) {
            self->setSaving(false);
            self->onFinish_();
            return;
        }
        self->backend_.saveUserProfile(*next, [self](Outcome<> saved) {
            if (!self) {
                return;
            }
            if (!saved.ok()) {
                self->failSave(saved.error());
                return;
            }
            self->setSaving(false);
            self->onFinish_();
        });
    });
}

void StartingContextView::failSave(const std::exception_ptr& error) {
    setSaving(false);
    saveError_ = QStringLiteral("Couldn't save your profile: ") + describedWithoutFullStop(error) +
                 QStringLiteral(". You can add it later in Settings.");
    error_->setText(*saveError_);
    error_->setFixedHeight(error_->heightForWidth(columnWidth)); // every line of it, however long the error
    error_->show();
}

void StartingContextView::setSaving(bool saving) {
    isSaving_ = saving;
    save_->setEnabled(!saving);
    save_->setButtonStyle({saving, false});
    skip_->setEnabled(!saving);
    spinner_->setVisible(saving);
}

} // namespace kelvor::app
