#include "settings/sections/PrivacySettingsSection.h"

#include "settings/SettingsBackend.h"
#include "settings/components/SettingsComponents.h"

#include <QBoxLayout>

namespace kelvor::app {

PrivacySettingsSection::PrivacySettingsSection(SettingsBackend& backend, Actions actions,
                                               std::optional<QString> recentDeletionNotice, QWidget* parent)
    : QWidget(parent), backend_(backend) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(24);

    auto* storage = new SettingsGroup(QStringLiteral("How Kelvor stores your data"), this);
    storage->addRow(new SettingsParagraph(QStringLiteral(
        "Everything Kelvor records (your memory, meetings, and notes) stays on this computer in an "
        "encrypted database. The encryption key never leaves your device's keychain, and nothing "
        "is uploaded to Kelvor's servers.")));
    storage->addDivider();
    collect_ = new SettingsToggleRow(
        QStringLiteral("Collect context"),
        QStringLiteral(
            "Record your on-screen activity into Kelvor's on-device memory. Pausing stops capture until "
            "you turn it back on; quitting Kelvor stops it too."),
        backend_.contextCollectionEnabled(), [this](bool wanted) { setContextCollectionEnabled(wanted); });
    storage->addRow(collect_);
    statusHolder_ = new QWidget();
    auto* statusLayout = new QVBoxLayout(statusHolder_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(0);
    storage->addRow(statusHolder_);
    column_->addWidget(storage);

    auto* recent = new SettingsGroup(QStringLiteral("Delete recent memory"), this);
    pastDay_ = new SettingsActionRow(
        QStringLiteral("Delete the past 24 hours"),
        QStringLiteral(
            "Erase the events and entities Kelvor stored in the last day, by save time. Meetings and "
            "notes are kept."),
        QStringLiteral("Delete"), true,
        [actions] { actions.onDeleteRecentMemory(MemoryDeletionWindow::pastDay); });
    recent->addRow(pastDay_);
    recent->addDivider();
    pastWeek_ = new SettingsActionRow(
        QStringLiteral("Delete the past 7 days"),
        QStringLiteral(
            "Erase the events and entities Kelvor stored in the last week, by save time. Meetings and "
            "notes are kept."),
        QStringLiteral("Delete"), true,
        [actions] { actions.onDeleteRecentMemory(MemoryDeletionWindow::pastWeek); });
    recent->addRow(pastWeek_);
    column_->addWidget(recent);

    auto* local = new SettingsGroup(QStringLiteral("Local data"), this);
    wipe_ = new SettingsActionRow(
        QStringLiteral("Wipe local data"),
        QStringLiteral(
            "Erase your memory, meetings, and notes from this computer and start fresh. Downloaded AI "
            "models are kept, so Kelvor is ready to use again right away. Your account stays intact."),
        QStringLiteral("Wipe"), true, [actions] { actions.onWipeLocalData(false); });
    local->addRow(wipe_);
    local->addDivider();
    wipeAll_ = new SettingsActionRow(
        QStringLiteral("Wipe local data and AI models"),
        QStringLiteral(
            "Everything above, plus the downloaded on-device AI models (several GB), which Kelvor "
            "re-downloads next launch. Use this for a complete cleanup, for example before selling or "
            "returning this computer."),
        QStringLiteral("Wipe all"), true, [actions] { actions.onWipeLocalData(true); });
    local->addRow(wipeAll_);
    column_->addWidget(local);

    setRecentDeletionNotice(recentDeletionNotice);
    refreshStatus();
    connect(&backend_, &SettingsBackend::contextCollectionChanged, this,
            &PrivacySettingsSection::refreshStatus);
}

void PrivacySettingsSection::setContextCollectionEnabled(bool enabled) {
    backend_.setContextCollectionEnabled(enabled);
    refreshStatus();
}

void PrivacySettingsSection::retryContextCollection() {
    if (backend_.hasScreenCapture()) {
        backend_.retryContextCollection();
    }
}

void PrivacySettingsSection::setRecentDeletionNotice(const std::optional<QString>& notice) {
    delete notice_;
    notice_ = nullptr;
    if (notice) {
        // Directly under "Delete recent memory".
        notice_ = new SettingsNote(*notice, SettingsNote::Tone::info, this);
        column_->insertWidget(column_->indexOf(pastDay_->parentWidget()->parentWidget()) + 1, notice_);
    }
}

void PrivacySettingsSection::refreshStatus() {
    collect_->toggle().setOn(backend_.contextCollectionEnabled());
    const ContextCollectionStatus status = backend_.contextCollectionStatus();
    statusRow_ = nullptr;
    for (QWidget* old : statusHolder_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        discardLater(old);
    }
    SettingsActionRow* row = nullptr;
    if (status.which == ContextCollectionStatus::Case::needsAccessibility) {
        row = new SettingsActionRow(
            QStringLiteral("Accessibility access needed"),
            QStringLiteral(
                "Kelvor reads on-screen text through the desktop's accessibility service. Until you "
                "grant it, no context is being collected."),
            QStringLiteral("Grant access"), false, [this] { backend_.requestAccessibilityPermission(); });
    } else if (status.which == ContextCollectionStatus::Case::failed) {
        row = new SettingsActionRow(QStringLiteral("Context collection stopped"),
                                    QString::fromStdString(status.message) +
                                        QStringLiteral(" Nothing is being recorded until this is resolved."),
                                    QStringLiteral("Try again"), false, [this] { retryContextCollection(); });
    }
    if (row != nullptr) {
        statusHolder_->layout()->addWidget(new SettingsDivider(statusHolder_));
        row->setParent(statusHolder_);
        statusHolder_->layout()->addWidget(row);
        statusRow_ = row;
    }
    statusHolder_->setVisible(row != nullptr);
}

} // namespace kelvor::app
