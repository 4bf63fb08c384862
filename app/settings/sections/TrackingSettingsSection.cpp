#include "settings/sections/TrackingSettingsSection.h"

#include "account/ui/AccountWidgets.h"
#include "capture/config/PlatformAliases.h"
#include "coordinator/BackendCall.h"
#include "design/CursorHover.h"
#include "design/ElidedLabel.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "settings/SettingsBackend.h"
#include "settings/components/SettingsComponents.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

namespace kelvor::app {

namespace {

// A 20 × 20 frame holding the app's icon, or the symbol when there is none.
QWidget* iconFrame(const QIcon& icon, const QString& fallbackSymbol, qreal symbolSize, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setFixedSize(20, 20);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!icon.isNull()) {
        auto* image = new QLabel(frame);
        image->setPixmap(icon.pixmap(20, 20));
        image->setScaledContents(false);
        layout->addWidget(image, 0, Qt::AlignCenter);
    } else {
        layout->addWidget(new SymbolView(fallbackSymbol, symbolSize, kelvorGray(), frame), 0,
                          Qt::AlignCenter);
    }
    return frame;
}

QHBoxLayout* trackingRowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(10);
    return layout;
}

QWidget* defaultExclusionRow(const DefaultExclusion& item, const AppCatalog& catalog) {
    auto* row = new QWidget();
    auto* layout = trackingRowLayout(row);
    const QIcon icon = item.iconBundleID ? catalog.icon(QString::fromStdString(*item.iconBundleID)) : QIcon();
    layout->addWidget(iconFrame(icon, QString::fromStdString(item.systemImage), 14, row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(settingsLabel(QString::fromStdString(item.title), 13, QFont::Medium, kelvorNavy(), row));
    if (item.subtitle) {
        texts->addWidget(
            settingsLabel(QString::fromStdString(*item.subtitle), 11, QFont::Normal, kelvorGray(), row));
    }
    layout->addLayout(texts);
    layout->addSpacing(12);
    layout->addStretch(1);
    layout->addWidget(settingsLabel(QStringLiteral("Added by Kelvor"), 11, QFont::Medium, kelvorGray(), row));
    return row;
}

QWidget* removableRow(QWidget* icon, const QString& title, std::function<void()> onRemove) {
    auto* row = new QWidget();
    auto* layout = trackingRowLayout(row);
    icon->setParent(row);
    layout->addWidget(icon);
    // A long name gives way (cut with "…") so the row keeps its button and its height.
    auto* name = new ElidedLabel(title, row);
    name->setFont(kelvorFont(13, QFont::Medium));
    setForeground(*name, kelvorNavy());
    layout->addWidget(name);
    layout->addSpacing(12);
    layout->addStretch(1);
    layout->addWidget(new RemoveButton(std::move(onRemove), row));
    return row;
}

QIcon symbolIcon(const QString& name, int size, const QColor& color) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintKelvorSymbol(painter, name, QRectF(0, 0, size, size), color);
    painter.end();
    return QIcon(pixmap);
}

QVBoxLayout* listLayout(QWidget* holder) {
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

TrackingSettingsSection::TrackingSettingsSection(SettingsBackend& backend, AppCatalog catalog,
                                                 QWidget* parent)
    : QWidget(parent), backend_(backend), catalog_(std::move(catalog)) {
    registerSettingsSymbols();
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(24);

    auto* never = new SettingsGroup(QStringLiteral("What Kelvor never records"), this);
    never->addRow(new SettingsParagraph(QStringLiteral(
        "Kelvor skips anything from these apps and websites: nothing on screen is read or saved to "
        "your memory. The entries marked \u201CAdded by Kelvor\u201D are built in and always on. Add "
        "your own below, and remove any of your own at any time.")));
    column_->addWidget(never);

    auto* apps = new SettingsGroup(QStringLiteral("Apps"), this);
    for (const DefaultExclusion& item : DefaultExclusion::apps()) {
        apps->addRow(defaultExclusionRow(item, catalog_));
        apps->addDivider();
    }
    userApps_ = new QWidget();
    listLayout(userApps_);
    apps->addRow(userApps_);
    addAppButton_ = new QToolButton();
    addAppButton_->setText(QStringLiteral("Add app"));
    addAppButton_->setIcon(symbolIcon(QStringLiteral("plus.circle"), 13, kelvorBlue()));
    addAppButton_->setIconSize(QSize(13, 13));
    addAppButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addAppButton_->setPopupMode(QToolButton::InstantPopup);
    addAppButton_->setAutoRaise(true);
    addAppButton_->setFont(kelvorFont(13, QFont::Medium));
    addAppButton_->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; background: transparent; "
                       "padding: 10px 14px; spacing: 6px; }"
                       "QToolButton:disabled { color: %2; }"
                       "QToolButton::menu-indicator { image: none; width: 0px; }")
            .arg(kelvorBlue().name(), kelvorGray().name()));
    pointingHandCursorHover(*addAppButton_);
    addAppMenu_ = new QMenu(addAppButton_);
    connect(addAppMenu_, &QMenu::aboutToShow, this, &TrackingSettingsSection::fillAppMenu);
    addAppButton_->setMenu(addAppMenu_);
    apps->addRow(addAppButton_, true);
    column_->addWidget(apps);

    auto* websites = new SettingsGroup(QStringLiteral("Websites"), this);
    for (const DefaultExclusion& item : DefaultExclusion::websites()) {
        websites->addRow(defaultExclusionRow(item, catalog_));
        websites->addDivider();
    }
    userWebsites_ = new QWidget();
    listLayout(userWebsites_);
    websites->addRow(userWebsites_);

    auto* addRow = new QWidget();
    auto* addColumn = new QVBoxLayout(addRow);
    addColumn->setContentsMargins(14, 10, 14, 10);
    addColumn->setSpacing(6);
    auto* fieldRow = new QHBoxLayout();
    fieldRow->setSpacing(10);
    websiteField_ = new QLineEdit(addRow);
    websiteField_->setPlaceholderText(QString::fromLatin1(exampleDomain));
    websiteField_->setAccessibleName(QStringLiteral("Website"));
    websiteField_->setFont(kelvorFont(13));
    websiteField_->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background: white; border: 1px solid %2; border-radius: 8px; "
                       "padding: 7px 10px; }")
            .arg(kelvorNavy().name(), withOpacity(kelvorNavy(), 0.12).name(QColor::HexArgb)));
    fieldRow->addWidget(websiteField_, 1);
    addWebsite_ =
        new KelvorPrimaryButton(QStringLiteral("Add"), {.isDisabled = true, .isCompact = true}, addRow);
    pointingHandCursorHover(*addWebsite_);
    fieldRow->addWidget(addWebsite_);
    addColumn->addLayout(fieldRow);
    websiteErrorLabel_ =
        settingsLabel(QString(), 11, QFont::Normal, withOpacity(kelvorSystemRed(), 0.9), addRow, true);
    addColumn->addWidget(websiteErrorLabel_);
    websites->addRow(addRow);
    column_->addWidget(websites);

    connect(&backend_, &SettingsBackend::contextCollectionChanged, this, [this] {
        if (!didLoad_) {
            loadExclusions();
        }
    });
    connect(websiteField_, &QLineEdit::textChanged, this, &TrackingSettingsSection::refreshWebsiteRow);
    connect(websiteField_, &QLineEdit::returnPressed, this, &TrackingSettingsSection::addWebsite);
    connect(addWebsite_, &QAbstractButton::clicked, this, &TrackingSettingsSection::addWebsite);

    rebuildUserRows();
    showLoadError(std::nullopt);
    loadExclusions();
}

