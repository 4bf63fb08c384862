#pragma once

#include "meetings/diarization/DiarizationTracks.h"
#include "models/speech/SpeechToTextBackend.h"
#include "repository/RepositoryFixture.h"
#include "runtime/CancelledError.h"
#include "support/TempDirectory.h"
#include "toolkit/audio/AudioFile.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor::testing {

// A speech backend whose answers the test writes: by default one segment per
// chunk covering it, with the file's name as text. It can fail its warm-ups,
// and can hold every transcription until released (or its stop token fires).
class ScriptedSpeechBackend final : public SpeechToTextBackend {
public:
    using Script = std::function<SpeechTranscriptionResult(const std::string& path, const std::string& lane,
                                                           std::int64_t startMS)>;

    void setScript(Script script) {
        const std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    void failWarmUps(int count) {
        const std::lock_guard lock(mutex_);
        warmUpFailures_ = count;
    }
    void hold() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    void awaitHeld(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ >= count; });
    }
    int transcriptions() const {
        const std::lock_guard lock(mutex_);
        return transcriptions_;
    }
    int warmUps() const {
        const std::lock_guard lock(mutex_);
        return warmUps_;
    }

    [[nodiscard]] std::string modelID() const override { return "scripted-speech"; }
    void warmUp() override {
        const std::lock_guard lock(mutex_);
        ++warmUps_;
        if (warmUpFailures_ > 0) {
            --warmUpFailures_;
            throw std::runtime_error("speech model missing");
        }
    }
    SpeechTranscriptionResult transcribe(const std::string& path, const std::string& lane,
                                         std::int64_t startMS, std::stop_token stop) override {
        Script script;
        {
            std::unique_lock lock(mutex_);
            ++transcriptions_;
            if (holding_) {
                ++held_;
                changed_.notify_all();
                std::condition_variable_any& changed = changed_;
                changed.wait(lock, stop, [&] { return !holding_; });
                if (holding_) {
                    throw CancelledError();
                }
            }
            script = script_;
        }
        if (script) {
            return script(path, lane, startMS);
        }
        const std::string name = std::filesystem::path(path).filename().string();
        return {modelID(), {{lane, startMS, startMS + 1000, name, modelID(), std::nullopt}}, name};
    }
    bool unloadModel() override { return false; }
    void close() override {}

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Script script_;
    int warmUpFailures_ = 0;
    int warmUps_ = 0;
    int transcriptions_ = 0;
    int held_ = 0;
    bool holding_ = false;
};

// A repository on a temporary store, a folder for chunk files and one for tracks.
class MeetingProcessingFixture : public RepositoryFixture {
protected:
    std::string pipelineIn(const std::string& status, const nlohmann::json& metadata = nullptr) {
        return repo
            ->createMeetingPipeline(std::nullopt, "2024-05-06T09:00:00Z", status, std::nullopt, std::nullopt,
                                    metadata)
            .id;
    }

    // A WAV chunk of `samples` (16 kHz) registered as pending.
    MeetingAudioChunk chunkOf(const std::string& pipelineID, const std::string& lane, std::int64_t startMS,
                              std::int64_t endMS,
                              const std::vector<float>& samples = std::vector<float>(1600, 0.1F)) {
        const auto path = files.path() / (pipelineID + "-" + lane + "-" + std::to_string(startMS) + ".wav");
        toolkit::writeMonoWav(path, samples, 16000);
        return repo->addAudioChunk(pipelineID, lane, startMS, endMS, path.string(), "pending");
    }

    std::vector<MeetingTranscriptSegment> segments(const std::string& pipelineID) {
        return repo->transcriptSegments(pipelineID);
    }

    TempDirectory files;
    TempDirectory trackFolder;
    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    std::shared_ptr<DiarizationTracks> tracks =
        std::make_shared<DiarizationTracks>(trackFolder.path() / "tracks");
};

} // namespace kelvor::testing
