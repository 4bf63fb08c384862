#include "chat/components/ChatActivityWaveBars.h"
#include "chat/components/KelvorHoverIconButton.h"
#include "chat/composer/ChatComposer.h"
#include "chat/composer/ChatComposerTextView.h"
#include "chat/composer/ComposerPieces.h"
#include "design/Palette.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::near;

ChatAttachmentItem composerItem(const char* id, const char* name, const char* status,
                                std::optional<std::string> error = std::nullopt) {
    ChatAttachmentItem item;
    item.id = id;
    item.fileName = name;
    item.status = status;
    item.lastError = std::move(error);
    return item;
}

// A composer on a white page, 640 wide, recording every closure call.
struct ComposerPage {
    std::unique_ptr<QWidget> page = testing::whitePage(QSize(680, 320));
    ChatComposer* composer = new ChatComposer;
    int sends = 0;
    int cancels = 0;
    int micToggles = 0;
    std::vector<QList<QUrl>> added;
    std::vector<QString> removed;

    explicit ComposerPage(bool withMic = true) {
        auto* layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(8, 60, 8, 8);
        layout->addStretch();
        layout->addWidget(composer);
        ChatComposer::Actions actions;
        actions.onSend = [this] { ++sends; };
        actions.onCancel = [this] { ++cancels; };
        if (withMic) {
            actions.onMicToggle = [this] { ++micToggles; };
        }
        actions.onFilesAdded = [this](QList<QUrl> urls) { added.push_back(std::move(urls)); };
        actions.onRemoveAttachment = [this](const QString& id) { removed.push_back(id); };
        composer->setActions(std::move(actions));
        ChatComposer::State state;
        state.placeholder = QStringLiteral("Message Kelvor…");
        composer->setState(state);
        testing::showActive(*page);
    }

    void set(const std::function<void(ChatComposer::State&)>& change) {
        ChatComposer::State state = composer->state();
        change(state);
        composer->setState(std::move(state));
        flushLayouts();
    }

    // Layout requests travel up one parent per turn of the event loop.
    static void flushLayouts() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    void settle() {
        ASSERT_TRUE(kelvor::testing::eventually([&] { return !composer->editor().hasPendingMeasurement(); }));
        QCoreApplication::processEvents();
    }
};

// ---- Hover icon button ----

TEST(HoverIconButton, HoverBrightensGrowsAndShowsItsBubbleAbove) {
    auto page = testing::whitePage(QSize(200, 140));
    int clicks = 0;
    auto* button = new KelvorHoverIconButton(
        {QStringLiteral("arrow.up"), QStringLiteral("Send message"), QStringLiteral("Send"), true,
         KelvorHoverIconButton::Shape::circle(), Qt::white, kelvorBlue(), kelvorSky()},
        [&] { ++clicks; }, page.get());
    button->move(80, 80);
    testing::showActive(*page);
    EXPECT_EQ(button->tileRect().size(), QSizeF(30, 30));
    EXPECT_EQ(button->symbolSize(), 13);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Send message"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Send message"));
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button->tooltipBubble(), nullptr);

    testing::hover(*button, QPoint(16, 16));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return button->hoverProgress() >= 1.0; }));
    EXPECT_TRUE(near(button->tileColor(), kelvorSky()));
    EXPECT_DOUBLE_EQ(button->tileScale(), 1.06);
    QWidget* bubble = button->tooltipBubble();
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->accessibleName(), QStringLiteral("Send"));
    EXPECT_TRUE(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect bubbleInPage(bubble->mapTo(page.get(), QPoint()), bubble->size());
    EXPECT_LT(bubbleInPage.center().y(), button->mapTo(page.get(), QPoint()).y())
        << "it floats above the tile";
    EXPECT_NEAR(bubbleInPage.center().x(), button->mapTo(page.get(), QPoint(16, 0)).x(), 1);
    testing::saveScreenshot(*page, QStringLiteral("chat-hover-button-send"));

    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(clicks, 1);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->state().disabled);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 2) << "the bus can press it";

    testing::hover(*page, QPoint(10, 10));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return button->hoverProgress() <= 0.0; }));
    EXPECT_EQ(button->tooltipBubble(), nullptr);
    EXPECT_TRUE(near(button->tileColor(), kelvorBlue()));
}

