#include "design/ConfirmDialog.h"

#include "design/Palette.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::composite;
using kelvor::testing::near;
using kelvor::testing::paintedImage;
using kelvor::testing::showActive;

const QString kDeleteMessage = QStringLiteral(
    "This permanently deletes the conversation and all of its messages. This can't be undone.");

// The delete-chat question: the thread's title in typographic quotes when it
// is known, "this chat" when it is not.
QString deleteQuestion(const std::optional<QString>& title) {
    return QStringLiteral("Delete ") +
           (title ? QStringLiteral("\u201C") + *title + QStringLiteral("\u201D")
                  : QStringLiteral("this chat")) +
           QStringLiteral("?");
}

// A presenter: some content, and the dialog over it while a confirmation is pending.
struct Presenter {
    std::unique_ptr<QWidget> window = kelvor::testing::whitePage({900, 600});
    QLineEdit* behind = new QLineEdit(window.get());
    KelvorConfirmDialog* dialog = nullptr;
    int cancels = 0;
    int confirms = 0;

    explicit Presenter(const QString& title, const QString& message = kDeleteMessage,
                       const QString& confirmTitle = QStringLiteral("Delete")) {
        behind->setGeometry(40, 40, 300, 32);
        dialog = new KelvorConfirmDialog(
            title, message, confirmTitle, [this] { ++cancels; }, [this] { ++confirms; }, window.get());
        showActive(*window);
    }
};

