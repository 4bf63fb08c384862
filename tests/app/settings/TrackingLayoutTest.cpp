#include "SettingsFixture.h"
#include "design/ElidedLabel.h"
#include "design/PrimaryButton.h"
#include "design/TextStyles.h"
#include "settings/sections/TrackingSettingsSection.h"
#include "support/XdotoolDesk.h"

#include <QLineEdit>
#include <QToolTip>

namespace kelvor::app::testing {
namespace {

using kelvor::testing::XdotoolDesk;

const QString longDomain =
    QStringLiteral("the-very-long-and-winding-name-of-a-regional-newsroom.example.org");
const QString longAppName =
    QStringLiteral("Integrated Development Environment for Very Large Scientific Computing Projects");

// Where `widget` lies inside `ancestor`.
QRect rectIn(const QWidget& widget, const QWidget& ancestor) {
    return {widget.mapTo(&ancestor, QPoint(0, 0)), widget.size()};
}

// `widget` and every parent up to `top` lie whole inside their parents: nothing of it is cut.
void expectWhole(const QWidget& widget, const QWidget& top) {
    for (const QWidget* shown = &widget; shown != &top && shown->parentWidget() != nullptr;
         shown = shown->parentWidget()) {
        EXPECT_TRUE(shown->parentWidget()->rect().contains(shown->geometry()))
            << shown->metaObject()->className() << " is cut by its parent";
    }
}

// The rows of the user's own entries, in order.
std::vector<QWidget*> userRows(const QWidget& holder) {
    std::vector<QWidget*> rows;
    for (QWidget* child : holder.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(&holder) && child->layout() != nullptr) {
            rows.push_back(child);
        }
    }
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
}

// The label of a row that shows `name`.
QLabel* entryTitle(QWidget& row, const QString& name) {
    for (QLabel* label : row.findChildren<QLabel*>()) {
        if (label->text() == name) {
            return label;
        }
    }
    return nullptr;
}

// A row of the user's own entries: 14 and 10 of inset around a 20-point icon
// frame, the name and the remove button, each whole inside the row; the name
// at its full line height and, when it does not fit, cut with "…".
void expectEntryRow(QWidget& row, const QString& name, const QWidget& section) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_GE(row.height(), 10 + 20 + 10);
    const QRect inside = row.rect().marginsRemoved(QMargins(14, 10, 14, 10));
    const auto removes = row.findChildren<RemoveButton*>();
    ASSERT_EQ(removes.size(), 1);
    const RemoveButton& remove = *removes.front();
    EXPECT_TRUE(inside.contains(rectIn(remove, row))) << "the remove button is cut";
    expectWhole(remove, section);
    EXPECT_GE(remove.width(), 15);
    EXPECT_GE(remove.height(), 15);
    EXPECT_EQ(rectIn(remove, row).right(), inside.right()) << "at the trailing inset";

    QLabel* title = entryTitle(row, name);
    ASSERT_NE(title, nullptr) << "the row names its entry";
    const QRect titleRect = rectIn(*title, row);
    EXPECT_TRUE(inside.contains(titleRect)) << "the name is cut";
    expectWhole(*title, section);
    EXPECT_GE(title->height(), QFontMetrics(title->font()).height()) << "the letters' tails are cut";
    EXPECT_LE(titleRect.right() + 12, rectIn(remove, row).left()) << "12 at least before the button";
    const auto* elided = qobject_cast<const ElidedLabel*>(title);
    ASSERT_NE(elided, nullptr) << "a name that may be long is elided";
    if (QFontMetrics(title->font()).horizontalAdvance(name) <= title->width()) {
        EXPECT_EQ(elided->shownText(), name);
    } else {
        EXPECT_TRUE(elided->shownText().endsWith(QChar(0x2026))) << elided->shownText().toStdString();
        EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(elided->shownText()), title->width());
    }
}