TEST(HoverIconButton, DisabledNeverShowsTheHoverLookAndIgnoresClicks) {
    auto page = testing::whitePage(QSize(200, 140));
    int clicks = 0;
    auto* button = new KelvorHoverIconButton(
        {QStringLiteral("arrow.up"), QStringLiteral("Send message"), QStringLiteral("Send"), false,
         KelvorHoverIconButton::Shape::circle(), Qt::white, kelvorBlue(), kelvorSky()},
        [&] { ++clicks; }, page.get());
    button->move(80, 80);
    testing::showActive(*page);
    testing::hover(*button, QPoint(16, 16));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return button->isHovered(); }));
    QTest::qWait(0);
    EXPECT_EQ(button->tooltipBubble(), nullptr);
    EXPECT_DOUBLE_EQ(button->tileScale(), 1.0);
    EXPECT_TRUE(near(button->tileColor(), kelvorBlue()));
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(clicks, 0);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().disabled);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Send message"));
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    // Drawn at 0.55 over white.
    const QImage image = testing::paintedImage(*button);
    EXPECT_TRUE(near(image.pixelColor(6, 16), testing::composite(kelvorBlue(), 0.55, Qt::white), 3));
}

TEST(HoverIconButton, WithoutHoverBackgroundOrTooltip) {
    auto page = testing::whitePage(QSize(200, 140));
    auto* button = new KelvorHoverIconButton(
        {QStringLiteral("paperclip"), QStringLiteral("Attach file"), std::nullopt, true,
         KelvorHoverIconButton::Shape::roundedRect(6), kelvorNavy(), kelvorBlue(), std::nullopt},
        {}, page.get());
    button->move(80, 80);
    testing::showActive(*page);
    EXPECT_EQ(button->symbolSize(), 11);
    testing::hover(*button, QPoint(16, 16));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return button->hoverProgress() >= 1.0; }));
    EXPECT_EQ(button->tooltipBubble(), nullptr);
    EXPECT_NEAR(button->tileColor().alphaF(), 0.88, 0.01);
    EXPECT_TRUE(near(button->tileColor(), kelvorBlue()));
}

// ---- Editor ----

