#include "design/Palette.h"
#include "shell/sidebar/ContextCollectionPresentation.h"
#include "shell/sidebar/MenuPlacement.h"
#include "shell/sidebar/SidebarPills.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using Case = ContextCollectionStatus::Case;
using Action = ContextMenuContent::Action;

TEST(MenuPlacement, TheRowMenuAlignsRightStaysInsideAndOpensBelow) {
    struct Row {
        const char* name;
        int sectionWidth;
        QRect row;
        QPoint expected;
    };
    const Row rows[] = {
        {"wide section", 196, QRect(0, 40, 196, 28), QPoint(38, 72)},
        {"row at the right edge of a narrow section", 150, QRect(0, 10, 150, 28), QPoint(0, 42)},
        {"section narrower than the menu, row further right", 120, QRect(40, 0, 200, 28), QPoint(0, 32)},
        {"row narrower than the menu at the left", 300, QRect(0, 0, 100, 20), QPoint(0, 24)},
        {"row ending past the section", 200, QRect(0, 0, 260, 20), QPoint(42, 24)},
        {"row inset from the right", 400, QRect(10, 100, 300, 30), QPoint(152, 134)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(menuPlacement::rowMenuOrigin(r.sectionWidth, r.row), r.expected);
    }
}

TEST(MenuPlacement, ABottomMenuEndsSixAboveItsPill) {
    EXPECT_EQ(menuPlacement::bottomMenuOrigin(QRect(16, 600, 188, 30), QSize(190, 80)), QPoint(16, 514));
    EXPECT_EQ(menuPlacement::bottomMenuOrigin(QRect(0, 50, 100, 20), QSize(250, 100)), QPoint(0, -56));
}

TEST(ContextPill, EachStatusHasItsDotLabelAndColour) {
    struct Row {
        ContextCollectionStatus status;
        QColor dot;
        const char* label;
        QColor labelColor;
    };
    const QColor green(52, 199, 89);
    const Row rows[] = {
        {{Case::collecting, {}}, green, "Collecting context", kelvorNavy()},
        {{Case::settling, {}}, withOpacity(green, 0.45), "Starting context", kelvorGray()},
        {{Case::needsAccessibility, {}}, QColor(255, 149, 0), "Context not collected", kelvorGray()},
        {{Case::paused, {}}, withOpacity(kelvorGray(), 0.6), "Context paused", kelvorGray()},
        {{Case::failed, "the bus went away"}, kelvorSystemRed(), "Context unavailable", kelvorGray()},
        {{Case::failed, ""}, kelvorSystemRed(), "Context unavailable", kelvorGray()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const ContextPillAppearance appearance = contextPillAppearance(r.status);
        EXPECT_EQ(appearance.dot, r.dot);
        EXPECT_EQ(appearance.label, QLatin1String(r.label));
        EXPECT_EQ(appearance.labelColor, r.labelColor);
    }
}

TEST(ContextMenu, EachStatusExplainsItselfAndOffersItsButtons) {
    using Button = ContextMenuContent::Button;
    const Button pause{QStringLiteral("Pause collection"), false, Action::toggle};
    const QString about =
        QStringLiteral("Kelvor records your on-screen activity into a private, on-device memory so "
                       "it can answer questions about your day.");
    struct Row {
        ContextCollectionStatus status;
        QString explanation;
        std::vector<Button> buttons;
    };
    const Row rows[] = {
        {{Case::collecting, {}}, about, {pause}},
        {{Case::settling, {}},
         QStringLiteral("Kelvor is starting screen-context capture. This takes a moment."),
         {pause}},
        {{Case::needsAccessibility, {}},
         QStringLiteral(
             "Nothing is being recorded. Kelvor reads on-screen text through the desktop's Accessibility "
             "interface, and that permission hasn't been granted yet."),
         {{QStringLiteral("Grant Accessibility access"), true, Action::grantAccessibility}, pause}},
        {{Case::paused, {}},
         QStringLiteral("Collection is paused. ") + about,
         {{QStringLiteral("Resume collection"), true, Action::toggle}}},
        {{Case::failed, "<b>AT-SPI</b> is not running."},
         QStringLiteral("Nothing is being recorded. <b>AT-SPI</b> is not running."),
         {{QStringLiteral("Try again"), true, Action::retry}, pause}},
        {{Case::failed, ""},
         QStringLiteral("Nothing is being recorded. "),
         {{QStringLiteral("Try again"), true, Action::retry}, pause}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.explanation.toStdString());
        const ContextMenuContent content = contextMenuContent(r.status);
        EXPECT_EQ(content.explanation, r.explanation);
        EXPECT_EQ(content.buttons, r.buttons);
    }
}

TEST(ProfilePill, WithoutANameItReadsAccount) {
    ProfilePill pill;
    pill.setDisplayName(std::nullopt);
    EXPECT_EQ(pill.text(), QStringLiteral("Account"));
    EXPECT_EQ(pill.initial(), QStringLiteral("A"));
    pill.setDisplayName(QStringLiteral("\U0001F600 Zoe"));
    EXPECT_EQ(pill.initial(), QStringLiteral("\U0001F600")); // one character, not half of one
}

} // namespace
} // namespace kelvor::app
