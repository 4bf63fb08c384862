#include "design/Containers.h"
#include "design/CursorHover.h"
#include "design/FieldChrome.h"
#include "design/Menu.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "design/TextStyles.h"
#include "design/markdown/KelvorMarkdownView.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::composite;
using kelvor::testing::hover;
using kelvor::testing::near;
using kelvor::testing::paintedImage;
using kelvor::testing::showActive;

// One Markdown sample with every element the theme styles.
const char* const kMarkdownSample = R"(# Heading one
## Heading two
### Heading three
#### Heading four
##### Heading five
###### Heading six

A paragraph with *emphasis*, **strong text**, ~~struck text~~, `inline code`, a [link](https://example.com)
and an image ![a diagram](https://example.com/diagram.png). Raw <b>markup</b> stays text.
A hard line break follows.\
Second line.

> A quotation that runs long enough to wrap onto a second line inside the quote's padding, in slate.

```SWIFT
let greeting = "Hello"
print(greeting)
```

```
plain code without a language
```

- First item
- Second item with `code`
  - A nested item
- [x] A finished task
- [ ] An open task

1. One
2. Two

| Column | Right |
|:-------|------:|
| cell   |     1 |
| longer cell | 22 |

---

The last paragraph.
)";

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(kelvorFont(12));
    applyTextStyle(*label, kelvorBody());
    return label;
}

// The design system laid out on one page, as a person would look at it.
struct Gallery {
    std::unique_ptr<QWidget> window = kelvor::testing::whitePage({1180, 1160});
    KelvorPrimaryButton* regular = nullptr;
    KelvorPrimaryButton* compact = nullptr;
    KelvorPrimaryButton* disabled = nullptr;
    KelvorPrimaryButton* pressed = nullptr;
    QLineEdit* focusedField = nullptr;
    QLineEdit* restingField = nullptr;
    KelvorSpinner* spinner = nullptr;
    KelvorAccentSection* accent = nullptr;
    ProfileAccountMenu* accountMenu = nullptr;
    KelvorMenuPanel* chatMenu = nullptr;
    KelvorMenuRow* deleteRow = nullptr;
    KelvorMarkdownView* markdown = nullptr;
    int settingsCalls = 0;
    int signOutCalls = 0;
    int deleteCalls = 0;

