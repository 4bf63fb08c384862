#include "settings/components/SettingsComponents.h"

#include "design/Palette.h"
#include "support/Eventually.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

TEST(SettingsComponents, LinkRowsShowTheAddressWithoutTheSchemeAndOpenOnlyWhatParses) {
    struct Case {
        const char* url;
        const char* shown;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"https://kelvor.app", "kelvor.app", true},
        {"https://kelvor.app/https://x", "kelvor.app/x", true},
        {"http://example.org", "http://example.org", true},
        {"not a url", "not a url", false},
        {"https://exa mple.com", "exa mple.com", false},
    };
    auto page = kelvor::testing::whitePage({400, 200});
    auto* column = new QVBoxLayout(page.get());
    std::vector<SettingsLinkRow*> rows;
    for (const Case& c : cases) {
        auto* row = new SettingsLinkRow(QStringLiteral("Website"), QString::fromUtf8(c.url), page.get());
        column->addWidget(row);
        rows.push_back(row);
    }
    kelvor::testing::showActive(*page);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<QUrl> opened;
        rows[i]->setOpener([&](const QUrl& url) { opened.push_back(url); });
        EXPECT_EQ(rows[i]->addressLabel().text(), QString::fromUtf8(cases[i].shown)) << cases[i].url;
        // A click anywhere on the row, its label included.
        QTest::mouseClick(rows[i], Qt::LeftButton, Qt::NoModifier, QPoint(20, rows[i]->height() / 2));
        EXPECT_EQ(opened.size(), cases[i].opens ? 1U : 0U) << cases[i].url;
    }
}

TEST(SettingsComponents, GroupsRowsAndNotesFollowTheirOptions) {
    SettingsGroup group(QStringLiteral("Local data"));
    EXPECT_EQ(group.titleLabel().text(), QStringLiteral("LOCAL DATA"));

    const SettingsInfoRow bare(QStringLiteral("Theme"), QStringLiteral("Light"), std::nullopt);
    EXPECT_EQ(bare.captionLabel(), nullptr);
    const SettingsInfoRow captioned(QStringLiteral("Theme"), QStringLiteral("Light"), QStringLiteral("Why"));
    ASSERT_NE(captioned.captionLabel(), nullptr);
    EXPECT_TRUE(captioned.captionLabel()->wordWrap());
    EXPECT_EQ(captioned.valueLabel().textFormat(), Qt::PlainText);

    int runs = 0;
    SettingsActionRow destructive(QStringLiteral("Wipe"), std::nullopt, QStringLiteral("Wipe"), true,
                                  [&] { ++runs; });
    SettingsActionRow plain(QStringLiteral("Sign out"), std::nullopt, QStringLiteral("Sign out"), false, {});
    EXPECT_TRUE(destructive.button().isDestructive());
    EXPECT_FALSE(plain.button().isDestructive());
    EXPECT_TRUE(kelvor::testing::near(destructive.label().palette().color(QPalette::WindowText),
                                      withOpacity(kelvorSystemRed(), 0.9)));
    EXPECT_TRUE(kelvor::testing::near(plain.label().palette().color(QPalette::WindowText), kelvorNavy()));
    destructive.button().click();
    EXPECT_EQ(runs, 1);

    const SettingsNote warning(QStringLiteral("No."), SettingsNote::Tone::warning);
    const SettingsNote info(QStringLiteral("Ok."), SettingsNote::Tone::info);
    EXPECT_TRUE(kelvor::testing::near(warning.label().palette().color(QPalette::WindowText),
                                      withOpacity(kelvorSystemRed(), 0.9)));
    EXPECT_TRUE(kelvor::testing::near(info.label().palette().color(QPalette::WindowText), kelvorGray()));
}

TEST(SettingsComponents, SidebarRowsKeepTheSelectedLookWhileHovered) {
    auto page = kelvor::testing::whitePage({220, 120});
    auto* column = new QVBoxLayout(page.get());
    auto* selected = new SettingsSidebarRow(SettingsSection::privacy, true, page.get());
    auto* other = new SettingsSidebarRow(SettingsSection::legal, false, page.get());
    column->addWidget(selected);
    column->addWidget(other);
    column->addStretch(1);
    kelvor::testing::showActive(*page);
    EXPECT_EQ(other->foreground(), kelvorGray());
    kelvor::testing::hover(*other, other->rect().center());
    EXPECT_TRUE(kelvor::testing::eventually([&] { return other->isHovered(); }));
    EXPECT_EQ(other->foreground(), withOpacity(kelvorNavy(), 0.8));
    kelvor::testing::hover(*selected, selected->rect().center());
    EXPECT_TRUE(kelvor::testing::eventually([&] { return selected->isHovered() && !other->isHovered(); }));
    EXPECT_EQ(selected->foreground(), kelvorNavy());
    EXPECT_EQ(selected->text(), QStringLiteral("Privacy"));

    int removes = 0;
    RemoveButton remove([&] { ++removes; });
    EXPECT_EQ(remove.toolTip(), QStringLiteral("Remove"));
    remove.click();
    EXPECT_EQ(removes, 1);
}

} // namespace
} // namespace kelvor::app