// The add-website row: the field and "Add" at their full height (the field's
// line of 13-point text padded 7 above and below inside its 1-point border,
// the compact button's 12-point label padded 7), the message whole under them.
void expectWebsiteRow(TrackingSettingsSection& tracking, bool withMessage) {
    const QLineEdit& field = tracking.websiteField();
    const KelvorPrimaryButton& add = tracking.addWebsiteButton();
    const int fieldHeight = QFontMetrics(kelvorFont(13)).height() + 2 * 7 + 2 * 1;
    EXPECT_GE(field.height(), fieldHeight);
    EXPECT_EQ(field.height(), field.sizeHint().height());
    EXPECT_EQ(add.height(), QFontMetrics(kelvorFont(12, QFont::DemiBold)).height() + 2 * 7);
    EXPECT_EQ(field.y() + field.height() / 2, add.y() + add.height() / 2) << "side by side, centred";
    expectWhole(field, tracking);
    expectWhole(add, tracking);
    const QLabel& message = tracking.websiteErrorLabel();
    EXPECT_EQ(message.isVisible(), withMessage);
    if (withMessage) {
        const QWidget& row = *field.parentWidget();
        EXPECT_GE(message.y(), std::max(field.geometry().bottom(), add.geometry().bottom()) + 1 + 6);
        EXPECT_GE(message.height(), message.heightForWidth(message.width()));
        expectWhole(message, tracking);
        EXPECT_LE(message.geometry().bottom(), row.height() - 1 - 10);
    }
}

using TrackingLayout = SettingsFixture;

TEST_F(TrackingLayout, AMessageAndLongEntriesKeepEveryRowWhole) {
    XdotoolDesk desk;
    backend.stored.apps = {{"org.example.studio", longAppName.toStdString()}};
    backend.stored.websites = {{"news.example.com"}};
    open({1000, 760});
    select(SettingsSection::tracking);
    auto& tracking = section<TrackingSettingsSection>();
    ASSERT_TRUE(waitUntil([&] { return tracking.didLoad(); }));

    // A long website, typed and added with the button.
    reveal(tracking.websiteField());
    expectWebsiteRow(tracking, false);
    desk.click(tracking.websiteField());
    desk.type(longDomain);
    ASSERT_TRUE(waitUntil([&] { return tracking.addWebsiteButton().isEnabled(); }));
    desk.click(tracking.addWebsiteButton());
    ASSERT_TRUE(waitUntil([&] { return backend.stored.websites.size() == 2; }));

    // Text that is no website: the message shows under the field.
    reveal(tracking.websiteField());
    desk.click(tracking.websiteField());
    desk.type(QStringLiteral("not a website"));
    desk.key("Return");
    ASSERT_TRUE(waitUntil([&] { return tracking.websiteErrorLabel().isVisible(); }));
    EXPECT_EQ(tracking.websiteErrorLabel().text(), QStringLiteral("Enter a website like example.com."));
    reveal(tracking.websiteErrorLabel());
    expectWebsiteRow(tracking, true);

    const std::vector<QWidget*> apps = userRows(tracking.userAppRows());
    ASSERT_EQ(apps.size(), 1U);
    expectEntryRow(*apps.front(), longAppName, tracking);
    const std::vector<QWidget*> websites = userRows(tracking.userWebsiteRows());
    ASSERT_EQ(websites.size(), 2U);
    expectEntryRow(*websites[0], QStringLiteral("news.example.com"), tracking);
    expectEntryRow(*websites[1], longDomain, tracking);
    // Hovering a cut name shows it whole.
    QLabel* cut = entryTitle(*websites[1], longDomain);
    ASSERT_NE(cut, nullptr);
    desk.moveTo(*cut, cut->rect().center());
    EXPECT_SOON(QToolTip::isVisible() && QToolTip::text() == longDomain);
    desk.moveTo(tracking, QPoint(2, 2));
    screenshot(QStringLiteral("settings-tracking-message-and-long-entries"));

    // Narrower, the long names lose more and the rows stay whole.
    window->resize(760, 760);
    reveal(tracking.websiteErrorLabel());
    expectWebsiteRow(tracking, true);
    expectEntryRow(*userRows(tracking.userWebsiteRows())[1], longDomain, tracking);
    screenshot(QStringLiteral("settings-tracking-narrow"));
}

} // namespace
} // namespace kelvor::app::testing
