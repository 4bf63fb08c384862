#include "CoordinatorFixture.h"
#include "support/LogCapture.h"

namespace kelvor::testing {
namespace {

using app::ModelSetupState;
using Progress = app::ModelProvisioning::Progress;

class CoordinatorChatTest : public CoordinatorFixture {};

TEST_F(CoordinatorChatTest, RenamingCleansTheTitle) {
    auto& c = attached();
    const auto created = await<std::shared_ptr<ChatService>>([&](auto r) { c.newChatService("First", r); });
    const std::string id = created.value()->sessionID();
    EXPECT_EQ(c.activeChatService(), created.value());
    ASSERT_TRUE(await<>([&](auto r) { c.renameChatSession(id, "  Budget review\n", r); }).ok());
    EXPECT_EQ(repository->chatSession(id)->title, "Budget review");
    ASSERT_TRUE(await<>([&](auto r) { c.renameChatSession(id, "   ", r); }).ok());
    EXPECT_EQ(repository->chatSession(id)->title, std::nullopt);
}

TEST_F(CoordinatorChatTest, DeletingTheActiveChatClearsItAndAnotherLeavesIt) {
    auto& c = attached();
    const auto other =
        await<std::shared_ptr<ChatService>>([&](auto r) { c.newChatService(std::nullopt, r); }).value();
    const auto active =
        await<std::shared_ptr<ChatService>>([&](auto r) { c.newChatService(std::nullopt, r); }).value();
    EXPECT_TRUE(await<bool>([&](auto r) { c.deleteChatSession(other->sessionID(), r); }).value());
    EXPECT_EQ(c.activeChatService(), active);
    EXPECT_TRUE(await<bool>([&](auto r) { c.deleteChatSession(active->sessionID(), r); }).value());
    EXPECT_EQ(c.activeChatService(), nullptr);
    const auto listed = await<std::vector<ChatSession>>([&](auto r) { c.listChatSessions(200, r); });
    EXPECT_TRUE(listed.value().empty());
}

TEST_F(CoordinatorChatTest, ReleasingIdleChatClearsTheActiveService) {
    auto& c = attached();
    await<std::shared_ptr<ChatService>>([&](auto r) { c.newChatService(std::nullopt, r); });
    ASSERT_NE(c.activeChatService(), nullptr);
    awaitDone([&](auto done) { c.releaseIdleChat(done); });
    EXPECT_EQ(c.activeChatService(), nullptr);
}

TEST_F(CoordinatorChatTest, ProfileRoundTrip) {
    auto& c = attached();
    ASSERT_TRUE(await<>([&](auto r) { c.saveUserProfile("Likes tea.", r); }).ok());
    EXPECT_EQ(await<std::string>([&](auto r) { c.loadUserProfile(r); }).value(), "Likes tea.");
}

TEST_F(CoordinatorChatTest, ProvisioningWithEverythingPresentIsReadyAtOnce) {
    models->present = true;
    auto& c = make();
    c.provisionModels();
    EXPECT_EQ(c.modelSetup(), ModelSetupState::ready());
    EXPECT_FALSE(c.isProvisioningModels());
    EXPECT_EQ(models->runs(), 0);
}

TEST_F(CoordinatorChatTest, ProvisioningReportsProgressAndIgnoresASecondCall) {
    models->reports = {Progress{"Qwen text model", 1, 4}, Progress{"Nothing to count", 0, 0}};
    auto& c = make();
    std::vector<ModelSetupState> states;
    QObject::connect(&c, &app::BackendCoordinator::modelSetupChanged,
                     [&] { states.push_back(c.modelSetup()); });
    c.provisionModels();
    c.provisionModels();
    EXPECT_TRUE(c.isProvisioningModels());
    models->awaitReported();
    ASSERT_TRUE(waitUntil([&] { return states.size() == 3; }));
    EXPECT_EQ(states,
              (std::vector<ModelSetupState>{ModelSetupState::downloading(0, "Preparing on-device models…"),
                                            ModelSetupState::downloading(0.25, "Qwen text model"),
                                            ModelSetupState::downloading(1.0, "Nothing to count")}));
    models->release();
    ASSERT_TRUE(waitUntil([&] { return c.modelSetup() == ModelSetupState::ready(); }));
    EXPECT_FALSE(c.isProvisioningModels());
    EXPECT_EQ(models->runs(), 1);
    // A report that arrives after ready is dropped.
    models->reportLate(Progress{"late", 1, 2});
    settle();
    EXPECT_EQ(c.modelSetup(), ModelSetupState::ready());
}

TEST_F(CoordinatorChatTest, TheStartRequestsTokenStopsItsRunButARetryRunsOn) {
    const LogCapture log;
    auto& c = make();
    std::stop_source screen;
    c.provisionModels(screen.get_token());
    models->awaitReported();
    screen.request_stop();
    ASSERT_TRUE(waitUntil([&] { return c.modelSetup().which == ModelSetupState::Case::failed; }));
    EXPECT_EQ(c.modelSetup(), ModelSetupState::failed("The operation was cancelled."));
    EXPECT_EQ(log.messages("model_setup", spdlog::level::warn), std::vector<std::string>{}); // no fault
    EXPECT_FALSE(c.isProvisioningModels());

    c.provisionModels();
    ASSERT_TRUE(waitUntil([&] { return models->runs() == 2; }));
    screen.request_stop();
    models->release();
    ASSERT_TRUE(waitUntil([&] { return c.modelSetup() == ModelSetupState::ready(); }));
}

TEST_F(CoordinatorChatTest, AFailedProvisioningIsPublished) {
    const LogCapture log;
    models->failure = "hub unreachable";
    auto& c = make();
    c.provisionModels();
    models->release();
    ASSERT_TRUE(waitUntil([&] { return c.modelSetup().which == ModelSetupState::Case::failed; }));
    EXPECT_EQ(c.modelSetup(), ModelSetupState::failed("hub unreachable"));
    EXPECT_EQ(log.messages("model_setup", spdlog::level::warn),
              std::vector<std::string>{"model setup failed: hub unreachable"});
    EXPECT_FALSE(c.isProvisioningModels());
}

} // namespace
} // namespace kelvor::testing
