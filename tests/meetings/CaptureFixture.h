#pragma once

#include "meetings/capture/MeetingCaptureError.h"
#include "meetings/capture/MeetingCaptureSession.h"
#include "memory/MemoryService.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "repository/RepositoryFixture.h"
#include "support/TempDirectory.h"

#include <functional>
#include <gtest/gtest.h>

namespace kelvor::testing {

// A memory service over a temporary store with one meeting recording, its
// capture folders in a private root, and a fake sound system.
class CaptureFixture : public RepositoryFixture {
protected:
    CaptureFixture() {
        artifacts = std::make_shared<MeetingArtifacts>(
            MeetingArtifacts::Locations{files.path() / "capture", files.path() / "tracks"});
        service =
            std::make_shared<MemoryService>(repository, backend, MemoryService::Hooks{}, clock, artifacts);
        pipelineID = service->startMeeting("Standup", std::nullopt).id;
    }

    std::shared_ptr<MeetingCaptureSession> session(MeetingCaptureConfig config,
                                                   std::shared_ptr<TimerQueue> timers = nullptr) {
        return std::make_shared<MeetingCaptureSession>(
            service, pipelineID, std::move(config),
            MeetingCaptureSession::Environment{devices, timers, nullptr});
    }

    // The registered chunks, "me" before "them", each in timeline order.
    std::vector<MeetingAudioChunk> chunks() {
        std::vector<MeetingAudioChunk> out;
        for (const Row& row :
             db->query("SELECT * FROM meeting_audio_chunks WHERE pipeline_id = ? ORDER BY lane, start_ms",
                       {SQLValue(pipelineID)})) {
            out.push_back(MeetingAudioChunk::fromRow(row));
        }
        return out;
    }

    static MeetingCaptureError captureErrorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const MeetingCaptureError& error) {
            return error;
        }
        ADD_FAILURE() << "no MeetingCaptureError";
        return MeetingCaptureError::notRunning();
    }

    TempDirectory files;
    std::shared_ptr<MeetingArtifacts> artifacts;
    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    std::shared_ptr<MemoryService> service;
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::string pipelineID;
};

} // namespace kelvor::testing
