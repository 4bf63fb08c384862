#pragma once

#include "memory/meetings/MeetingFinalizeResult.h"
#include "runtime/Task.h"
#include "runtime/TaskContext.h"
#include "runtime/WakeLoop.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace kelvor {

class DiarizationTracks;
class LLMBackend;
class MeetingDiarizer;
class MeetingFoldLocks;
class MemoryRepository;

// Keeps a live summary of every meeting still recording or transcribing, and
// finalises finished meetings into meeting notes.
//
// Rolling half: a WakeLoop; each wake runs one pass over up to 50 "recording"
// then 50 "transcribing" pipelines, folding a pipeline's pending transcript
// into its rolling summary once it spans foldThresholdMS of meeting time. The
// text is streamed to the stream handler while the model writes. Folds of one
// pipeline (and its final summary) are serialised, so a later fold starts from
// the summary the earlier one stored.
//
// Finalising half: finalize() writes the final summary, numbers the other
// side's speakers from the diarisation track, extracts the structured note,
// stores and indexes it, and reports a MeetingFinalizeResult to the finalize
// handler; it never throws. startFinalize() runs it as a task the summariser
// owns.
//
// Every model call runs at background inference priority with the model
// keep-alive bound to modelKeepAliveSeconds. stop() is final: the fold under
// way finishes and no further pipeline is folded; finalisation tasks are
// cancelled (a cancelled one leaves its pipeline "summarizing") and joined.
// Thread-safe; the handlers are called on the working thread, never under the
// summariser's lock.
class MeetingRollingSummarizer {
public:
    using StreamHandler =
        std::function<void(const std::string& pipelineID, const std::string& text, bool done)>;
    using FinalizeHandler =
        std::function<void(const MeetingFinalizeResult& result, const std::optional<std::string>& sessionID)>;

    static constexpr const char* noDurableContent = "No durable content was captured for this meeting.";
    static constexpr std::int64_t activePipelineLimit = 50;
    static constexpr std::size_t lastErrorCharacters = 2000;

    struct Configuration {
        std::shared_ptr<MemoryRepository> repository;
        std::shared_ptr<LLMBackend> backend;
        std::shared_ptr<MeetingDiarizer> diarizer;       // absent: no speakers
        std::shared_ptr<const DiarizationTracks> tracks; // absent: no speakers
        std::int64_t foldThresholdMS = 180000;
        double modelKeepAliveSeconds = 210.0;
    };

    explicit MeetingRollingSummarizer(Configuration configuration);
    ~MeetingRollingSummarizer();
    MeetingRollingSummarizer(const MeetingRollingSummarizer&) = delete;
    MeetingRollingSummarizer& operator=(const MeetingRollingSummarizer&) = delete;

    [[nodiscard]] bool isRunning() const;
    // Rolling passes run to their end so far (inspection).
    [[nodiscard]] std::uint64_t completedPasses() const { return loop_.completedBursts(); }
    void setStreamHandler(StreamHandler handler);
    void setFinalizeHandler(FinalizeHandler handler);
    // Asks for a pass; ignored after stop().
    void wake();
    void stop();
    bool waitUntilIdle(std::chrono::duration<double> timeout);

    // True when a fold was stored; false when there was nothing (or too little)
    // to fold. Errors of the repository and the model propagate.
    bool foldPipeline(const std::string& pipelineID, bool force);
    // One pass; ends early once `stop` fires (between folds).
    void foldActivePipelines(std::stop_token stop = {});

    MeetingFinalizeResult finalize(const std::string& pipelineID, std::stop_token stop = {});
    // finalize() on a task of its own; ignored after stop().
    void startFinalize(const std::string& pipelineID);
    // Blocks until every finalisation task started so far has ended.
    void awaitFinalizations();

    void streamFinalSummary(const std::string& pipelineID, std::stop_token stop = {});
    void assignSpeakers(const std::string& pipelineID, std::stop_token stop = {});
    std::string writeMeetingNote(const std::string& pipelineID, std::stop_token stop = {});

private:
    void pass(const std::stop_token& stop);
    [[nodiscard]] bool isStopping() const;
    [[nodiscard]] StreamHandler streamHandler() const;
    [[nodiscard]] FinalizeHandler finalizeHandler() const;
    // The model-call environment: background priority, the keep-alive bound.
    template <class F> auto inModelEnvironment(F&& body) const {
        return withInferencePriority(InferencePriority::background, [&] {
            return withModelKeepAlive(configuration_.modelKeepAliveSeconds, std::forward<F>(body));
        });
    }
    std::string profileText() const;
    MeetingFinalizeResult report(MeetingFinalizeResult result,
                                 const std::optional<std::string>& sessionID) const;
    void releaseModels() const;
    void markFailed(const std::string& pipelineID, const std::string& description) const;
    void reapFinishedLocked();

    const Configuration configuration_;
    const std::unique_ptr<MeetingFoldLocks> foldLocks_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    StreamHandler streamHandler_;     // guarded by mutex_
    FinalizeHandler finalizeHandler_; // guarded by mutex_
    bool stopping_ = false;           // guarded by mutex_
    struct Finalization {
        Task task;
        std::shared_ptr<bool> done; // written under mutex_
    };
    std::list<Finalization> finalizations_; // guarded by mutex_
    WakeLoop loop_;
};

} // namespace kelvor
