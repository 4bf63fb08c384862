#pragma once

#include <QString>
#include <optional>

namespace kelvor::app {

// The "[Desktop Entry]" group of a freedesktop.org desktop file, read as data:
// nothing in it (Exec above all) is ever run. Values keep the file's escapes
// undone ("\s", "\n", "\t", "\\"); localised keys ("Name[de]") are ignored.
struct DesktopEntry {
    QString type;
    QString name;
    QString icon;
    bool noDisplay = false;
    bool hidden = false;

    // An application a launcher lists: Type=Application, neither NoDisplay nor Hidden.
    [[nodiscard]] bool isShownApplication() const {
        return type == QLatin1String("Application") && !noDisplay && !hidden;
    }

    // None when the text has no "[Desktop Entry]" group.
    [[nodiscard]] static std::optional<DesktopEntry> parse(const QString& text);
    // None when the file can't be read (or holds no entry); never throws.
    [[nodiscard]] static std::optional<DesktopEntry> read(const QString& path);
    // The first "<id>.desktop" in the "applications" folders of
    // $XDG_DATA_HOME and $XDG_DATA_DIRS, read; none when there is none.
    [[nodiscard]] static std::optional<DesktopEntry> find(const QString& id);
};

// One argument of an entry's Exec line: double-quoted with the characters
// desktop entries reserve inside quotes escaped, "%" doubled, then the entry's
// own escaping of backslashes applied, so any path stays one literal argument.
[[nodiscard]] QString quotedExecArgument(const QString& argument);

} // namespace kelvor::app
