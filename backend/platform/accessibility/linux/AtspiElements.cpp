#include "platform/accessibility/linux/AtspiElements.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kelvor::atspi {

void clearError(GError*& error) {
    if (error != nullptr) {
        g_error_free(error);
        error = nullptr;
    }
}

std::string takeString(gchar* text) {
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    g_free(text);
    return result;
}

AtspiHandle::AtspiHandle(AtspiAccessible* accessible, ProcessID processID, std::shared_ptr<AtspiLoop> loop)
    : accessible_(static_cast<AtspiAccessible*>(g_object_ref(accessible))),
      processID_(processID),
      loop_(std::move(loop)) {
    const AtspiObject& object = accessible->parent;
    busName_ = object.app != nullptr && object.app->bus_name != nullptr ? object.app->bus_name : "";
    path_ = object.path != nullptr ? object.path : "";
}

AtspiHandle::~AtspiHandle() {
    AtspiAccessible* accessible = accessible_;
    if (loop_->onThread() || !loop_->tryPost([accessible] { g_object_unref(accessible); })) {
        g_object_unref(accessible);
    }
}

bool AtspiHandle::equals(const Handle& other) const {
    const auto* handle = dynamic_cast<const AtspiHandle*>(&other);
    return handle != nullptr && handle->busName_ == busName_ && handle->path_ == path_;
}

std::size_t AtspiHandle::hash() const {
    return std::hash<std::string>()(busName_ + '\n' + path_);
}

AtspiAccessible* accessibleOf(const AccessibilityElement& element) {
    const auto* handle = dynamic_cast<const AtspiHandle*>(element.handle());
    return handle == nullptr ? nullptr : handle->accessible();
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (states == nullptr) {
        return false;
    }
    const bool contains = atspi_state_set_contains(states, state) != FALSE;
    g_object_unref(states);
    return contains;
}

bool isWindowRole(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
           role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

std::optional<std::string> objectAttribute(AtspiAccessible* accessible, const char* name) {
    GError* error = nullptr;
    GHashTable* attributes = atspi_accessible_get_attributes(accessible, &error);
    clearError(error);
    if (attributes == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (const auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, name))) {
        value = found;
    }
    g_hash_table_unref(attributes);
    return value;
}

// "push button" → "AXPushButton".
std::string axNameOfRole(AtspiRole role) {
    const std::string name = takeString(atspi_role_get_name(role));
    std::string out = "AX";
    bool upper = true;
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

std::optional<std::string> axRole(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error != nullptr) {
        clearError(error);
        return std::nullopt;
    }
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON:
        return "AXTextField";
    case ATSPI_ROLE_TEXT:
        return hasState(accessible, ATSPI_STATE_SINGLE_LINE) ? "AXTextField" : "AXTextArea";
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return "AXTextArea";
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return "AXButton";
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return "AXMenuButton";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return "AXMenuItem";
    case ATSPI_ROLE_MENU_BAR:
        return "AXMenuBar";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
        return "AXMenu";
    case ATSPI_ROLE_PAGE_TAB: {
        // A tab that only labels is skipped; a notebook page that holds its
        // content (as GTK's do) is walked.
        GError* countError = nullptr;
        const int children = atspi_accessible_get_child_count(accessible, &countError);
        clearError(countError);
        return children <= 0 ? "AXTab" : "AXGroup";
    }
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return "AXGroup";
    case ATSPI_ROLE_LINK:
        return "AXLink";
    case ATSPI_ROLE_DOCUMENT_WEB:
        return "AXWebArea";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
        return "AXWindow";
    case ATSPI_ROLE_APPLICATION:
        return "AXApplication";
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PANEL:
        return "AXGroup";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return "AXStaticText";
    default:
        return axNameOfRole(role);
    }
}

std::optional<std::string> axSubrole(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error != nullptr) {
        clearError(error);
        return std::nullopt;
    }
    if (role != ATSPI_ROLE_LANDMARK && role != ATSPI_ROLE_SECTION && role != ATSPI_ROLE_HEADER &&
        role != ATSPI_ROLE_FOOTER) {
        return std::nullopt;
    }
    const auto xmlRoles = objectAttribute(accessible, "xml-roles");
    if (!xmlRoles) {
        return std::nullopt;
    }
    static const std::map<std::string, std::string, std::less<>> landmarks = {
        {"banner", "AXLandmarkBanner"},
        {"navigation", "AXLandmarkNavigation"},
        {"contentinfo", "AXLandmarkContentInfo"},
        {"complementary", "AXLandmarkComplementary"},
        {"main", "AXLandmarkMain"},
        {"search", "AXLandmarkSearch"},
        {"region", "AXLandmarkRegion"},
        {"form", "AXLandmarkForm"}};
    // The first word is the element's own role.
    const std::string first = xmlRoles->substr(0, xmlRoles->find(' '));
    const auto found = landmarks.find(first);
    if (found == landmarks.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> textContent(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    clearError(error);
    if (role == ATSPI_ROLE_PASSWORD_TEXT) {
        return std::nullopt; // never, whoever asks
    }
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (text == nullptr) {
        return std::nullopt;
    }
    const int count = atspi_text_get_character_count(text, &error);
    std::optional<std::string> result;
    if (error == nullptr && count > 0) {
        gchar* content = atspi_text_get_text(text, 0, std::min(count, textReadLimit), &error);
        if (error == nullptr && content != nullptr) {
            result = takeString(content);
        } else {
            g_free(content);
        }
    } else if (error == nullptr) {
        result = std::string();
    }
    clearError(error);
    g_object_unref(text);
    return result;
}

std::optional<std::string> documentAddress(AtspiAccessible* accessible) {
    AtspiDocument* document = atspi_accessible_get_document_iface(accessible);
    if (document == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> address;
    for (std::string name : {"DocURL", "URI"}) {
        GError* error = nullptr;
        gchar* value = atspi_document_get_document_attribute_value(document, name.data(), &error);
        clearError(error);
        if (value != nullptr && *value != '\0') {
            address = takeString(value);
            break;
        }
        g_free(value);
    }
    g_object_unref(document);
    return address;
}

} // namespace kelvor::atspi
