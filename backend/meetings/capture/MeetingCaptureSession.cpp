#include "meetings/capture/MeetingCaptureSession.h"

#include "meetings/capture/MeetingCaptureError.h"
#include "meetings/capture/MeetingEchoCanceller.h"
#include "meetings/capture/MeetingMicrophoneCapture.h"
#include "meetings/capture/SystemAudioRecordingPermission.h"
#include "memory/MemoryService.h"
#include "memory/meetings/MeetingCaptureJournal.h"
#include "memory/meetings/WavHeader.h"
#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"

#include <algorithm>
#include <utility>

namespace kelvor {

MeetingCaptureConfig::MeetingCaptureConfig(MeetingCaptureSource source, std::int64_t chunkDurationMS,
                                           std::optional<std::int64_t> totalDurationMS,
                                           std::int64_t startOffsetMS,
                                           std::optional<std::filesystem::path> chunksDirectory)
    : source(source),
      chunkDurationMS(chunkDurationMS),
      totalDurationMS(totalDurationMS),
      startOffsetMS(std::max<std::int64_t>(startOffsetMS, 0)),
      chunksDirectory(std::move(chunksDirectory)) {}

MeetingCaptureSession::MeetingCaptureSession(std::shared_ptr<MemoryService> memoryService,
                                             std::string pipelineID, MeetingCaptureConfig config,
                                             Environment environment)
    : memoryService_(std::move(memoryService)),
      pipelineID_(std::move(pipelineID)),
      config_(std::move(config)),
      environment_(std::move(environment)),
      devices_(environment_.devices ? environment_.devices : platformAudioDevices()),
      recorder_(memoryService_, pipelineID_) {}

MeetingCaptureSession::~MeetingCaptureSession() {
    try {
        const std::lock_guard operation(operationMutex_);
        if (isRunning()) {
            stopLocked();
        }
    } catch (const std::exception&) {
        // A recording torn down with its owner has no one to report to.
    }
    if (privateTimers_) {
        privateTimers_->stop();
    }
}

SystemAudioRecordingPermission& MeetingCaptureSession::permission() const {
    return environment_.permission != nullptr ? *environment_.permission
                                              : SystemAudioRecordingPermission::platform();
}

bool MeetingCaptureSession::isRunning() const {
    const std::lock_guard lock(stateMutex_);
    return running_;
}

bool MeetingCaptureSession::isCapturing() const {
    const std::lock_guard lock(stateMutex_);
    return running_ && lanesRecording_ > 0;
}

std::int64_t MeetingCaptureSession::recordedChunkCount() const {
    return recorder_.recorded();
}

std::vector<std::string> MeetingCaptureSession::recordErrors() const {
    return recorder_.recordErrors();
}

std::optional<std::filesystem::path> MeetingCaptureSession::chunksDirectory() const {
    const std::lock_guard lock(stateMutex_);
    return chunksDirectory_;
}

void MeetingCaptureSession::start() {
    const std::lock_guard operation(operationMutex_);
    startLocked();
}

void MeetingCaptureSession::startLocked() {
    if (isRunning()) {
        throw MeetingCaptureError::alreadyRunning();
    }
    if (config_.chunkDurationMS < 1) {
        throw MeetingCaptureError::invalidChunkDuration(config_.chunkDurationMS);
    }
    if (config_.totalDurationMS && *config_.totalDurationMS <= 0) {
        throw MeetingCaptureError::invalidTotalDuration(*config_.totalDurationMS);
    }
    std::filesystem::path directory;
    if (config_.chunksDirectory) {
        directory = *config_.chunksDirectory;
        if (!AppDirectories::createOwnerOnlyDirectories(directory)) {
            throw std::filesystem::filesystem_error("cannot create the capture folder", directory,
                                                    std::make_error_code(std::errc::io_error));
        }
    } else {
        directory = memoryService_->meetingArtifacts().beginCapture(pipelineID_);
        folderFromArtifacts_ = true;
    }
    const bool wantsMicrophone = config_.source != MeetingCaptureSource::systemAudio;
    const bool wantsSystemAudio = config_.source != MeetingCaptureSource::microphone;
    {
        const std::lock_guard lock(stateMutex_);
        chunksDirectory_ = directory;
        // Counted before they start: a lane may end before the next one starts.
        lanesRecording_ = (wantsMicrophone ? 1 : 0) + (wantsSystemAudio ? 1 : 0);
    }
    echoCanceller_.reset();
    if (config_.source == MeetingCaptureSource::both) {
        echoCanceller_ = MeetingEchoCanceller::create(echoCancellerDelayMS);
        if (!echoCanceller_) {
            Log::category("meetings.capture")->error("meeting echo canceller unavailable");
        }
    }
    openJournal(directory);
    const auto onChunk = [this](const MeetingCaptureChunk& chunk) { recorder_.record(chunk); };
    const std::shared_ptr<MeetingCaptureJournal> journal = journal_;
    const auto onOpen = [journal](const std::string& lane) -> MeetingAudioChunkWriter::OpenHandler {
        if (!journal) {
            return {};
        }
        const std::string stored = MeetingCaptureChunk::normalizedLane(lane);
        return [journal, stored](const std::string& fileName, std::int64_t startMS) {
            journal->chunkOpened(fileName, stored, startMS);
        };
    };
    try {
        if (wantsMicrophone) {
            AudioFormat inputFormat;
            try {
                inputFormat = devices_->microphoneFormat();
            } catch (const AudioDeviceError& error) {
                if (error.which() == AudioDeviceError::Case::accessDenied) {
                    throw MeetingCaptureError::microphonePermissionDenied();
                }
                throw MeetingCaptureError::microphoneFormatUnavailable();
            }
            if (inputFormat.sampleRate <= 0 || inputFormat.channelCount <= 0) {
                throw MeetingCaptureError::microphoneFormatUnavailable();
            }
            // Recorded in a format chunk files are made of (the sound server converts).
            const WavHeader::Format recorded =
                WavHeader::chunkFormatOf(inputFormat.sampleRate, inputFormat.channelCount);
            inputFormat = AudioFormat{recorded.sampleRate, recorded.channelCount};
            const AudioFormat writerFormat =
                echoCanceller_ ? MeetingEchoCanceller::processingFormat : inputFormat;
            auto writer =
                std::make_unique<MeetingAudioChunkWriter>("microphone", directory, config_.chunkDurationMS,
                                                          writerFormat, onChunk, config_.startOffsetMS);
            writer->setOnOpen(onOpen("microphone"));
            auto capture = std::make_unique<MeetingMicrophoneCapture>(
                devices_, std::move(writer), echoCanceller_,
                [this](const std::string& error) { laneFailed(error); });
            microphoneCapture_ = std::move(capture);
            microphoneCapture_->start(inputFormat);
        }
        if (wantsSystemAudio) {
            permission().ensureSystemAudioPermission();
            // The system lane starts where the microphone lane is now, so both share one timeline.
            const std::int64_t offset =
                microphoneCapture_ ? microphoneCapture_->elapsedMS() : config_.startOffsetMS;
            systemAudioCapture_ = std::make_unique<MeetingSystemAudioTapCapture>(
                devices_, "system_audio", directory, config_.chunkDurationMS, offset, echoCanceller_,
                MeetingSystemAudioTapCapture::LaneHandlers{
                    onChunk, onOpen("system_audio"),
                    [this](const std::string& error) { laneFailed(error); }});
            systemAudioCapture_->start();
        }
    } catch (...) {
        stopLanes();
        throw;
    }
    {
        const std::lock_guard lock(stateMutex_);
        running_ = true;
    }
    if (config_.totalDurationMS) {
        std::shared_ptr<TimerQueue> timers = environment_.timers;
        if (!timers) {
            if (!privateTimers_) {
                privateTimers_ = std::make_shared<TimerQueue>();
                privateTimers_->start();
            }
            timers = privateTimers_;
        }
        const std::weak_ptr<MeetingCaptureSession> weak = weak_from_this();
        durationTimer_ = timers->schedule(std::chrono::milliseconds(*config_.totalDurationMS), [weak] {
            if (const auto session = weak.lock()) {
                try {
                    session->stop();
                } catch (const MeetingCaptureError&) {
                    // Stopped by hand meanwhile.
                }
            }
        });
    }
}

void MeetingCaptureSession::stopLanes() {
    // The microphone lane first: stopping it flushes the canceller and closes its open chunk.
    if (microphoneCapture_) {
        microphoneCapture_->stop();
        microphoneCapture_.reset();
    }
    if (systemAudioCapture_) {
        systemAudioCapture_->stop();
        systemAudioCapture_->finishWriter();
        systemAudioCapture_.reset();
    }
    echoCanceller_.reset();
    recorder_.waitForPending();
    if (journal_) {
        journal_->ended();
        journal_.reset();
    }
    releaseFolder();
}

void MeetingCaptureSession::openJournal(const std::filesystem::path& directory) {
    journal_.reset();
    try {
        journal_ = std::make_shared<MeetingCaptureJournal>(directory, pipelineID_);
    } catch (const std::system_error&) {
        // Recording goes on; only a crash would lose more than it does with one.
        Log::category("meetings.capture")->error("meeting capture journal write failed");
        return;
    }
    const std::weak_ptr<MeetingCaptureJournal> journal = journal_;
    recorder_.setOnRegistered([journal](const MeetingCaptureChunk& chunk) {
        if (const auto open = journal.lock()) {
            open->chunkRegistered(std::filesystem::path(chunk.path).filename().string());
        }
    });
}

void MeetingCaptureSession::laneFailed(const std::string& error) {
    recorder_.recordError(error);
    std::function<void(const std::string&)> onLaneFailure;
    {
        const std::lock_guard lock(stateMutex_);
        lanesRecording_ = std::max(lanesRecording_ - 1, 0);
        onLaneFailure = onLaneFailure_;
    }
    if (onLaneFailure) {
        onLaneFailure(error);
    }
}

void MeetingCaptureSession::setOnLaneFailure(std::function<void(const std::string& error)> onLaneFailure) {
    const std::lock_guard lock(stateMutex_);
    onLaneFailure_ = std::move(onLaneFailure);
}

void MeetingCaptureSession::releaseFolder() {
    if (folderFromArtifacts_) {
        if (const auto folder = chunksDirectory()) {
            memoryService_->meetingArtifacts().endCapture(*folder);
        }
        folderFromArtifacts_ = false;
    }
}

void MeetingCaptureSession::stop() {
    const std::lock_guard operation(operationMutex_);
    stopLocked();
}

void MeetingCaptureSession::stopLocked() {
    if (!isRunning()) {
        throw MeetingCaptureError::notRunning();
    }
    if (durationTimer_) {
        (environment_.timers ? environment_.timers : privateTimers_)->cancel(*durationTimer_);
        durationTimer_.reset();
    }
    stopLanes();
    const std::lock_guard lock(stateMutex_);
    running_ = false;
    lanesRecording_ = 0;
}

} // namespace kelvor