void TrackingSettingsSection::loadExclusions() {
    if (didLoad_ || loading_) {
        return;
    }
    loading_ = true;
    backend_.loadExclusions([guard = QPointer(this)](Outcome<TrackingExclusions> outcome) {
        if (!guard) {
            return;
        }
        guard->loading_ = false;
        if (!outcome.ok()) {
            guard->showLoadError(QStringLiteral("Couldn't read your exclusions: ") +
                                 QString::fromStdString(describeError(outcome.error())));
            return;
        }
        guard->exclusions_ = outcome.value();
        guard->didLoad_ = true;
        guard->showLoadError(std::nullopt);
        guard->rebuildUserRows();
    });
}

void TrackingSettingsSection::showLoadError(std::optional<QString> error) {
    delete loadErrorNote_;
    loadErrorNote_ = nullptr;
    loadError_ = std::move(error);
    if (loadError_) {
        loadErrorNote_ = new SettingsNote(*loadError_, SettingsNote::Tone::warning, this);
        column_->insertWidget(1, loadErrorNote_);
    }
    addAppButton_->setEnabled(didLoad_);
    websiteField_->setEnabled(didLoad_);
    refreshWebsiteRow();
}

void TrackingSettingsSection::saveExclusions() {
    const int generation = ++saveGeneration_;
    const std::vector<ExcludedApp> apps = exclusions_.apps;
    const std::vector<ExcludedWebsite> websites = exclusions_.websites;
    backend_.updateExclusions(
        apps, websites, [guard = QPointer(this), generation, apps, websites](Outcome<> outcome) {
            if (!guard || generation != guard->saveGeneration_) {
                return;
            }
            delete guard->saveErrorNote_;
            guard->saveErrorNote_ = nullptr;
            if (outcome.ok()) {
                guard->exclusions_ = TrackingExclusions::make(apps, websites);
                guard->saveError_.reset();
                guard->rebuildUserRows();
            } else {
                guard->saveError_ = QStringLiteral("Couldn't save your changes: ") +
                                    QString::fromStdString(describeError(outcome.error()));
                guard->saveErrorNote_ =
                    new SettingsNote(*guard->saveError_, SettingsNote::Tone::warning, guard);
                guard->column_->addWidget(guard->saveErrorNote_);
            }
        });
}

