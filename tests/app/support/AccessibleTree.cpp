#include "support/AccessibleTree.h"

#include "platform/accessibility/linux/AtspiIncludes.h"

#include <memory>

namespace kelvor::testing {
namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Owned = std::unique_ptr<T, GObjectRelease>;

// Takes a returned string and the error of the call; empty when the call failed.
QString takeText(gchar* text, GError* error) {
    if (error != nullptr) {
        g_error_free(error);
    }
    if (text == nullptr) {
        return {};
    }
    QString value = QString::fromUtf8(text);
    g_free(text);
    return value;
}

bool hasState(AtspiAccessible* element, AtspiStateType state) {
    const Owned<AtspiStateSet> states(atspi_accessible_get_state_set(element));
    return states && atspi_state_set_contains(states.get(), state);
}

QRect screenRect(AtspiAccessible* element) {
    const Owned<AtspiComponent> component(atspi_accessible_get_component_iface(element));
    if (!component) {
        return {};
    }
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    if (rect == nullptr) {
        return {};
    }
    const QRect result(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return result;
}

QString textOf(AtspiAccessible* element) {
    const Owned<AtspiText> text(atspi_accessible_get_text_iface(element));
    if (!text) {
        return {};
    }
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text.get(), &error);
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    error = nullptr;
    gchar* content = atspi_text_get_text(text.get(), 0, count, &error);
    return takeText(content, error);
}

// The application element of the process, when it has registered on the bus.
Owned<AtspiAccessible> applicationOf(pid_t processID) {
    static const bool started = atspi_init() >= 0;
    if (!started) {
        return nullptr;
    }
    const Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    for (gint i = 0; i < count; ++i) {
        error = nullptr;
        Owned<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
        if (error != nullptr) {
            g_error_free(error);
            continue;
        }
        if (!application) {
            continue;
        }
        error = nullptr;
        const guint owner = atspi_accessible_get_process_id(application.get(), &error);
        if (error != nullptr) {
            g_error_free(error);
            continue;
        }
        if (static_cast<pid_t>(owner) == processID) {
            // Read every property afresh: the tree changes under the test.
            atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
            return application;
        }
    }
    return nullptr;
}

// Visits showing elements depth first until `visit` returns true.
bool walk(AtspiAccessible* element, const std::function<bool(AtspiAccessible*)>& visit, int depth) {
    if (depth > 40) {
        return false;
    }
    atspi_accessible_clear_cache(element);
    if (depth > 0 && !hasState(element, ATSPI_STATE_SHOWING)) {
        return false;
    }
    if (depth > 0 && visit(element)) {
        return true;
    }
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(element, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    for (gint i = 0; i < count; ++i) {
        error = nullptr;
        const Owned<AtspiAccessible> child(atspi_accessible_get_child_at_index(element, i, &error));
        if (error != nullptr) {
            g_error_free(error);
            continue;
        }
        if (child && walk(child.get(), visit, depth + 1)) {
            return true;
        }
    }
    return false;
}

AccessibleTree::Element describeElement(AtspiAccessible* element, bool withText) {
    AccessibleTree::Element described;
    GError* error = nullptr;
    gchar* role = atspi_accessible_get_role_name(element, &error);
    described.role = takeText(role, error);
    error = nullptr;
    gchar* name = atspi_accessible_get_name(element, &error);
    described.name = takeText(name, error);
    if (withText && (described.role == QLatin1String("text") || described.role == QLatin1String("entry") ||
                     described.role == QLatin1String("paragraph"))) {
        described.text = textOf(element);
    }
    return described;
}

// The first showing element for which `match` holds, with its place on the screen.
std::optional<AccessibleTree::Element> firstShowing(pid_t processID, bool withText,
                                                    const AccessibleTree::Match& match) {
    const Owned<AtspiAccessible> application = applicationOf(processID);
    if (!application) {
        return std::nullopt;
    }
    std::optional<AccessibleTree::Element> found;
    walk(
        application.get(),
        [&](AtspiAccessible* element) {
            AccessibleTree::Element described = describeElement(element, withText);
            if (!match(described)) {
                return false;
            }
            described.screenRect = screenRect(element);
            described.isEnabled = hasState(element, ATSPI_STATE_ENABLED);
            described.isChecked = hasState(element, ATSPI_STATE_CHECKED);
            found = std::move(described);
            return true;
        },
        0);
    return found;
}

} // namespace

AccessibleTree::AccessibleTree(pid_t processID) : processID_(processID) {}

std::optional<AccessibleTree::Element> AccessibleTree::find(const QString& role, const QString& name) const {
    return firstShowing(processID_, false, [&](const Element& element) {
        return element.name == name && (role.isEmpty() || element.role == role);
    });
}

std::optional<AccessibleTree::Element> AccessibleTree::findWhere(const Match& match) const {
    return firstShowing(processID_, true, match);
}

QStringList AccessibleTree::describe() const {
    QStringList lines;
    const Owned<AtspiAccessible> application = applicationOf(processID_);
    if (!application) {
        return {QStringLiteral("(the process is not on the accessibility bus)")};
    }
    walk(
        application.get(),
        [&](AtspiAccessible* element) {
            const Element described = describeElement(element, false);
            lines << described.role + QStringLiteral(" '") + described.name + QStringLiteral("'");
            return false;
        },
        0);
    return lines;
}

} // namespace kelvor::testing
