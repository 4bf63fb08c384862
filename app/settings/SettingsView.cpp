#include "settings/SettingsView.h"

#include "account/AccountService.h"
#include "account/ui/AccountWidgets.h"
#include "design/ConfirmDialog.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "platform/Preferences.h"
#include "settings/SettingsBackend.h"
#include "settings/components/SettingsComponents.h"
#include "settings/sections/AboutSettingsSection.h"
#include "settings/sections/AccountSettingsSection.h"
#include "settings/sections/GeneralSettingsSection.h"
#include "settings/sections/LegalSettingsSection.h"
#include "settings/sections/PrivacySettingsSection.h"
#include "settings/sections/ProfileSettingsSection.h"
#include "settings/sections/TrackingSettingsSection.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>

namespace kelvor::app {

namespace {

QWidget* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QWidget(parent);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, withOpacity(kelvorNavy(), 0.12 * 0.5));
    line->setPalette(colours);
    return line;
}

QWidget* whiteWidget(QWidget* parent, const QColor& colour = Qt::white) {
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, colour);
    widget->setPalette(colours);
    return widget;
}

} // namespace

SettingsView::SettingsView(Services services, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), onClose_(std::move(onClose)) {
    registerSettingsSymbols();
    setFocusPolicy(Qt::StrongFocus);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(24, 52, 24, 14);
    header->addWidget(plainTextLabel(QStringLiteral("Settings"), 15, QFont::DemiBold, kelvorNavy(), this));
    header->addStretch(1);
    done_ = plainTextButton(QStringLiteral("Done"), kelvorBlue(), this);
    connect(done_, &QAbstractButton::clicked, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });
    header->addWidget(done_);
    stack->addLayout(header);
    stack->addWidget(divider(Qt::Horizontal, this));
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape_, &QShortcut::activated, this, &SettingsView::pressEscape);

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    auto* sidebar = whiteWidget(this, QColor(250, 251, 253));
    sidebar->setFixedWidth(200);
    auto* rows = new QVBoxLayout(sidebar);
    rows->setContentsMargins(12, 16, 12, 16);
    rows->setSpacing(2);
    for (const SettingsSection section : allSettingsSections) {
        auto* row = new SettingsSidebarRow(section, section == selected_, sidebar);
        connect(row, &QAbstractButton::clicked, this, [this, section] { select(section); });
        rows->addWidget(row);
        sidebarRows_.push_back(row);
    }
    rows->addStretch(1);
    body->addWidget(sidebar);
    body->addWidget(divider(Qt::Vertical, this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page_ = whiteWidget(scroll_);
    // A row, so that the column's wrapped texts are measured at the column's own width.
    auto* pageLayout = new QHBoxLayout(page_);
    pageLayout->setContentsMargins(32, 28, 32, 32);
    pageLayout->setSpacing(0);
    column_ = new QWidget(page_);
    column_->setMaximumWidth(520);
    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(24);
    sectionTitle_ = plainTextLabel(QString(), 22, QFont::DemiBold, kelvorNavy(), column_);
    columnLayout->addWidget(sectionTitle_);
    columnLayout->addStretch(1);
    pageLayout->addWidget(column_, 1);
    pageLayout->addStretch(0);
    scroll_->setWidget(page_);
    body->addWidget(scroll_, 1);
    stack->addLayout(body, 1);

    showSection();
}

SettingsView::~SettingsView() = default;

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Escape reaches the panel only while the keyboard focus is inside it.
    if (!isAncestorOf(QApplication::focusWidget())) {
        setFocus(Qt::OtherFocusReason);
    }
}

void SettingsView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

SettingsSidebarRow& SettingsView::sidebarRow(SettingsSection section) const {
    return *sidebarRows_.at(static_cast<std::size_t>(section));
}

void SettingsView::select(SettingsSection section) {
    if (section == selected_) {
        return;
    }
    selected_ = section;
    for (SettingsSidebarRow* row : sidebarRows_) {
        row->setSelected(row->section() == section);
    }
    showSection();
}

