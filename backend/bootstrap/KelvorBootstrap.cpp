#include "bootstrap/KelvorBootstrap.h"

#include "agent/AgentRunner.h"
#include "agent/ChatService.h"
#include "agent/ChatSessionRegistry.h"
#include "agent/ChatTurnGate.h"
#include "agent/IndexerTurnAttachments.h"
#include "attachments/ChatAttachmentIndexer.h"
#include "attachments/ChatAttachmentStore.h"
#include "bootstrap/BootstrapBackground.h"
#include "bootstrap/LocalArtifactPurge.h"
#include "capture/recorder/AccessibilityCaptureError.h"
#include "capture/recorder/AccessibilityCaptureSession.h"
#include "capture/recorder/MemoryEventQueue.h"
#include "inference/ImageDescribing.h"
#include "inference/InferenceLock.h"
#include "meetings/calls/CallDetector.h"
#include "meetings/diarization/DiarizationTracks.h"
#include "meetings/diarization/MeetingDiarizer.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "meetings/transcription/MeetingTranscriptionRuntime.h"
#include "memory/MeetingActivityProbe.h"
#include "memory/MemoryService.h"
#include "memory/SchedulerGate.h"
#include "memory/batch/BatchProcessor.h"
#include "memory/meetings/MeetingArtifacts.h"
#include "memory/pipeline/EventPipeline.h"
#include "memory/scheduler/Catchup.h"
#include "memory/scheduler/Scheduler.h"
#include "models/EngineMemory.h"
#include "models/MLXBackend.h"
#include "models/ModelDownloader.h"
#include "models/speech/WhisperKitBackend.h"
#include "platform/accessibility/linux/AtspiAccessibility.h"
#include "platform/activities/TimerBackgroundActivities.h"
#include "platform/audio/linux/PulseAudioDevices.h"
#include "platform/ocr/OCR.h"
#include "platform/paths/AppDataEntries.h"
#include "platform/system/GLibTypes.h"
#include "platform/system/PhysicalMemory.h"
#include "repository/MemoryRepository.h"
#include "runtime/Log.h"
#include "runtime/TaskContext.h"
#include "runtime/TimerQueue.h"
#include "store/Connection.h"
#include "toolkit/ThreadPool.h"

#include <sys/stat.h>

namespace kelvor {

namespace {

auto bootstrapLog() {
    return Log::category("bootstrap");
}

constexpr std::int64_t engineCacheLimitBytes = 536870912; // 512 MiB
constexpr double schedulerJobTimeoutSeconds = 1800.0;
constexpr std::chrono::seconds callPollInterval{4};

// The key of the database at `path`: the stored one; on a first launch (no
// item, no file) a fresh one. A file without its key is never re-keyed.
std::string loadDatabaseKey(const std::string& path, const KeychainKey& keychainKey) {
    try {
        return keychainKey.read();
    } catch (const KeychainKeyError& error) {
        if (error.which() != KeychainKeyError::Case::notFound) {
            bootstrapLog()->error("keychain key fetch failed");
            throw KelvorBootstrap::BootstrapError::keychainKeyFetchFailed(error);
        }
    } catch (const std::exception& error) {
        bootstrapLog()->error("keychain key fetch failed");
        throw KelvorBootstrap::BootstrapError::keychainKeyFetchFailed(error);
    }
    if (path != Connection::inMemoryPath) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            bootstrapLog()->error("keychain key missing; refusing to re-key");
            throw KelvorBootstrap::BootstrapError::keychainKeyMissing(path);
        }
    }
    try {
        return keychainKey.initialize(false);
    } catch (const std::exception& error) {
        bootstrapLog()->error("keychain key init failed");
        throw KelvorBootstrap::BootstrapError::keychainKeyInitFailed(error);
    }
}

std::shared_ptr<Database> openDatabase(const std::string& path, const KeychainKey& keychainKey) {
    std::shared_ptr<Database> database;
    try {
        database = Connection::openAtStartup(path, keychainKey, loadDatabaseKey);
    } catch (const KelvorBootstrap::BootstrapError&) {
        throw;
    } catch (const std::exception& error) {
        bootstrapLog()->error("database open failed");
        throw KelvorBootstrap::BootstrapError::databaseOpenFailed(error);
    }
    try {
        Connection::migrate(*database);
    } catch (const std::exception& error) {
        bootstrapLog()->error("schema init failed");
        throw KelvorBootstrap::BootstrapError::schemaInitFailed(error);
    }
    return database;
}

