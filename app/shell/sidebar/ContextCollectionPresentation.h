#pragma once

#include "coordinator/ContextCollectionStatus.h"

#include <QColor>
#include <QString>
#include <vector>

namespace kelvor::app {

// How the sidebar's context pill shows a context-collection status.
struct ContextPillAppearance {
    QColor dot; // opacity included
    QString label;
    QColor labelColor;
};

ContextPillAppearance contextPillAppearance(const ContextCollectionStatus& status);

// What the context-collection menu offers for a status: its explanation and
// its buttons, top to bottom.
struct ContextMenuContent {
    enum class Action { toggle, grantAccessibility, retry };
    struct Button {
        QString title;
        bool isPrimary;
        Action action;
        friend bool operator==(const Button&, const Button&) = default;
    };
    QString explanation;
    std::vector<Button> buttons;
};

ContextMenuContent contextMenuContent(const ContextCollectionStatus& status);

} // namespace kelvor::app
