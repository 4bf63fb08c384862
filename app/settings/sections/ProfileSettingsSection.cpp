#include "settings/sections/ProfileSettingsSection.h"

#include "account/ui/AccountWidgets.h"
#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/PlainTextEditor.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "settings/SettingsBackend.h"
#include "settings/components/SettingsComponents.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace kelvor::app {

namespace {

const QColor& systemGreen() {
    static const QColor green(52, 199, 89);
    return green;
}

} // namespace

ProfileSettingsSection::ProfileSettingsSection(SettingsBackend& backend, QWidget* parent)
    : QWidget(parent), backend_(backend) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    auto* group = new SettingsGroup(QStringLiteral("Your profile"), this);
    card_ = new QWidget();
    cardRows_ = new QVBoxLayout(card_);
    cardRows_->setContentsMargins(0, 0, 0, 0);
    cardRows_->setSpacing(0);
    group->addRow(card_);
    column->addWidget(group);
    column->addWidget(new SettingsNote(
        QStringLiteral(
            "Kelvor builds this profile from your activity and keeps it current on its own. You can "
            "edit it here anytime. What you save replaces the whole profile, so keep the facts that "
            "are still true."),
        SettingsNote::Tone::info, this));
    rebuildContent();
    loadProfile();
}

QString ProfileSettingsSection::statusText() const {
    if (saveError_) {
        return *saveError_;
    }
    if (didSave_) {
        return QStringLiteral("Saved");
    }
    if (hasUnsavedChanges()) {
        return QStringLiteral("Unsaved changes");
    }
    return {};
}

void ProfileSettingsSection::loadProfile() {
    loadState_ = LoadState::loading;
    rebuildContent();
    const int generation = ++loadGeneration_;
    backend_.loadUserProfile([guard = QPointer(this), generation](Outcome<std::string> outcome) {
        if (!guard || generation != guard->loadGeneration_) {
            return;
        }
        if (outcome.ok()) {
            const QString text = QString::fromStdString(outcome.value());
            guard->savedProfile_ = text;
            guard->draft_ = text;
            guard->saveError_.reset();
            guard->didSave_ = false;
            guard->loadState_ = LoadState::loaded;
        } else {
            guard->failureMessage_ = QStringLiteral("Couldn't load your profile: ") +
                                     QString::fromStdString(describeError(outcome.error()));
            guard->loadState_ = LoadState::failed;
        }
        guard->rebuildContent();
    });
}

void ProfileSettingsSection::saveProfile() {
    if (draft_ == savedProfile_ || isSaving_) {
        return;
    }
    isSaving_ = true;
    saveError_.reset();
    didSave_ = false;
    refreshActions();
    const QString sent = draft_;
    backend_.saveUserProfile(sent.toStdString(), [guard = QPointer(this), sent](Outcome<> outcome) {
        if (!guard) {
            return;
        }
        if (outcome.ok()) {
            guard->savedProfile_ = sent;
            guard->didSave_ = true;
        } else {
            guard->saveError_ = QStringLiteral("Couldn't save your profile: ") +
                                QString::fromStdString(describeError(outcome.error()));
        }
        guard->isSaving_ = false;
        guard->refreshActions();
    });
}

void ProfileSettingsSection::setDraft(const QString& draft) {
    if (draft == draft_) {
        return;
    }
    draft_ = draft;
    didSave_ = false;
    saveError_.reset();
    refreshActions();
}