// The engine may use 80 % of the machine's memory and keep 512 MiB of freed buffers.
void setEngineLimits() {
    setGPUMemoryLimit(static_cast<std::int64_t>(0.8 * static_cast<double>(physicalMemoryBytes())));
    setGPUCacheLimit(engineCacheLimitBytes);
}

std::shared_ptr<LLMBackend> makeLanguageModelBackend(const KelvorBootstrap::Options& options,
                                                     const BootstrapBackground& background) {
    if (options.languageModelBackend) {
        return options.languageModelBackend;
    }
    MLXBackendOptions mlx;
    mlx.threadPool = background.threadPool;
    mlx.timers = background.timers;
    return std::make_shared<MLXBackend>(std::move(mlx));
}

std::shared_ptr<SpeechToTextBackend> makeSpeechBackend(const KelvorBootstrap::Options& options,
                                                       const std::shared_ptr<InferenceLock>& speechLock,
                                                       const BootstrapBackground& background) {
    if (options.speechBackend) {
        return options.speechBackend;
    }
    WhisperKitBackend::Options speech;
    speech.inferenceLock = speechLock;
    speech.download = true;
    speech.idleEvictionSeconds = 90.0;
    speech.timers = background.timers;
    speech.pool = background.threadPool;
    return WhisperKitBackend::create(std::move(speech));
}

std::shared_ptr<AccessibilityAPI> makeAccessibility(const KelvorBootstrap::Options& options) {
    if (options.accessibility) {
        return options.accessibility;
    }
    AtspiAccessibility::Options atspi;
    if (options.accessibilityOptIn) {
        atspi.userHasOptedIn = options.accessibilityOptIn;
    }
    return std::make_shared<AtspiAccessibility>(std::move(atspi));
}

void recoverMeetings(const std::shared_ptr<MemoryService>& memoryService, const std::stop_token& stop) {
    try {
        (void)memoryService->recoverInterruptedMeetings(stop);
    } catch (const std::exception&) {
        bootstrapLog()->error("interrupted meeting recovery failed");
    }
    if (stop.stop_requested()) {
        return; // quitting: the next start sweeps
    }
    try {
        memoryService->purgeOrphanedMeetingArtifacts();
    } catch (const std::exception&) {
        bootstrapLog()->error("orphaned meeting audio sweep failed");
    }
}

void startCaptureSession(AccessibilityCaptureSession& session) {
    try {
        session.start();
    } catch (const AccessibilityCaptureError& error) {
        if (error.which() != AccessibilityCaptureError::Case::permissionNotGranted) {
            bootstrapLog()->error("accessibility capture start failed");
        }
    } catch (const std::exception&) {
        bootstrapLog()->error("accessibility capture start failed");
    }
}

} // namespace

// ---- Errors ----

KelvorBootstrap::BootstrapError::BootstrapError(Case which, std::string message, std::string dbPath)
    : Error(std::move(message)), case_(which), dbPath_(std::move(dbPath)) {}

KelvorBootstrap::BootstrapError
KelvorBootstrap::BootstrapError::keychainKeyFetchFailed(const std::exception& e) {
    return {Case::keychainKeyFetchFailed, std::string("keychain key fetch failed: ") + e.what()};
}

KelvorBootstrap::BootstrapError
KelvorBootstrap::BootstrapError::keychainKeyInitFailed(const std::exception& e) {
    return {Case::keychainKeyInitFailed, std::string("keychain key init failed: ") + e.what()};
}

KelvorBootstrap::BootstrapError
KelvorBootstrap::BootstrapError::keychainKeyMissing(const std::string& dbPath) {
    return {Case::keychainKeyMissing,
            "keychain key missing but DB file exists at " + dbPath + "; refusing to overwrite with a new key",
            dbPath};
}

KelvorBootstrap::BootstrapError KelvorBootstrap::BootstrapError::databaseOpenFailed(const std::exception& e) {
    return {Case::databaseOpenFailed, std::string("database open failed: ") + e.what()};
}

KelvorBootstrap::BootstrapError KelvorBootstrap::BootstrapError::schemaInitFailed(const std::exception& e) {
    return {Case::schemaInitFailed, std::string("schema init failed: ") + e.what()};
}

// ---- Start ----

