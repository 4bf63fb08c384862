#pragma once

#include "store/KeychainKey.h"
#include "util/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kelvor {

class AccessibilityAPI;
class AccessibilityCaptureSession;
class AudioDevices;
class CallDetector;
class ChatAttachmentIndexer;
class ChatSessionRegistry;
class Clock;
class LLMBackend;
class MeetingRollingSummarizer;
class MeetingTranscriptionRuntime;
class MemoryRepository;
class MemoryService;
class Scheduler;
class SchedulerGate;
class SpeechToTextBackend;
class TimerQueue;
class WallClock;
class WhisperKitBackend;
struct BootstrapBackground;

namespace toolkit {
class ThreadPool;
}

// Builds the whole backend in one blocking call and stops it again. Holds no
// state of its own: everything lives in the returned Handle.
class KelvorBootstrap {
public:
    // The backend's start-up state as the application tracks it.
    struct Status {
        enum class Case { starting, ready, error };
        Case which = Case::starting;
        std::string message; // the failure's description, for error only

        static Status starting() { return {}; }
        static Status ready() { return {Case::ready, {}}; }
        static Status error(std::string message) { return {Case::error, std::move(message)}; }
        friend bool operator==(const Status& a, const Status& b) {
            return a.which == b.which && (a.which != Case::error || a.message == b.message);
        }
    };

    // The services the application talks to. Copies share the services;
    // whoever holds a handle keeps them alive. `background` is what start()
    // began and shutdown() ends (timers, the recovery and catch-up tasks).
    struct Handle {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<MemoryService> memoryService;
        std::shared_ptr<ChatSessionRegistry> chatRegistry;
        std::shared_ptr<ChatAttachmentIndexer> chatAttachmentIndexer;
        std::shared_ptr<SchedulerGate> gate;
        std::shared_ptr<MemoryRepository> repository;
        std::shared_ptr<LLMBackend> backend;
        std::shared_ptr<AccessibilityCaptureSession> screenCapture;
        std::shared_ptr<MeetingTranscriptionRuntime> transcriptionRuntime;
        std::shared_ptr<SpeechToTextBackend> speechBackend;
        std::shared_ptr<MeetingRollingSummarizer> rollingSummarizer;
        std::shared_ptr<CallDetector> callDetector;

        std::shared_ptr<BootstrapBackground> background;
    };

    // The failures of the key and database steps of start().
    class BootstrapError : public Error {
    public:
        enum class Case {
            keychainKeyFetchFailed,
            keychainKeyInitFailed,
            keychainKeyMissing,
            databaseOpenFailed,
            schemaInitFailed
        };

        static BootstrapError keychainKeyFetchFailed(const std::exception& underlying);
        static BootstrapError keychainKeyInitFailed(const std::exception& underlying);
        static BootstrapError keychainKeyMissing(const std::string& dbPath);
        static BootstrapError databaseOpenFailed(const std::exception& underlying);
        static BootstrapError schemaInitFailed(const std::exception& underlying);

        [[nodiscard]] Case which() const noexcept { return case_; }
        // The path of keychainKeyMissing; empty otherwise.
        [[nodiscard]] const std::string& dbPath() const noexcept { return dbPath_; }

    private:
        BootstrapError(Case which, std::string message, std::string dbPath = {});
        Case case_;
        std::string dbPath_;
    };

    // The platform layers and test seams; every absent member is the real one.
    struct Options {
        std::shared_ptr<AccessibilityAPI> accessibility;
        std::shared_ptr<AudioDevices> audio;
        // Whether the user let Kelvor read the screen, asked by the real
        // accessibility layer; absent: not yet.
        std::function<bool()> accessibilityOptIn;
        std::shared_ptr<LLMBackend> languageModelBackend;
        std::shared_ptr<SpeechToTextBackend> speechBackend;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<const WallClock> wallClock;
        std::shared_ptr<toolkit::ThreadPool> threadPool; // absent: the process pool
    };

    // Blocking; call it off the UI thread. Throws BootstrapError for the key
    // and database steps, the model registry's and the speech model id's
    // errors unchanged, and MemoryServiceError when the memory service is
    // closed. Nothing built survives a failure; a key created on the way
    // stays in the secret store.
    static Handle start(const std::optional<std::string>& databasePath, const KeychainKey& keychainKey,
                        bool startCapture, bool startScheduler, Options options = {});

    // Blocking, never throws. Stops the services in a fixed order, then what
    // start() began in the background, and the timers last. The handle's
    // services take no new work afterwards.
    static void shutdown(const Handle& handle);
};

} // namespace kelvor
