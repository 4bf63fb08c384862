#include "design/PrimaryButton.h"
#include "shell/ShellBackendServices.h"
#include "shell/gate/ModelSetupView.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

// Model setup moved by hand; keeps the stop token of every request.
class ScriptedModels final : public ShellBackendServices {
public:
    ModelSetupState state;
    std::vector<std::stop_token> requests;

    void set(ModelSetupState next) {
        state = std::move(next);
        emit modelSetupChanged();
        QCoreApplication::processEvents();
    }
    ModelSetupState modelSetup() const override { return state; }
    using ShellBackendServices::provisionModels;
    void provisionModels(std::stop_token stop) override { requests.push_back(std::move(stop)); }
    bool allModelsPresent() const override { return false; }
    void releaseIdleChat() override {}
    void warmUpChatModel() override {}
    void setMeetingNotesPaneVisible(bool) override {}
    bool storedContextCollectionEnabled() const override { return true; }
};

struct Screen {
    ScriptedModels models;
    std::unique_ptr<QWidget> window = kelvor::testing::whitePage({900, 640});
    ModelSetupView* view = nullptr;

    void show() {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ModelSetupView(models, window.get());
        layout->addWidget(view);
        kelvor::testing::showActive(*window);
    }
};

TEST(ModelSetupScreenTest, PercentagesRoundToTheNearestWholeNumber) {
    const std::pair<double, const char*> rows[] = {
        {0.0, "0%"}, {1.0 / 3.0, "33%"}, {2.0 / 3.0, "67%"}, {1.0, "100%"}, {0.005, "1%"}, {0.995, "100%"},
    };
    for (const auto& [fraction, text] : rows) {
        EXPECT_EQ(ModelSetupView::percentText(fraction), QLatin1String(text)) << fraction;
    }
}

TEST(ModelSetupScreenTest, ShowsEachStateOfTheCoordinator) {
    Screen screen;
    screen.show();
    EXPECT_EQ(&screen.view->statusPage(), &screen.view->idlePage());

    screen.models.set(ModelSetupState::downloading(0.0, "Preparing on-device models…"));
    EXPECT_EQ(&screen.view->statusPage(), &screen.view->downloadingPage());
    EXPECT_EQ(screen.view->progressBar().value(), 0);
    EXPECT_EQ(screen.view->statusLabel().text(), QStringLiteral("Preparing on-device models…"));
    EXPECT_EQ(screen.view->percentLabel().text(), QStringLiteral("0%"));

    screen.models.set(ModelSetupState::downloading(1.0 / 3.0, "Downloading Qwen text model…"));
    EXPECT_EQ(screen.view->progressBar().value(), 333);
    EXPECT_EQ(screen.view->percentLabel().text(), QStringLiteral("33%"));
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-model-setup-downloading"));

    // A long message is cut in the middle; the percentage stays.
    const QString longMessage =
        QStringLiteral("Downloading ") + QString(200, QLatin1Char('x')) + QStringLiteral(" visual model…");
    screen.models.set(ModelSetupState::downloading(2.0 / 3.0, longMessage.toStdString()));
    const QString shown = screen.view->statusLabel().text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Downloading"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("model…"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…x")) || shown.contains(QStringLiteral("x…")))
        << shown.toStdString();
    EXPECT_LT(shown.size(), longMessage.size());
    EXPECT_TRUE(screen.view->percentLabel().isVisible());
    EXPECT_EQ(screen.view->percentLabel().text(), QStringLiteral("67%"));

    QString failure = QStringLiteral("<b>HTTP 503</b>: the model hub is unavailable.");
    for (int i = 0; i < 12; ++i) {
        failure += QStringLiteral(" The server said it is overloaded, please retry later.");
    }
    screen.models.set(ModelSetupState::failed(failure.toStdString()));
    EXPECT_EQ(&screen.view->statusPage(), &screen.view->failedPage());
    EXPECT_EQ(screen.view->failureLabel().textFormat(), Qt::PlainText);
    EXPECT_TRUE(screen.view->failureLabel().text().startsWith(QStringLiteral("<b>HTTP 503</b>")));
    EXPECT_TRUE(screen.view->failureLabel().text().endsWith(QStringLiteral("…")));
    const int lineHeight = QFontMetrics(screen.view->failureLabel().font()).lineSpacing();
    EXPECT_LE(screen.view->failureLabel().heightForWidth(screen.view->failureLabel().width()),
              lineHeight * 3 + 2);
    EXPECT_TRUE(screen.view->retryButton().isVisible());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-model-setup-failed"));

    screen.models.set(ModelSetupState::ready());
    EXPECT_EQ(&screen.view->statusPage(), &screen.view->readyPage());
}

TEST(ModelSetupScreenTest, TheStartRequestStopsWhenTheScreenGoesButRetryDoesNot) {
    Screen screen;
    screen.show();
    ASSERT_EQ(screen.models.requests.size(), 1U);
    EXPECT_TRUE(screen.models.requests[0].stop_possible());

    screen.models.set(ModelSetupState::failed("hub unreachable"));
    QTest::mouseClick(&screen.view->retryButton(), Qt::LeftButton, {},
                      screen.view->retryButton().rect().center());
    ASSERT_EQ(screen.models.requests.size(), 2U);
    EXPECT_FALSE(screen.models.requests[1].stop_possible());

    EXPECT_FALSE(screen.models.requests[0].stop_requested());
    screen.view->hide();
    EXPECT_TRUE(screen.models.requests[0].stop_requested());
    // Shown again: a fresh start request.
    screen.view->show();
    ASSERT_EQ(screen.models.requests.size(), 3U);
    EXPECT_FALSE(screen.models.requests[2].stop_requested());
    delete screen.view;
    EXPECT_TRUE(screen.models.requests[2].stop_requested());
}

} // namespace
} // namespace kelvor::app