TEST(ComposerEditor, GrowsToItsLimitWithTheScrollerAndShrinksBack) {
    ComposerPage page;
    ChatComposerTextView& editor = page.composer->editor();
    page.settle();
    EXPECT_EQ(page.composer->editorHeight(), 36);
    EXPECT_EQ(editor.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    editor.setFocus();
    QTest::keyClicks(&editor, QStringLiteral("first line"));
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&editor, QStringLiteral("second line"));
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&editor, QStringLiteral("third line"));
    page.settle();
    EXPECT_EQ(page.composer->text(), QStringLiteral("first line\nsecond line\nthird line"));
    const int threeLines = page.composer->editorHeight();
    EXPECT_GT(threeLines, 36);
    EXPECT_LT(threeLines, 278);

    QString longText;
    for (int i = 0; i < 40; ++i) {
        longText += QStringLiteral("line %1\n").arg(i);
    }
    page.composer->setText(longText);
    page.settle();
    EXPECT_EQ(page.composer->editorHeight(), 278);
    EXPECT_EQ(editor.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(editor.verticalScrollBar()->isVisible());
    EXPECT_EQ(editor.verticalScrollBar()->value(), editor.verticalScrollBar()->maximum());
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-tall"));

    page.composer->setText(QStringLiteral("short"));
    page.settle();
    EXPECT_EQ(page.composer->editorHeight(), 36);
    EXPECT_EQ(editor.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_LE(editor.textCursor().position(), 5) << "the caret never lands beyond the new text";
}

TEST(ComposerEditor, ReturnSendsShiftReturnBreaksAndMeasuringCoalesces) {
    ComposerPage page;
    ChatComposerTextView& editor = page.composer->editor();
    editor.setFocus();
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(page.sends, 0) << "nothing to send";
    EXPECT_EQ(page.composer->text(), QString()) << "Return never inserts a newline";
    QTest::keyClicks(&editor, QStringLiteral("hello"));
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(page.sends, 1);
    EXPECT_EQ(page.composer->text(), QStringLiteral("hello"));
    QTest::keyClick(&editor, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(page.composer->text(), QStringLiteral("hello\n"))
        << "Alt+Return keeps the editor's own newline";

    // Many edits in one turn of the event loop: one measurement.
    page.settle();
    editor.insertPlainText(QStringLiteral("a"));
    editor.insertPlainText(QStringLiteral("b"));
    EXPECT_TRUE(editor.hasPendingMeasurement());
    page.settle();
    EXPECT_FALSE(editor.hasPendingMeasurement());
}

TEST(ComposerEditor, FocusRequestsFocusOncePerNewValue) {
    ComposerPage page;
    auto* other = new QLineEdit(page.page.get());
    other->show();
    other->setFocus();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return other->hasFocus(); }));
    page.set([](ChatComposer::State& s) { s.focusRequest = 0; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(other->hasFocus()) << "0 never focuses";
    page.set([](ChatComposer::State& s) { s.focusRequest = 1; });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.composer->editor().hasFocus(); }));
    other->setFocus();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return other->hasFocus(); }));
    page.set([](ChatComposer::State& s) { s.focusRequest = 1; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(other->hasFocus()) << "a repeated value does not refocus";
}

// ---- Composer states ----

struct StateCase {
    const char* name;
    std::function<void(ChatComposer::State&)> state;
    QString text;
    bool withMic;
    bool sendEnabled;  // the send button is ready (blue, "Send")
    bool attach;       // the attach button shows
    bool mic;          // a dictation button shows
    QString micSymbol; // its symbol when it shows
    bool stopResponse; // the trailing button is the stop-response button
    bool waveform;
    bool transcribing;
    bool editable;
    bool returnSends;
};

TEST(ComposerStates, TheButtonTable) {
    const auto ready = [](ChatComposer::State& s) {
        s.attachments = {composerItem("a", "notes.txt", "ready")};
    };
    const std::vector<StateCase> cases = {
        {"idle with text", [](auto&) {}, QStringLiteral("Hi"), true, true, true, true,
         QStringLiteral("mic.fill"), false, false, false, true, true},
        {"whitespace only", [](auto&) {}, QStringLiteral("  \n "), true, false, true, true,
         QStringLiteral("mic.fill"), false, false, false, true, false},
        {"attachments not ready",
         [](ChatComposer::State& s) {
             s.attachments = {composerItem("a", "r.pdf", "embedding")};
             s.attachmentsReady = false;
         },
         QStringLiteral("Hi"), true, false, true, true, QStringLiteral("mic.fill"), false, false, false, true,
         false},
        {"ready without text", ready, QString(), true, true, true, true, QStringLiteral("mic.fill"), false,
         false, false, true, true},
        {"streaming", [](ChatComposer::State& s) { s.isStreaming = true; }, QStringLiteral("Hi"), true, false,
         false, false, QString(), true, false, false, false, false},
        {"recording",
         [](ChatComposer::State& s) {
             s.isRecording = true;
             s.speechLevels = {0.1, 0.5, 1.0};
         },
         QString(), true, false, false, true, QStringLiteral("stop.fill"), false, true, false, false, false},
        {"transcribing", [](ChatComposer::State& s) { s.isTranscribing = true; }, QStringLiteral("Hi"), true,
         false, false, false, QString(), false, false, true, false, false},
        {"no dictation closure", [](auto&) {}, QStringLiteral("Hi"), false, true, true, false, QString(),
         false, false, false, true, true},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerPage page(c.withMic);
        page.composer->setText(c.text);
        page.set(c.state);
        ChatComposer& composer = *page.composer;
        KelvorHoverIconButton& trailing = composer.trailingButton();
        if (c.stopResponse) {
            EXPECT_EQ(trailing.look().accessibilityLabel, QStringLiteral("Stop response"));
            EXPECT_TRUE(near(trailing.look().background, kelvorNavy()));
            EXPECT_EQ(trailing.look().shape, KelvorHoverIconButton::Shape::roundedRect(6));
        } else {
            EXPECT_EQ(trailing.look().accessibilityLabel, QStringLiteral("Send message"));
            EXPECT_EQ(trailing.look().isEnabled, c.sendEnabled);
            EXPECT_EQ(trailing.look().hoverTooltip.has_value(), c.sendEnabled);
            EXPECT_TRUE(near(trailing.look().background, c.sendEnabled ? kelvorBlue() : kelvorHairline()));
        }
        EXPECT_EQ(composer.attachButton() != nullptr, c.attach);
        EXPECT_EQ(composer.micButton() != nullptr, c.mic);
        if (c.mic) {
            EXPECT_EQ(composer.micButton()->look().systemName, c.micSymbol);
        }
        EXPECT_EQ(composer.waveform() != nullptr, c.waveform);
        EXPECT_EQ(composer.transcribingStatus() != nullptr, c.transcribing);
        EXPECT_EQ(composer.editor().isEditorEnabled(), c.editable);
        EXPECT_EQ(composer.editor().isReadOnly(), !c.editable);

        composer.editor().setFocus();
        QTest::keyClick(&composer.editor(), Qt::Key_Return);
        EXPECT_EQ(page.sends, c.returnSends ? 1 : 0);
        // Clicking the trailing button: send when ready, stop while streaming.
        QTest::mouseClick(&trailing, Qt::LeftButton, {}, QPoint(16, 16));
        EXPECT_EQ(page.sends, (c.returnSends ? 1 : 0) + (c.sendEnabled && !c.stopResponse ? 1 : 0));
        EXPECT_EQ(page.cancels, c.stopResponse ? 1 : 0);
        if (c.mic) {
            QTest::mouseClick(composer.micButton(), Qt::LeftButton, {}, QPoint(16, 16));
            EXPECT_EQ(page.micToggles, 1);
        }
    }
}

TEST(ComposerStates, RecordingShowsListeningAndTheWaveform) {
    ComposerPage page;
    page.set([](ChatComposer::State& s) {
        s.isRecording = true;
        s.speechLevels = {0.0, 0.2, 0.6, 1.0, 0.4, 0.8, 0.3, 0.05, 0.9, 0.5};
    });
    EXPECT_TRUE(page.composer->placeholderLabel().isVisible());
    EXPECT_EQ(page.composer->placeholderLabel().text(), QStringLiteral("Listening…"));
    SpeechWaveformView* wave = page.composer->waveform();
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->accessibleName(), QStringLiteral("Recording"));
    EXPECT_EQ(wave->height(), 22);
    EXPECT_EQ(wave->barHeight(0), 4) << "a bar is never lower than 4";
    EXPECT_EQ(wave->barHeight(1), 22);
    EXPECT_GT(wave->width(), 400) << "stretched over the free width";
    EXPECT_EQ(page.composer->micButton()->look().shape, KelvorHoverIconButton::Shape::circle());
    QTest::qWait(0);
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-recording"));

    page.set([](ChatComposer::State& s) {
        s.isRecording = false;
        s.isTranscribing = true;
    });
    EXPECT_EQ(page.composer->placeholderLabel().text(), QStringLiteral("Message Kelvor…"));
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-transcribing"));
}