    Gallery() {
        auto* columns = new QHBoxLayout(window.get());
        columns->setContentsMargins(32, 32, 32, 32);
        columns->setSpacing(40);
        auto* left = new QVBoxLayout;
        left->setSpacing(26);
        columns->addLayout(left, 0);

        auto* buttons = new QWidget;
        buttons->setFixedWidth(340);
        auto* buttonColumn = new QVBoxLayout(buttons);
        buttonColumn->setContentsMargins(0, 0, 0, 0);
        buttonColumn->setSpacing(10);
        regular = new KelvorPrimaryButton(QStringLiteral("Continue"), {false, false});
        compact = new KelvorPrimaryButton(QStringLiteral("Retry"), {false, true});
        disabled = new KelvorPrimaryButton(QStringLiteral("Download models"), {true, false});
        pressed = new KelvorPrimaryButton(QStringLiteral("Pressed"), {false, false});
        buttonColumn->addWidget(regular);
        buttonColumn->addWidget(compact, 0, Qt::AlignLeft);
        buttonColumn->addWidget(disabled);
        buttonColumn->addWidget(pressed);
        left->addWidget(new KelvorAccentSection(QStringLiteral("Primary button"), kelvorBlue(), buttons));

        auto* fields = new QWidget;
        fields->setFixedWidth(340);
        auto* fieldColumn = new QVBoxLayout(fields);
        fieldColumn->setContentsMargins(0, 0, 0, 0);
        fieldColumn->setSpacing(10);
        focusedField = new QLineEdit;
        restingField = new QLineEdit;
        restingField->setPlaceholderText(QStringLiteral("Search"));
        focusedField->setPlaceholderText(QStringLiteral("Title"));
        KelvorFieldChrome::apply(*focusedField);
        KelvorFieldChrome::apply(*restingField);
        fieldColumn->addWidget(focusedField);
        fieldColumn->addWidget(restingField);
        left->addWidget(new KelvorAccentSection(QStringLiteral("Fields"), kelvorTeal(), fields));

        auto* spinnerRow = new QWidget;
        auto* spinnerLayout = new QHBoxLayout(spinnerRow);
        spinnerLayout->setContentsMargins(0, 0, 0, 0);
        spinnerLayout->setSpacing(12);
        spinner = new KelvorSpinner(28, 3, {kelvorTeal(), kelvorBlue()});
        spinnerLayout->addWidget(spinner);
        spinnerLayout->addWidget(caption(QStringLiteral("Preparing models…"), spinnerRow));
        spinnerLayout->addStretch(1);
        left->addWidget(new KelvorAccentSection(QStringLiteral("Spinner"), kelvorViolet(), spinnerRow));

        auto* body =
            caption(QStringLiteral("Body text in grey with four points between wrapped lines, under a "
                                   "titled section whose title is always in capitals."),
                    nullptr);
        body->setWordWrap(true);
        body->setFixedWidth(340);
        body->setMinimumHeight(body->heightForWidth(340));
        accent = new KelvorAccentSection(QStringLiteral("Accent section"), kelvorViolet(), body);
        left->addWidget(accent);

        auto* menus = new QWidget;
        auto* menuRow = new QHBoxLayout(menus);
        menuRow->setContentsMargins(0, 4, 24, 24);
        menuRow->setSpacing(24);
        accountMenu = new ProfileAccountMenu([this] { ++settingsCalls; }, [this] { ++signOutCalls; });
        chatMenu = new KelvorMenuPanel(158);
        chatMenu->column().addWidget(
            new KelvorMenuRow(QStringLiteral("Rename"), QStringLiteral("pencil"), false, true, {}, chatMenu));
        chatMenu->column().addWidget(
            new KelvorMenuRow(QStringLiteral("Pin"), QStringLiteral("pin"), false, true, {}, chatMenu));
        chatMenu->column().addWidget(new KelvorMenuDivider(3, chatMenu));
        deleteRow = new KelvorMenuRow(
            QStringLiteral("Delete"), QStringLiteral("trash"), true, true, [this] { ++deleteCalls; },
            chatMenu);
        chatMenu->column().addWidget(deleteRow);
        menuRow->addWidget(accountMenu, 0, Qt::AlignTop);
        menuRow->addWidget(chatMenu, 0, Qt::AlignTop);
        menuRow->addStretch(1);
        left->addWidget(new KelvorAccentSection(QStringLiteral("Menus"), kelvorNavy(), menus));
        left->addStretch(1);

        markdown = new KelvorMarkdownView;
        markdown->setMarkdown(QString::fromUtf8(kMarkdownSample));
        auto* markdownSection = new KelvorAccentSection(QStringLiteral("Markdown"), kelvorSky(), markdown);
        columns->addWidget(markdownSection, 1, Qt::AlignTop);
        window->setWindowTitle(QStringLiteral("Design gallery"));
    }
};

class DesignGallery : public ::testing::Test {
protected:
    void SetUp() override { showActive(*gallery.window); }
    void TearDown() override { QTest::mouseMove(gallery.window->windowHandle(), QPoint(1, 1)); }

    Gallery gallery;
};

TEST_F(DesignGallery, ShowsEveryPieceInItsStates) {
    // Focus by a click and type, like a user; press and hold one button.
    QTest::mouseClick(gallery.focusedField, Qt::LeftButton, {}, QPoint(40, 10));
    QTest::keyClicks(gallery.focusedField, QStringLiteral("Quarterly planning"));
    const auto& chrome = *gallery.focusedField->findChild<KelvorFieldChrome*>();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return chrome.focusProgress() == 1.0; }));
    hover(*gallery.accountMenu->settingsRow().parentWidget(),
          gallery.accountMenu->settingsRow().geometry().center());
    hover(*gallery.deleteRow, QPoint(gallery.deleteRow->width() - 12, gallery.deleteRow->height() / 2));
    QTest::mousePress(gallery.pressed, Qt::LeftButton, {}, gallery.pressed->rect().center());
    ASSERT_TRUE(kelvor::testing::eventually([&] { return gallery.pressed->currentScale() == 0.98; }));
    kelvor::testing::saveScreenshot(*gallery.window, QStringLiteral("design-gallery"));
    QTest::mouseRelease(gallery.pressed, Qt::LeftButton, {}, gallery.pressed->rect().center());
    EXPECT_EQ(gallery.focusedField->text(), QStringLiteral("Quarterly planning"));
    EXPECT_TRUE(chrome.isFocused()) << "pressing a button leaves the focus in the field";
    EXPECT_TRUE(gallery.accountMenu->settingsRow().isHovered() == false && gallery.deleteRow->isHovered());
}

} // namespace
} // namespace kelvor::app
