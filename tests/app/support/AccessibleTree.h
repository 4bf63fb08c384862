#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace kelvor::testing {

// Reads another process's widgets through the accessibility bus (AT-SPI), as
// assistive technology does: which controls it shows, where they are on the
// screen and what text they hold. Lets a test find what to click in an
// application it cannot reach into. The process must run with its
// accessibility bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) on a session
// bus with the accessibility bus (tests/support/display-session.sh with
// KELVOR_TEST_ACCESSIBILITY=1). Every read goes to the process afresh;
// nothing throws: an element that cannot be read is skipped. Main thread only.
class AccessibleTree {
public:
    struct Element {
        QString role; // AT-SPI's role name: "push button", "text", "label" …
        QString name;
        QRect screenRect;
        QString text; // the text of a text element, else empty
        bool isEnabled = false;
        bool isChecked = false;
    };
    using Match = std::function<bool(const Element&)>;

    explicit AccessibleTree(pid_t processID);

    // The first showing element, depth first, whose role is `role` (any when
    // empty) and whose name is `name`, with its place on the screen and its states.
    [[nodiscard]] std::optional<Element> find(const QString& role, const QString& name) const;
    // The first showing element for which `match` holds (judged by role, name and text: text
    // elements carry their text), with its place on the screen and its states.
    [[nodiscard]] std::optional<Element> findWhere(const Match& match) const;
    // "role 'name'" of every showing element, one a line, for failure messages.
    [[nodiscard]] QStringList describe() const;

private:
    pid_t processID_;
};

} // namespace kelvor::testing
