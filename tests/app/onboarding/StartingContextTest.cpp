#include "OnboardingFixture.h"
#include "design/PrimaryButton.h"
#include "onboarding/profile/NotesField.h"
#include "onboarding/profile/StartingContextView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kelvor::testing {
namespace {

using app::StartingContextView;

// Types as the keyboard does: each line break is a press of Return.
void type(QWidget& field, const QString& text) {
    field.setFocus();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            QTest::keyClick(&field, Qt::Key_Return);
        }
        QTest::keyClicks(&field, lines[i]);
    }
    QCoreApplication::processEvents();
}

TEST(StartingContext, BlankAnswersFinishAtOnceWithoutLoadingOrSaving) {
    OnboardingFixture f; // no backend: any load or save would fail
    int finishes = 0;
    auto& view = f.show(new StartingContextView(*f.coordinator, [&] { ++finishes; }));
    type(view.nameField(), QStringLiteral("   "));
    type(view.notesField().editor(), QStringLiteral("\n  "));
    EXPECT_EQ(view.saveTitle(), QStringLiteral("Finish"));
    f.screenshot(QStringLiteral("onboarding-starting-context-blank"));
    f.click(view.saveButton());
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(view.isSaving());
    EXPECT_FALSE(view.saveError().has_value());
}

TEST(StartingContext, SavingAppendsTheAnswersToTheStoredProfile) {
    OnboardingFixture f(ProfileBackend::started);
    f.repository->setUserProfile("Likes tea.\n\n");
    int finishes = 0;
    auto& view = f.show(new StartingContextView(*f.coordinator, [&] { ++finishes; }));
    type(view.roleField(), QStringLiteral("Designer"));
    EXPECT_EQ(view.saveTitle(), QStringLiteral("Save & finish"));
    type(view.notesField().editor(), QStringLiteral("Prefers mornings."));
    f.click(view.saveButton());
    EXPECT_TRUE(view.isSaving());
    EXPECT_FALSE(view.saveButton().isEnabled());
    EXPECT_FALSE(view.skipButton().isEnabled());
    f.click(view.saveButton()); // a second press starts nothing
    ASSERT_TRUE(eventually([&] { return finishes > 0; }));
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(f.storedProfile(), "Likes tea.\nRole: Designer\nPrefers mornings.");
}

TEST(StartingContext, AFailedLoadStoresNothingAndKeepsTheAnswers) {
    OnboardingFixture f(ProfileBackend::starting);
    int finishes = 0;
    auto& view = f.show(new StartingContextView(*f.coordinator, [&] { ++finishes; }));
    f.repository->setUserProfile("Stored facts.");
    type(view.nameField(), QStringLiteral("Ada"));
    f.click(view.saveButton());
    ASSERT_TRUE(eventually([&] { return !view.isSaving(); }));
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(view.saveError(),
              QStringLiteral("Couldn't save your profile: Kelvor backend is still starting up. "
                             "You can add it later in Settings."));
    EXPECT_TRUE(view.errorLabel().isVisible());
    EXPECT_EQ(view.errorLabel().textFormat(), Qt::PlainText);
    EXPECT_EQ(view.nameField().text(), QStringLiteral("Ada"));
    EXPECT_EQ(f.storedProfile(), "Stored facts.");
    EXPECT_TRUE(view.saveButton().isEnabled());
    f.screenshot(QStringLiteral("onboarding-starting-context-save-failed"));
    f.click(view.skipButton());
    EXPECT_EQ(finishes, 1);
}

TEST(StartingContext, TheNotesFieldGrowsFromTwoToFourLines) {
    OnboardingFixture f;
    auto& view = f.show(new StartingContextView(*f.coordinator, [] {}));
    app::NotesField& notes = view.notesField();
    EXPECT_EQ(notes.visibleLines(), 2);
    const int twoLines = notes.editor().height();
    type(notes.editor(), QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"));
    EXPECT_EQ(notes.visibleLines(), 4);
    EXPECT_GT(notes.editor().height(), twoLines);
    EXPECT_EQ(notes.text(), QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"));
    f.screenshot(QStringLiteral("onboarding-starting-context-notes"));
}

} // namespace
} // namespace kelvor::testing
