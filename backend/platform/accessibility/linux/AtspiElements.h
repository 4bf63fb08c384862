#pragma once

#include "platform/accessibility/AccessibilityAPI.h"
#include "platform/accessibility/linux/AtspiIncludes.h"
#include "platform/accessibility/linux/AtspiLoop.h"

#include <memory>
#include <optional>
#include <string>

// Reading one AT-SPI object in the AX vocabulary. On the accessibility thread only.
namespace kelvor::atspi {

inline constexpr int textReadLimit = 65536;    // characters of one text value
inline constexpr int childrenReadLimit = 4096; // children of one element

void clearError(GError*& error);
std::string takeString(gchar* text);

// An element: holds a reference on the object, released on the loop's thread.
// Two handles are equal when they name the same object (bus name and path).
class AtspiHandle final : public AccessibilityElement::Handle {
public:
    AtspiHandle(AtspiAccessible* accessible, ProcessID processID, std::shared_ptr<AtspiLoop> loop);
    ~AtspiHandle() override;
    AtspiHandle(const AtspiHandle&) = delete;
    AtspiHandle& operator=(const AtspiHandle&) = delete;

    bool equals(const Handle& other) const override;
    std::size_t hash() const override;
    ProcessID processID() const override { return processID_; }
    [[nodiscard]] AtspiAccessible* accessible() const noexcept { return accessible_; }

private:
    AtspiAccessible* accessible_;
    ProcessID processID_;
    std::shared_ptr<AtspiLoop> loop_;
    std::string busName_;
    std::string path_;
};

// The object behind an element of this layer; null for any other element.
AtspiAccessible* accessibleOf(const AccessibilityElement& element);
bool hasState(AtspiAccessible* accessible, AtspiStateType state);
bool isWindowRole(AtspiRole role);
std::optional<std::string> objectAttribute(AtspiAccessible* accessible, const char* name);
// "AXSecureTextField" for a password field, "AXWebArea" for a web document, …
std::optional<std::string> axRole(AtspiAccessible* accessible);
// The landmark subroles of web content ("AXLandmarkNavigation", …).
std::optional<std::string> axSubrole(AtspiAccessible* accessible);
// The text of a text object; none for a password field, whoever asks.
std::optional<std::string> textContent(AtspiAccessible* accessible);
// The address of a web document.
std::optional<std::string> documentAddress(AtspiAccessible* accessible);

} // namespace kelvor::atspi
