#include "platform/Preferences.h"

#include "platform/paths/AppDirectories.h"

#include <QSettings>
#include <cstdlib>

namespace kelvor::app {

namespace {

QString keyOf(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

} // namespace

Preferences::Preferences(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {}

Preferences::~Preferences() = default;

std::filesystem::path Preferences::standardFile() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path root;
    if (configHome != nullptr && *configHome == '/') {
        root = configHome;
    } else {
        const char* home = std::getenv("HOME");
        root = std::filesystem::path(home != nullptr ? home : ".") / ".config";
    }
    return root / "Kelvor" / "Kelvor.ini";
}

std::shared_ptr<Preferences> Preferences::standard() {
    static const std::shared_ptr<Preferences> shared = [] {
        // Kelvor's own folder, owner-only like the others it makes.
        AppDirectories::createOwnerOnlyDirectories(standardFile().parent_path());
        return std::make_shared<Preferences>(standardFile());
    }();
    return shared;
}

bool Preferences::contains(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    return settings_->contains(keyOf(key));
}

std::optional<bool> Preferences::boolValue(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(keyOf(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    return std::nullopt;
}

void Preferences::setBool(std::string_view key, bool value) {
    const std::lock_guard lock(mutex_);
    settings_->setValue(keyOf(key), value);
    settings_->sync();
}

std::optional<std::string> Preferences::stringValue(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(keyOf(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void Preferences::setString(std::string_view key, const std::string& value) {
    const std::lock_guard lock(mutex_);
    settings_->setValue(keyOf(key), QString::fromStdString(value));
    settings_->sync();
}

void Preferences::remove(std::string_view key) {
    const std::lock_guard lock(mutex_);
    settings_->remove(keyOf(key));
    settings_->sync();
}

} // namespace kelvor::app