KelvorBootstrap::Handle KelvorBootstrap::start(const std::optional<std::string>& databasePath,
                                               const KeychainKey& keychainKey, bool startCapture,
                                               bool startScheduler, Options options) {
    // Before the keyring read and the threads below that reach the bus.
    registerGLibTypes();
    const std::shared_ptr<Clock> clock = options.clock ? options.clock : Clock::steady();
    const std::shared_ptr<const WallClock> wallClock =
        options.wallClock ? options.wallClock : systemWallClock();

    auto background = std::make_shared<BootstrapBackground>();
    background->threadPool = options.threadPool ? options.threadPool : toolkit::ThreadPool::processPool();
    background->timers = std::make_shared<TimerQueue>(clock);
    background->timers->start();

    const std::string path = Connection::resolvePath(databasePath);
    const std::shared_ptr<Database> database = openDatabase(path, keychainKey);

    const std::shared_ptr<LLMBackend> backend = makeLanguageModelBackend(options, *background);
    setEngineLimits();

    // The vector copy's load reads chunks side by side through read-only connections.
    MemoryRepository::ReaderOpener openReader;
    if (path != Connection::inMemoryPath) {
        openReader = [path, key = keychainKey] { return Connection::openReader(path, std::nullopt, key); };
    }
    auto repository = std::make_shared<MemoryRepository>(database, backend, wallClock, background->threadPool,
                                                         std::move(openReader));
    auto probe = std::make_shared<MeetingActivityProbe>(repository, wallClock);
    auto gate = std::make_shared<SchedulerGate>([probe] { return (*probe)(); });
    auto eventPipeline = std::make_shared<EventPipeline>(repository, backend, gate);
    auto batchProcessor = std::make_shared<BatchProcessor>(repository, backend, gate, wallClock);

    auto speechLock = std::make_shared<InferenceLock>();
    auto diarizer = std::make_shared<MeetingDiarizer>(speechLock, true);
    auto artifacts = std::make_shared<MeetingArtifacts>(MeetingArtifacts::defaultLocations());
    auto tracks = std::make_shared<const DiarizationTracks>(artifacts->locations().diarizationDirectory);

    MeetingRollingSummarizer::Configuration summary;
    summary.repository = repository;
    summary.backend = backend;
    summary.diarizer = diarizer;
    summary.tracks = tracks;
    summary.foldThresholdMS = 180000;
    summary.modelKeepAliveSeconds = 210.0;
    auto rollingSummarizer = std::make_shared<MeetingRollingSummarizer>(std::move(summary));

    auto activities = std::make_shared<TimerBackgroundActivities>(
        background->timers, wallClock,
        LocalArtifactPurge::directory(LocalArtifactPurge::appDataDirectory(),
                                      {AppDataEntries::backgroundActivities}));
    auto scheduler = std::make_shared<Scheduler>(gate, eventPipeline, batchProcessor, repository, activities,
                                                 schedulerJobTimeoutSeconds, clock);

    const std::shared_ptr<SpeechToTextBackend> speechBackend =
        makeSpeechBackend(options, speechLock, *background);

    // Each finalisation runs as a task the summariser owns: the caller never waits for it.
    const auto finalizeMeeting = [rollingSummarizer](const MeetingPipeline& pipeline) {
        rollingSummarizer->startFinalize(pipeline.id);
    };
    MeetingTranscriptionRuntime::Configuration transcription;
    transcription.repository = repository;
    transcription.speechBackend = speechBackend;
    transcription.tracks = tracks;
    transcription.onPipelineReady = finalizeMeeting;
    transcription.onDrained = [rollingSummarizer] { rollingSummarizer->wake(); };
    transcription.burstLimit = 50;
    transcription.clock = wallClock;
    auto transcriptionRuntime = std::make_shared<MeetingTranscriptionRuntime>(std::move(transcription));

    MemoryService::Hooks hooks;
    hooks.runPipelineBurstHook = [](std::int64_t batchSize) {
        return MemoryService::defaultPipelineBurst(batchSize);
    };
    hooks.meetingTranscriptionNotifier = [transcriptionRuntime] { transcriptionRuntime->wake(); };
    auto memoryService =
        std::make_shared<MemoryService>(repository, backend, std::move(hooks), wallClock, artifacts);
    memoryService->setOnMeetingReady(finalizeMeeting);

    auto chatAttachmentIndexer = std::make_shared<ChatAttachmentIndexer>(
        repository, std::dynamic_pointer_cast<ImageDescribing>(backend), makeTesseractOCR(), clock);
    auto agent = std::make_shared<AgentRunner>(6);
    auto turnGate = std::make_shared<ChatTurnGate>();

    ChatServiceParts parts;
    parts.memory = memoryService;
    parts.repository = repository;
    parts.backend = backend;
    parts.gate = gate;
    parts.turnGate = turnGate;
    parts.agent = agent;
    parts.dateProvider = wallClock;
    parts.calendar = localCalendar();
    parts.useHeavyByDefault = true;
    parts.policy = ChatTranscriptPolicy{64000, 32000, 3.5};
    parts.attachmentIndexer = std::make_shared<IndexerTurnAttachments>(chatAttachmentIndexer);
    parts.timers = background->timers;
    auto chatRegistry =
        ChatSessionRegistry::make(std::move(parts), ChatAttachmentStore::attachmentsDirectory());

    // Nothing below can fail the start: background work begins only for a start that returns.
    if (startScheduler) {
        scheduler->start();
    }
    repository->loadEventVectorsInBackground();
    chatAttachmentIndexer->resumeInterruptedAttachments();
    background->keep(spawn([] { ModelDownloader::removeEarlierDownloadLeftovers(); }));
    background->keep(spawn([memoryService](const std::stop_token& stop) {
        withInferencePriority(InferencePriority::background, [&] { recoverMeetings(memoryService, stop); });
    }));
    const std::stop_token cancel = background->cancel.get_token();
    auto catchup = std::make_shared<Catchup>(
        scheduler, repository,
        [rollingSummarizer, cancel](const std::string& pipelineID) {
            return rollingSummarizer->finalize(pipelineID, cancel);
        },
        wallClock);
    background->keep(spawn(
        [catchup] { withInferencePriority(InferencePriority::background, [&] { (void)catchup->run(); }); }));

    const std::filesystem::path dataDirectory = LocalArtifactPurge::appDataDirectory();
    auto screenCapture = std::make_shared<AccessibilityCaptureSession>(
        std::make_shared<MemoryServiceEventQueue>(memoryService),
        LocalArtifactPurge::directory(dataDirectory,
                                      {AppDataEntries::captureFolder, AppDataEntries::captureConfig}),
        LocalArtifactPurge::directory(dataDirectory,
                                      {AppDataEntries::captureFolder, AppDataEntries::captureExclusions}),
        AccessibilityCaptureSession::Dependencies{makeAccessibility(options), background->timers, wallClock});
    if (startCapture) {
        startCaptureSession(*screenCapture);
    }
    auto callDetector = std::make_shared<CallDetector>(
        options.audio ? options.audio : std::make_shared<PulseAudioDevices>(), background->timers,
        std::chrono::duration_cast<Clock::Duration>(callPollInterval));

    return Handle{scheduler,         memoryService, chatRegistry,  chatAttachmentIndexer, gate,
                  repository,        backend,       screenCapture, transcriptionRuntime,  speechBackend,
                  rollingSummarizer, callDetector,  background};
}

