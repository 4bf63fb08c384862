#include "CoordinatorFixture.h"
#include "attachments/ChatAttachmentStore.h"
#include "models/speech/ChatDictationSession.h"

namespace kelvor::testing {
namespace {

using app::BackendCoordinatorError;
using app::Outcome;
using app::Reply;

class CoordinatorAttachTest : public CoordinatorFixture {
protected:
    // What each operation that needs the backend fails with, without one.
    std::vector<std::string> notReadyMessages(app::BackendCoordinator& c) {
        const std::vector<std::function<std::exception_ptr()>> throwing = {
            [&] {
                return await<std::vector<ChatSession>>([&](auto r) { c.listChatSessions(200, r); }).error();
            },
            [&] {
                return await<std::vector<MeetingNote>>([&](auto r) { c.listMeetingNotes(5, r); }).error();
            },
            [&] {
                return await<std::vector<MeetingPipeline>>([&](auto r) { c.listMeetingPipelines(5, r); })
                    .error();
            },
            [&] {
                return await<MemoryRepository::RecentMemoryDeletion>(
                           [&](auto r) { c.deleteRecentMemories(MemoryDeletionWindow::pastDay, r); })
                    .error();
            },
            [&] { return await<std::string>([&](auto r) { c.loadUserProfile(r); }).error(); },
            [&] { return await<>([&](auto r) { c.saveUserProfile("x", r); }).error(); },
            [&] {
                return await<std::shared_ptr<ChatService>>([&](auto r) { c.openChatService("s", r); })
                    .error();
            },
            [&] {
                return await<std::shared_ptr<ChatService>>([&](auto r) { c.newChatService("t", r); }).error();
            },
            [&] { return await<>([&](auto r) { c.renameChatSession("s", "t", r); }).error(); },
            [&] { return await<>([&](auto r) { c.setChatSessionPinned("s", true, r); }).error(); },
            [&] { return await<bool>([&](auto r) { c.deleteChatSession("s", r); }).error(); },
            [&] { return await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).error(); },
            [&] {
                return await<>([&](auto r) {
                           c.deleteChatAttachment("11111111-1111-4111-8111-111111111111",
                                                  "22222222-2222-4222-8222-222222222222", r);
                       })
                    .error();
            },
        };
        std::vector<std::string> messages;
        for (const auto& operation : throwing) {
            const std::exception_ptr error = operation();
            EXPECT_THROW(std::rethrow_exception(error), BackendCoordinatorError) << messages.size();
            messages.push_back(messageOf(error));
        }
        return messages;
    }
};

TEST_F(CoordinatorAttachTest, AStartRequestWaitsForItsClosureAndRunsOnce) {
    auto& c = make();
    int runs = 0;
    c.requestBackendStart();
    EXPECT_TRUE(c.pendingBackendStartRequest());
    c.setOnRequestBackendStart(nullptr); // clearing keeps the request
    EXPECT_TRUE(c.pendingBackendStartRequest());
    c.setOnRequestBackendStart([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(c.pendingBackendStartRequest());
    c.setOnRequestBackendStart([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    c.requestBackendStart();
    c.requestBackendStart();
    EXPECT_EQ(runs, 3);
}

TEST_F(CoordinatorAttachTest, OperationsBeforeAttach) {
    auto& c = make();
    EXPECT_EQ(c.status(), KelvorBootstrap::Status::starting());
    for (const std::string& message : notReadyMessages(c)) {
        EXPECT_EQ(message, "Kelvor backend is still starting up.");
    }
    EXPECT_FALSE(c.meetingSessionID().has_value());
    EXPECT_EQ(c.makeDictationSession(), nullptr);
    awaitDone([&](auto done) { c.releaseIdleChat(done); });
    c.warmUpChatModel();
    c.applyContextCollectionPreference();
    const auto transcript =
        await<std::vector<app::MeetingTranscriptEntry>>([&](auto r) { c.loadMeetingTranscript("s", r); });
    EXPECT_TRUE(transcript.value().empty());
    settle();
    EXPECT_EQ(capture->state(), AccessibilityCaptureState::of(AccessibilityCaptureState::Case::stopped));
}

// A start that failed is not "still starting up": every operation says why
// it failed (for a database without its key, the path), for as long as the
// process runs.
TEST_F(CoordinatorAttachTest, AfterAFailedStartOperationsSayWhyTheStartFailed) {
    auto& c = make();
    const std::string why =
        KelvorBootstrap::BootstrapError::keychainKeyMissing("/home/ada/.local/share/Kelvor/memory_store.db")
            .what();
    c.setStatus(KelvorBootstrap::Status::error(why));
    for (const std::string& message : notReadyMessages(c)) {
        EXPECT_EQ(message, why);
    }
    EXPECT_NE(why.find("/home/ada/.local/share/Kelvor/memory_store.db"), std::string::npos);
    EXPECT_EQ(c.makeDictationSession(), nullptr);
}

TEST_F(CoordinatorAttachTest, DeletingAnAttachmentBeforeAttachRemovesItsFilesThenFails) {
    auto& c = make();
    const std::string session = "11111111-1111-4111-8111-111111111111";
    const std::string attachment = "22222222-2222-4222-8222-222222222222";
    const auto folder = ChatAttachmentStore::attachmentsDirectory() / session / attachment;
    std::filesystem::create_directories(folder);
    const auto deleted = await<>([&](auto r) { c.deleteChatAttachment(session, attachment, r); });
    EXPECT_EQ(messageOf(deleted.error()), "Kelvor backend is still starting up.");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(CoordinatorAttachTest, AttachPublishesAtOnceAndInstallsTheRestAfterwards) {
    repository->createMeetingPipeline(std::nullopt, "2024-05-06T09:00:00Z", "transcribing", std::nullopt,
                                      std::nullopt, nlohmann::json{{"session_id", "S"}});
    auto& c = make();
    std::vector<std::string> published;
    QObject::connect(&c, &app::BackendCoordinator::handleChanged, [&] { published.push_back("handle"); });
    QObject::connect(&c, &app::BackendCoordinator::statusChanged, [&] { published.push_back("status"); });
    c.attach(handle());
    EXPECT_EQ(published, (std::vector<std::string>{"handle", "status"}));
    EXPECT_EQ(c.status(), KelvorBootstrap::Status::ready());
    EXPECT_TRUE(c.handle().has_value());
    // The summariser's handlers and the refresh run in later main-thread tasks.
    EXPECT_TRUE(c.processingPipelineSessions().empty());
    EXPECT_TRUE(c.accessibilityTrusted());
    ASSERT_TRUE(
        waitUntil([&] { return c.captureState().which == AccessibilityCaptureState::Case::running; }));
    settle();
    EXPECT_EQ(c.processingPipelineSessions().size(), 1U);
    EXPECT_EQ(c.contextCollectionStatus().which, app::ContextCollectionStatus::Case::collecting);
}

} // namespace
} // namespace kelvor::testing

namespace kelvor::testing {
namespace {

// The application creates its coordinator with nothing but a parent: the real
// preferences, accessibility layer and worker pool, no backend yet.
TEST(CoordinatorDefaults, CreatedWithTheApplicationsOwnPieces) {
    QObject parent;
    auto* coordinator = new app::BackendCoordinator(&parent);
    EXPECT_EQ(coordinator->status(), KelvorBootstrap::Status::starting());
    EXPECT_NE(coordinator->accessibilityAPI(), nullptr);
    EXPECT_TRUE(coordinator->contextCollectionEnabled());
    EXPECT_FALSE(coordinator->accessibilityTrusted()); // nothing is trusted before the user opts in
    EXPECT_EQ(coordinator->liveNotes().size(), 1U);
}

} // namespace
} // namespace kelvor::testing
