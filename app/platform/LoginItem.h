#pragma once

#include "util/Error.h"

#include <QString>
#include <filesystem>

namespace kelvor::app {

// A failure to add or remove the login item; what() is the user-facing reason.
class LoginItemError : public Error {
public:
    using Error::Error;
};

// The application's own login item: the XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/kelvor.desktop" whose Exec is this binary.
// Registering writes the entry atomically (the folder is created on the
// way); unregistering removes it, and a missing entry counts as removed.
// Both throw LoginItemError on failure and leave the file as it was. Not
// thread-safe: the settings call it on the main thread.
class LoginItem {
public:
    LoginItem(std::filesystem::path entryFile, QString executable);

    // The user's entry, for the running binary.
    [[nodiscard]] static LoginItem mainApp();
    [[nodiscard]] static std::filesystem::path standardEntryFile();

    void registerItem() const;
    void unregisterItem() const;

    [[nodiscard]] const std::filesystem::path& entryFile() const { return entryFile_; }
    // The entry's text.
    [[nodiscard]] QString entryText() const;

private:
    std::filesystem::path entryFile_;
    QString executable_;
};

} // namespace kelvor::app