// ---- Shutdown ----

void KelvorBootstrap::shutdown(const Handle& handle) {
    const auto step = [](const char* failure, auto&& body) {
        try {
            body();
        } catch (const std::exception&) {
            bootstrapLog()->error("{}", failure);
        }
    };
    if (handle.callDetector) {
        step("call detector stop failed", [&] { handle.callDetector->stop(); });
    }
    if (handle.screenCapture) {
        step("accessibility capture stop failed", [&] { handle.screenCapture->stop(); });
    }
    if (handle.transcriptionRuntime) {
        step("transcription stop failed", [&] { handle.transcriptionRuntime->stop(); });
    }
    if (handle.speechBackend) {
        step("speech unload failed", [&] { (void)handle.speechBackend->unloadModel(); });
    }
    if (handle.rollingSummarizer) {
        step("rolling summary stop failed", [&] { handle.rollingSummarizer->stop(); });
    }
    if (handle.chatRegistry) {
        step("chat release failed", [&] { handle.chatRegistry->releaseAll(); });
    }
    if (handle.scheduler) {
        step("scheduler stop failed", [&] { handle.scheduler->shutdown(); });
    }
    if (handle.repository) {
        handle.repository->stopEventVectorLoad();
    }
    if (handle.background) {
        handle.background->end();
    }
}

} // namespace kelvor