void SettingsView::showSection() {
    discardLater(section_);
    escape_->setEnabled(true);
    sectionTitle_->setText(title(selected_));
    switch (selected_) {
    case SettingsSection::general:
        section_ = new GeneralSettingsSection(services_.preferences, services_.loginItem);
        break;
    case SettingsSection::profile:
        section_ = new ProfileSettingsSection(services_.backend);
        break;
    case SettingsSection::account:
        section_ = new AccountSettingsSection(
            services_.auth, [this] { requestConfirmation(DeleteAccount{}); }, accountNotice_);
        break;
    case SettingsSection::privacy:
        section_ = new PrivacySettingsSection(
            services_.backend,
            {
                .onWipeLocalData =
                    [this](bool includeModels) { requestConfirmation(WipeLocalData{includeModels}); },
                .onDeleteRecentMemory =
                    [this](MemoryDeletionWindow window) { requestConfirmation(DeleteRecentMemory{window}); },
            },
            notice_);
        break;
    case SettingsSection::tracking:
        section_ = new TrackingSettingsSection(services_.backend, services_.catalog);
        break;
    case SettingsSection::legal: {
        auto* legal = new LegalSettingsSection(services_.preferences, this);
        connect(legal, &LegalSettingsSection::viewingChanged, this,
                [this, legal] { escape_->setEnabled(!legal->viewing().has_value()); });
        section_ = legal;
        break;
    }
    case SettingsSection::about:
        section_ = new AboutSettingsSection();
        break;
    }
    static_cast<QVBoxLayout*>(column_->layout())->insertWidget(1, section_, 0);
    section_->show();
}

void SettingsView::requestConfirmation(PendingConfirm pending) {
    pending_ = std::move(pending);
    followPending();
}

void SettingsView::cancelConfirmation() {
    pending_.reset();
    followPending();
}

void SettingsView::followPending() {
    if (dialog_ != nullptr) {
        KelvorConfirmDialog* old = dialog_;
        dialog_ = nullptr;
        old->setEnabled(false);
        fadePresented(*old, 0.0);
    }
    if (!pending_) {
        setFocus();
        return;
    }
    const PendingConfirm pending = *pending_;
    const SettingsConfirmation shown = confirmation(pending);
    auto* dialog = new KelvorConfirmDialog(
        shown.title, shown.message, shown.confirmTitle, [this] { cancelConfirmation(); },
        [this, pending] {
            if (const auto* wipe = std::get_if<WipeLocalData>(&pending)) {
                wipeLocalData(wipe->includeModels);
            } else if (const auto* deletion = std::get_if<DeleteRecentMemory>(&pending)) {
                deleteRecentMemory(deletion->window);
            } else {
                deleteAccount();
            }
        },
        this);
    dialog_ = dialog;
    dialog->show();
    dialog->raise();
    fadePresented(*dialog, 1.0);
}

void SettingsView::pressEscape() {
    if (pending_) {
        cancelConfirmation();
        return;
    }
    if (onClose_) {
        onClose_();
    }
}

void SettingsView::wipeLocalData(bool includeModels) {
    pending_.reset();
    followPending();
    services_.wipe.run(includeModels);
}

void SettingsView::deleteRecentMemory(MemoryDeletionWindow window) {
    pending_.reset();
    followPending();
    services_.backend.deleteRecentMemories(
        window, [guard = QPointer(this), window](Outcome<MemoryRepository::RecentMemoryDeletion> outcome) {
            if (!guard) {
                return;
            }
            guard->notice_ = outcome.ok() ? kelvor::app::recentDeletionNotice(window, outcome.value())
                                          : recentDeletionFailureNotice(outcome.error());
            if (auto* privacy = qobject_cast<PrivacySettingsSection*>(guard->section_)) {
                privacy->setRecentDeletionNotice(guard->notice_);
            }
        });
}

void SettingsView::deleteAccount() {
    pending_.reset();
    followPending();
    // The request may take up to a minute: say so, and say why when it fails.
    showAccountNotice(AccountDeletionNotice{QStringLiteral("Deleting your account…"), false});
    deleteAccountAndWipeLocalData(services_.auth, services_.wipe, [guard = QPointer(this)] {
        if (guard) {
            guard->showAccountNotice(
                AccountDeletionNotice{guard->services_.auth.errorMessage().value_or(
                                          QStringLiteral("Couldn't delete your account. Please try again.")),
                                      true});
        }
    });
}

void SettingsView::showAccountNotice(std::optional<AccountDeletionNotice> notice) {
    accountNotice_ = std::move(notice);
    if (auto* account = qobject_cast<AccountSettingsSection*>(section_)) {
        account->setDeletionNotice(accountNotice_);
    }
}

} // namespace kelvor::app