// ---- Files ----

TEST(ComposerFiles, PastesAndDropsHandOverLocalFilesInOrder) {
    ComposerPage page;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf")),
                   QUrl(QStringLiteral("https://x.test/b")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c.png"))});
    page.composer->editor().setFocus();
    QApplication::clipboard()->setMimeData(new QMimeData);
    auto* clip = new QMimeData;
    clip->setUrls(files.urls());
    clip->setText(QStringLiteral("ignored"));
    QApplication::clipboard()->setMimeData(clip);
    QTest::keyClick(&page.composer->editor(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(page.added.size(), 1U);
    EXPECT_EQ(page.added[0], (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf")),
                                          QUrl::fromLocalFile(QStringLiteral("/tmp/c.png"))}));
    EXPECT_EQ(page.composer->text(), QString()) << "a file paste inserts no text";

    auto* text = new QMimeData;
    text->setText(QStringLiteral("plain words"));
    QApplication::clipboard()->setMimeData(text);
    QTest::keyClick(&page.composer->editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(page.composer->text(), QStringLiteral("plain words"));
    EXPECT_EQ(page.added.size(), 1U);

    // A drop without file URLs adds nothing; one with several adds them in one call.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://x.test/b"))});
    page.composer->loadDroppedFiles(web);
    EXPECT_EQ(page.added.size(), 1U);
    page.composer->loadDroppedFiles(files);
    ASSERT_EQ(page.added.size(), 2U);
    EXPECT_EQ(page.added[1].size(), 2);
}

TEST(ComposerFiles, APasteKeepsOnlyTheFilesTheComposerTakes) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"report.pdf", true}, {"REPORT.PDF", true},  {"photo.png", true},  {"photo.jpeg", true},
        {"scan.tiff", true},  {"notes.txt", true},   {"readme.md", true},  {"main.cpp", true},
        {"script.py", true},  {"letter.docx", true}, {"sheet.xlsx", true}, {"archive.zip", false},
        {"song.mp3", false},  {"movie.mp4", false},  {"tool.exe", false},  {"blob.bin", false},
    };
    for (const Case& c : cases) {
        ComposerPage page;
        page.composer->editor().setFocus();
        auto* clip = new QMimeData;
        clip->setUrls({QUrl::fromLocalFile(folder.filePath(QLatin1String(c.name)))});
        clip->setText(QStringLiteral("the clipboard's text"));
        QApplication::clipboard()->setMimeData(clip);
        QTest::keyClick(&page.composer->editor(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(page.added.size(), c.taken ? 1U : 0U) << c.name;
        // A paste that keeps no file pastes its text instead.
        EXPECT_EQ(page.composer->text().isEmpty(), c.taken) << c.name;
    }
    // A folder is not a file to attach; of several, the taken ones go in order.
    ComposerPage page;
    page.composer->editor().setFocus();
    auto* clip = new QMimeData;
    clip->setUrls({QUrl::fromLocalFile(folder.path()), QUrl::fromLocalFile(QStringLiteral("/tmp/a.zip")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c.pdf"))});
    QApplication::clipboard()->setMimeData(clip);
    QTest::keyClick(&page.composer->editor(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(page.added.size(), 1U);
    EXPECT_EQ(page.added[0], (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt")),
                                          QUrl::fromLocalFile(QStringLiteral("/tmp/c.pdf"))}));
}

TEST(ComposerFiles, TheCardTurnsBlueWhileFilesHoverAndDropsAreAccepted) {
    ComposerPage page;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))});
    const QPoint inside = page.composer->cardRect().center().toPoint();
    QDragEnterEvent enter(inside, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.composer, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(page.composer->isDropTargeted());
    const QImage image = testing::paintedImage(*page.page);
    const QPoint edge =
        page.composer->mapTo(page.page.get(), QPoint(static_cast<int>(page.composer->cardRect().center().x()),
                                                     static_cast<int>(page.composer->cardRect().top())));
    EXPECT_GT(image.pixelColor(edge).blue(), image.pixelColor(edge).red() + 40) << "a blue border";
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-drop-target"));
    QDropEvent drop(QPointF(inside), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.composer, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(page.composer->isDropTargeted());
    EXPECT_EQ(page.added.size(), 1U);
}

TEST(ComposerFiles, TheImporterAddsWhatIsChosenAndCancellingChangesNothing) {
    const QStringList& types = ChatComposer::supportedContentTypes();
    EXPECT_GE(types.size(), 9);
    EXPECT_LE(types.size(), 12);
    EXPECT_EQ(types.front(), QStringLiteral("application/pdf"));
    for (const char* pattern : {"*.pdf", "*.png", "*.jpg", "*.txt", "*.docx", "*.xlsx", "*.pptx", "*.py"}) {
        EXPECT_TRUE(ChatComposer::supportedFilePatterns().contains(QString::fromLatin1(pattern))) << pattern;
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("notes.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("hello");
    out.close();

    ComposerPage page;
    QTest::mouseClick(page.composer->attachButton(), Qt::LeftButton, {}, QPoint(16, 16));
    ASSERT_TRUE(kelvor::testing::eventually([&] {
        return page.composer->fileImporter() != nullptr && page.composer->fileImporter()->isVisible();
    }));
    page.composer->fileImporter()->reject();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.composer->fileImporter() == nullptr; }));
    EXPECT_TRUE(page.added.empty());

    QTest::mouseClick(page.composer->attachButton(), Qt::LeftButton, {}, QPoint(16, 16));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.composer->fileImporter() != nullptr; }));
    QFileDialog& dialog = *page.composer->fileImporter();
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(file);
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.added.size() == 1U; }));
    EXPECT_EQ(page.added[0], QList<QUrl>{QUrl::fromLocalFile(file)});
}