TEST(ConfirmDialog, ShowsTheDeleteQuestionWithAndWithoutAKnownTitle) {
    struct Case {
        const char* screenshot;
        std::optional<QString> title;
        QString question;
    };
    const Case cases[] = {
        {"confirm-delete-known-title", QStringLiteral("Trip plans for May"),
         QStringLiteral("Delete \u201CTrip plans for May\u201D?")},
        {"confirm-delete-unknown-title", std::nullopt, QStringLiteral("Delete this chat?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenshot);
        Presenter presenter(deleteQuestion(c.title));
        KelvorConfirmDialog& dialog = *presenter.dialog;
        EXPECT_EQ(dialog.title(), c.question);
        EXPECT_EQ(dialog.message(), kDeleteMessage);
        EXPECT_EQ(dialog.cancelButton().text(), QStringLiteral("Cancel"));
        EXPECT_EQ(dialog.confirmButton().text(), QStringLiteral("Delete"));
        EXPECT_EQ(dialog.geometry(), presenter.window->rect()) << "the backdrop covers the presenter";
        EXPECT_EQ(dialog.card().width(), 380);
        EXPECT_EQ(dialog.card().geometry().center(), presenter.window->rect().center());
        EXPECT_LT(dialog.cancelButton().x(), dialog.confirmButton().x());
        EXPECT_EQ(dialog.card().width() - (dialog.confirmButton().x() + dialog.confirmButton().width()), 22)
            << "the buttons sit at the card's trailing edge";
        kelvor::testing::saveScreenshot(*presenter.window, QString::fromLatin1(c.screenshot));

        // The backdrop is navy at 22 % over the content; the card is white.
        const QImage image = paintedImage(*presenter.window);
        EXPECT_TRUE(near(image.pixelColor(5, 595), composite(kelvorNavy(), 0.22, Qt::white), 1))
            << image.pixelColor(5, 595).name().toStdString();
        const QPoint inCard = dialog.card().geometry().topLeft() + QPoint(dialog.card().width() - 8, 30);
        EXPECT_EQ(image.pixelColor(inCard), QColor(Qt::white));
        EXPECT_TRUE(near(
            image.pixelColor(dialog.confirmButton().geometry().translated(dialog.card().pos()).topLeft() +
                             QPoint(dialog.confirmButton().width() / 2, 2)),
            kelvorSystemRed(), 2));
    }
}

TEST(ConfirmDialog, AnswersByKeyButtonOrBackdropAndIgnoresTheCard) {
    struct Case {
        const char* name;
        std::function<void(KelvorConfirmDialog&)> act;
        int cancels;
        int confirms;
    };
    const Case cases[] = {
        {"Escape", [](KelvorConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 1, 0},
        {"Return", [](KelvorConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, 0, 1},
        {"Enter", [](KelvorConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Enter); }, 0, 1},
        {"Cancel button",
         [](KelvorConfirmDialog& d) { QTest::mouseClick(&d.cancelButton(), Qt::LeftButton); }, 1, 0},
        {"Delete button",
         [](KelvorConfirmDialog& d) { QTest::mouseClick(&d.confirmButton(), Qt::LeftButton); }, 0, 1},
        {"backdrop corner",
         [](KelvorConfirmDialog& d) { QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(10, 10)); }, 1, 0},
        {"backdrop beside the card",
         [](KelvorConfirmDialog& d) {
             QTest::mouseClick(&d, Qt::LeftButton, {}, d.card().geometry().topLeft() - QPoint(6, 0));
         },
         1, 0},
        {"card's white area",
         [](KelvorConfirmDialog& d) {
             QTest::mouseClick(&d.card(), Qt::LeftButton, {}, {20, 8});
         },
         0, 0},
        {"card's message",
         [](KelvorConfirmDialog& d) {
             auto* message = d.card().findChildren<QLabel*>().at(1);
             QTest::mouseClick(message, Qt::LeftButton, {}, message->rect().center());
         },
         0, 0},
        {"other keys", [](KelvorConfirmDialog& d) { QTest::keyClicks(&d, QStringLiteral("ab ")); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Presenter presenter(deleteQuestion(QStringLiteral("Notes")));
        ASSERT_TRUE(kelvor::testing::eventually([&] { return presenter.dialog->hasFocus(); }))
            << "shown, the dialog takes the keyboard";
        c.act(*presenter.dialog);
        EXPECT_EQ(presenter.cancels, c.cancels);
        EXPECT_EQ(presenter.confirms, c.confirms);
        EXPECT_TRUE(presenter.behind->text().isEmpty()) << "nothing reaches the content behind";
    }
}

TEST(ConfirmDialog, KeysAnswerEvenAfterAClickOnTheCard) {
    Presenter presenter(deleteQuestion(std::nullopt));
    QTest::mouseClick(&presenter.dialog->card(), Qt::LeftButton, {}, {30, 10});
    QTest::keyClick(presenter.window->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(presenter.cancels, 1);
}

TEST(ConfirmDialog, ALongMessageWrapsAndGrowsTheCardWhileTextsStayPlain) {
    const QString longMessage = kDeleteMessage + QStringLiteral(" ") + kDeleteMessage + QStringLiteral(" ") +
                                kDeleteMessage + QStringLiteral(" The end.");
    Presenter shortOne(QStringLiteral("Delete?"));
    Presenter longOne(QStringLiteral("<b>Delete</b> &amp; \u201Cmore\u201D?"), longMessage,
                      QStringLiteral("Delete everything now"));
    EXPECT_GT(longOne.dialog->card().height(), shortOne.dialog->card().height() + 30);
    EXPECT_EQ(longOne.dialog->card().width(), 380);
    for (const QLabel* label : longOne.dialog->card().findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "never cut vertically";
    }
    EXPECT_EQ(longOne.dialog->title(), QStringLiteral("<b>Delete</b> &amp; \u201Cmore\u201D?"));
    EXPECT_GT(longOne.dialog->confirmButton().width(), shortOne.dialog->confirmButton().width());
    EXPECT_EQ(longOne.dialog->card().width() -
                  (longOne.dialog->confirmButton().x() + longOne.dialog->confirmButton().width()),
              22);
    kelvor::testing::saveScreenshot(*longOne.window, QStringLiteral("confirm-long-message"));
}

TEST(ConfirmDialog, FollowsThePresentersSize) {
    Presenter presenter(deleteQuestion(std::nullopt));
    presenter.window->resize(700, 500);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return presenter.dialog->size() == QSize(700, 500); }));
    EXPECT_EQ(presenter.dialog->card().geometry().center(), QRect(0, 0, 700, 500).center());
}

} // namespace
} // namespace kelvor::app