void TrackingSettingsSection::addWebsite() {
    if (!didLoad_) {
        return;
    }
    const std::optional<std::string> domain =
        ExcludedWebsite::normalizeDomain(websiteField_->text().toStdString());
    if (!domain) {
        websiteError_ = QStringLiteral("Enter a website like ") + QString::fromLatin1(exampleDomain) +
                        QStringLiteral(".");
        refreshWebsiteRow();
        return;
    }
    for (const ExcludedWebsite& website : exclusions_.websites) {
        if (website.domain == *domain) {
            websiteError_ = QString::fromStdString(*domain) + QStringLiteral(" is already on the list.");
            refreshWebsiteRow();
            return;
        }
    }
    exclusions_.websites.push_back({*domain});
    websiteField_->clear();
    websiteError_.reset();
    refreshWebsiteRow();
    rebuildUserRows();
    saveExclusions();
}

void TrackingSettingsSection::removeWebsite(const std::string& domain) {
    if (!didLoad_) {
        return;
    }
    std::erase_if(exclusions_.websites,
                  [&](const ExcludedWebsite& website) { return website.domain == domain; });
    rebuildUserRows();
    saveExclusions();
}

void TrackingSettingsSection::addApp(const QString& bundleID, const QString& name) {
    if (!didLoad_) {
        return;
    }
    exclusions_.apps.push_back({bundleID.toStdString(), name.toStdString()});
    rebuildUserRows();
    saveExclusions();
}

void TrackingSettingsSection::removeApp(const std::string& bundleID) {
    if (!didLoad_) {
        return;
    }
    std::erase_if(exclusions_.apps, [&](const ExcludedApp& app) { return app.bundleID == bundleID; });
    rebuildUserRows();
    saveExclusions();
}

std::set<QString> TrackingSettingsSection::existingBundleIDs() const {
    std::set<QString> ids;
    for (const std::string& id : AccessibilityCaptureConfig::defaultAppBlocklistBundleIDs) {
        ids.insert(QString::fromStdString(id).toLower());
    }
    for (const std::string& id : PlatformAliases::passwordManagerIDs()) {
        ids.insert(QString::fromStdString(id).toLower());
    }
    for (const ExcludedApp& app : exclusions_.apps) {
        ids.insert(QString::fromStdString(app.bundleID).toLower());
    }
    return ids;
}

std::vector<AppCatalog::PickableApp> TrackingSettingsSection::offeredApps() const {
    return AppCatalog::offered(catalog_.runningApps(), existingBundleIDs());
}

void TrackingSettingsSection::fillAppMenu() {
    addAppMenu_->clear();
    const std::vector<AppCatalog::PickableApp> apps = offeredApps();
    for (const AppCatalog::PickableApp& app : apps) {
        QAction* action = addAppMenu_->addAction(app.name);
        connect(action, &QAction::triggered, this, [this, app] { addApp(app.bundleID, app.name); });
    }
    if (apps.empty()) {
        addAppMenu_->addAction(QStringLiteral("No other apps are running"))->setEnabled(false);
    }
    addAppMenu_->addSeparator();
    QAction* choose = addAppMenu_->addAction(QStringLiteral("Choose from Applications\u2026"));
    connect(choose, &QAction::triggered, this, [this] {
        if (const auto app = catalog_.chooseApplication(this)) {
            addApp(app->bundleID, app->name);
        }
    });
}

void TrackingSettingsSection::rebuildUserRows() {
    const auto clear = [](QWidget* holder) {
        for (QWidget* row : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            discardLater(row);
        }
    };
    clear(userApps_);
    clear(userWebsites_);
    for (const ExcludedApp& app : exclusions_.apps) {
        const std::string id = app.bundleID;
        QWidget* row = removableRow(
            iconFrame(catalog_.icon(QString::fromStdString(id)), QStringLiteral("app.dashed"), 15, nullptr),
            QString::fromStdString(app.displayName), [this, id] { removeApp(id); });
        row->setParent(userApps_);
        userApps_->layout()->addWidget(row);
        userApps_->layout()->addWidget(new SettingsDivider(userApps_));
        row->show();
    }
    for (const ExcludedWebsite& website : exclusions_.websites) {
        const std::string domain = website.domain;
        QWidget* row =
            removableRow(iconFrame(QIcon(), QStringLiteral("globe"), 14, nullptr),
                         QString::fromStdString(domain), [this, domain] { removeWebsite(domain); });
        row->setParent(userWebsites_);
        userWebsites_->layout()->addWidget(row);
        userWebsites_->layout()->addWidget(new SettingsDivider(userWebsites_));
        row->show();
    }
    userApps_->setVisible(!exclusions_.apps.empty());
    userWebsites_->setVisible(!exclusions_.websites.empty());
}

void TrackingSettingsSection::refreshWebsiteRow() {
    const bool disabled = !didLoad_ || websiteField_->text().isEmpty();
    addWebsite_->setEnabled(!disabled);
    addWebsite_->setButtonStyle({.isDisabled = disabled, .isCompact = true});
    websiteErrorLabel_->setText(websiteError_.value_or(QString()));
    websiteErrorLabel_->setVisible(websiteError_.has_value());
}

} // namespace kelvor::app