TEST(ComposerFiles, ChipsShowTheirStatusAndRemoveThemselves) {
    ComposerPage page;
    page.set([](ChatComposer::State& s) {
        s.attachments = {composerItem("1", "Quarterly report.pdf", "ready"),
                         composerItem("2", "whiteboard.png", "embedding"),
                         composerItem("3", "broken.docx", "failed", "The file couldn't be read.")};
        s.attachmentsReady = false;
    });
    const std::vector<ChatAttachmentChip*> chips = page.composer->chips();
    ASSERT_EQ(chips.size(), 3U);
    EXPECT_EQ(page.composer->height(), page.composer->sizeHint().height())
        << "the card grows by the chips' row";
    EXPECT_EQ(chips[0]->caption(), QStringLiteral("Ready"));
    EXPECT_FALSE(chips[0]->bars().isVisibleTo(chips[0]));
    EXPECT_EQ(chips[1]->caption(), QStringLiteral("Processing…"));
    EXPECT_TRUE(chips[1]->bars().isVisibleTo(chips[1]));
    EXPECT_TRUE(chips[2]->isFailed());
    EXPECT_EQ(chips[2]->caption(), QStringLiteral("The file couldn't be read."));
    EXPECT_FALSE(chips[2]->bars().isVisibleTo(chips[2]));
    EXPECT_EQ(chips[1]->removeButton().accessibleName(), QStringLiteral("Remove whiteboard.png"));
    // A failed chip's outline is red.
    const QImage failed = testing::paintedImage(*chips[2]);
    const QColor outline = failed.pixelColor(chips[2]->width() / 2, 0);
    EXPECT_GT(outline.red(), outline.blue());
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-chips"));

    QTest::mouseClick(&chips[1]->removeButton(), Qt::LeftButton);
    EXPECT_EQ(page.removed, std::vector<QString>{QStringLiteral("2")});

    // A status change keeps the chip and repaints it.
    page.set([](ChatComposer::State& s) { s.attachments[1].status = "ready"; });
    ASSERT_EQ(page.composer->chips().size(), 3U);
    EXPECT_EQ(page.composer->chips()[1], chips[1]);
    EXPECT_EQ(chips[1]->caption(), QStringLiteral("Ready"));

    // Many chips scroll sideways.
    page.set([](ChatComposer::State& s) {
        s.attachments.clear();
        for (int i = 0; i < 12; ++i) {
            s.attachments.push_back(composerItem(std::to_string(i).c_str(), "a-long-file-name.pdf", "ready"));
        }
    });
    ASSERT_NE(page.composer->chipsRow(), nullptr);
    EXPECT_GT(page.composer->chipsRow()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(page.composer->chipsRow()->height(), page.composer->chips().front()->height());
}

TEST(ComposerScreens, IdleEmptyAndWithText) {
    ComposerPage page;
    EXPECT_TRUE(page.composer->placeholderLabel().isVisible());
    EXPECT_EQ(page.composer->placeholderLabel().text(), QStringLiteral("Message Kelvor…"));
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-empty"));
    page.composer->editor().setFocus();
    QTest::keyClicks(&page.composer->editor(), QStringLiteral("What did we decide about the launch?"));
    EXPECT_FALSE(page.composer->placeholderLabel().isVisible());
    testing::hover(page.composer->trailingButton(), QPoint(16, 16));
    ASSERT_TRUE(
        kelvor::testing::eventually([&] { return page.composer->trailingButton().hoverProgress() >= 1.0; }));
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-send-hover"));
    page.set([](ChatComposer::State& s) { s.isStreaming = true; });
    testing::saveScreenshot(*page.page, QStringLiteral("chat-composer-streaming"));
}

} // namespace
} // namespace kelvor::app