void ProfileSettingsSection::rebuildContent() {
    discardLater(content_);
    editor_ = nullptr;
    placeholder_ = nullptr;
    revert_ = nullptr;
    save_ = nullptr;
    saveSpinner_ = nullptr;
    status_ = nullptr;
    tryAgain_ = nullptr;
    content_ = new QWidget(card_);
    cardRows_->addWidget(content_);

    switch (loadState_) {
    case LoadState::loading: {
        auto* row = new QHBoxLayout(content_);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(8);
        row->addWidget(new KelvorSpinner(14, 2, {kelvorTeal(), kelvorBlue()}, content_));
        row->addWidget(settingsLabel(QStringLiteral("Loading your profile…"), 13, QFont::Normal, kelvorGray(),
                                     content_));
        row->addStretch(1);
        break;
    }
    case LoadState::failed: {
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(10);
        column->addWidget(settingsLabel(failureMessage_, 13, QFont::Normal,
                                        withOpacity(kelvorSystemRed(), 0.9), content_, true));
        tryAgain_ = plainTextButton(QStringLiteral("Try again"), kelvorBlue(), content_);
        connect(tryAgain_, &QAbstractButton::clicked, this, &ProfileSettingsSection::loadProfile);
        column->addWidget(tryAgain_, 0, Qt::AlignLeft);
        break;
    }
    case LoadState::loaded: {
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* editorPadding = new QWidget(content_);
        auto* paddingLayout = new QVBoxLayout(editorPadding);
        paddingLayout->setContentsMargins(14, 14, 14, 14);
        auto* panel = new RoundedPanel(Qt::white, withOpacity(kelvorNavy(), 0.08), editorPadding);
        auto* stack = new QGridLayout(panel);
        stack->setContentsMargins(12, 12, 12, 12);
        editor_ = new PlainTextEditor(panel);
        editor_->setAccessibleName(QStringLiteral("Your profile"));
        editor_->setMinimumHeight(200);
        editor_->setText(draft_);
        stack->addWidget(editor_, 0, 0);
        placeholder_ =
            settingsLabel(QStringLiteral("Nothing here yet. Add durable facts about yourself, like your "
                                         "name, role, ongoing projects, and lasting preferences."),
                          13, QFont::Normal, kelvorGray(), panel, true);
        placeholder_->setContentsMargins(0, 8, 0, 0);
        placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
        stack->addWidget(placeholder_, 0, 0, Qt::AlignTop | Qt::AlignLeft);
        paddingLayout->addWidget(panel);
        column->addWidget(editorPadding);
        connect(editor_, &PlainTextEditor::edited, this, &ProfileSettingsSection::setDraft);

        column->addWidget(new SettingsDivider(content_));

        auto* actions = new QHBoxLayout();
        actions->setContentsMargins(14, 14, 14, 14);
        actions->setSpacing(12);
        status_ = settingsLabel(QString(), 12, QFont::Normal, kelvorGray(), content_, true);
        actions->addWidget(status_, 1);
        revert_ = plainTextButton(QStringLiteral("Revert"), kelvorNavy(), content_);
        revert_->setGraphicsEffect(new QGraphicsOpacityEffect(revert_));
        connect(revert_, &QAbstractButton::clicked, this, [this] {
            const QString saved = savedProfile_;
            setDraft(saved);
            editor_->setText(saved);
        });
        actions->addWidget(revert_);
        save_ = new KelvorPrimaryButton(QStringLiteral("Save"), {.isDisabled = true, .isCompact = true},
                                        content_);
        pointingHandCursorHover(*save_);
        saveSpinner_ = new KelvorSpinner(14, 2, {withOpacity(QColor(Qt::white), 0.5), Qt::white}, save_);
        saveSpinner_->hide();
        connect(save_, &QAbstractButton::clicked, this, &ProfileSettingsSection::saveProfile);
        actions->addWidget(save_);
        column->addLayout(actions);
        refreshActions();
        break;
    }
    }
    content_->show();
}

void ProfileSettingsSection::refreshActions() {
    if (loadState_ != LoadState::loaded || save_ == nullptr) {
        return;
    }
    placeholder_->setVisible(draft_.isEmpty());
    const QString status = statusText();
    status_->setText(status);
    QColor statusColor = kelvorGray();
    if (saveError_) {
        statusColor = withOpacity(kelvorSystemRed(), 0.9);
    } else if (didSave_) {
        statusColor = systemGreen();
    }
    QPalette colours = status_->palette();
    colours.setColor(QPalette::WindowText, statusColor);
    status_->setPalette(colours);

    const bool blocked = !hasUnsavedChanges() || isSaving_;
    revert_->setEnabled(!blocked);
    static_cast<QGraphicsOpacityEffect*>(revert_->graphicsEffect())->setOpacity(blocked ? 0.4 : 1.0);
    save_->setEnabled(!blocked);
    save_->setButtonStyle({.isDisabled = blocked, .isCompact = true});
    saveSpinner_->setVisible(isSaving_);
    const int spinnerRoom = isSaving_ ? 20 : 0;
    save_->setMinimumWidth(save_->sizeHint().width() + spinnerRoom);
    saveSpinner_->move(10, (save_->sizeHint().height() - 14) / 2);
}

} // namespace kelvor::app
