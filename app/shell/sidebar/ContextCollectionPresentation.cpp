#include "shell/sidebar/ContextCollectionPresentation.h"

#include "design/Palette.h"

namespace kelvor::app {
namespace {

using Case = ContextCollectionStatus::Case;
using Action = ContextMenuContent::Action;

const QString collectingExplanation = QStringLiteral(
    "Kelvor records your on-screen activity into a private, on-device memory so it can answer questions "
    "about your day.");

} // namespace

ContextPillAppearance contextPillAppearance(const ContextCollectionStatus& status) {
    const QColor green(52, 199, 89); // the platform green
    switch (status.which) {
    case Case::collecting:
        return {green, QStringLiteral("Collecting context"), kelvorNavy()};
    case Case::settling:
        return {withOpacity(green, 0.45), QStringLiteral("Starting context"), kelvorGray()};
    case Case::needsAccessibility:
        return {QColor(255, 149, 0), QStringLiteral("Context not collected"), kelvorGray()};
    case Case::paused:
        return {withOpacity(kelvorGray(), 0.6), QStringLiteral("Context paused"), kelvorGray()};
    case Case::failed:
        break;
    }
    return {kelvorSystemRed(), QStringLiteral("Context unavailable"), kelvorGray()};
}

ContextMenuContent contextMenuContent(const ContextCollectionStatus& status) {
    const ContextMenuContent::Button pause{QStringLiteral("Pause collection"), false, Action::toggle};
    switch (status.which) {
    case Case::collecting:
        return {collectingExplanation, {pause}};
    case Case::settling:
        return {QStringLiteral("Kelvor is starting screen-context capture. This takes a moment."), {pause}};
    case Case::needsAccessibility:
        return {QStringLiteral("Nothing is being recorded. Kelvor reads on-screen text through the desktop's "
                               "Accessibility interface, and that permission hasn't been granted yet."),
                {{QStringLiteral("Grant Accessibility access"), true, Action::grantAccessibility}, pause}};
    case Case::paused:
        return {QStringLiteral("Collection is paused. ") + collectingExplanation,
                {{QStringLiteral("Resume collection"), true, Action::toggle}}};
    case Case::failed:
        break;
    }
    return {QStringLiteral("Nothing is being recorded. ") + QString::fromStdString(status.message),
            {{QStringLiteral("Try again"), true, Action::retry}, pause}};
}

} // namespace kelvor::app
