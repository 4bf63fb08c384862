#pragma once

#include "runtime/Clock.h"

#include <concepts>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace kelvor {

// Performance signposts: named events and timed intervals written as debug
// entries of a "perf.*" log category ("perf.inference", "perf.ax", "perf.ui").
// Names describe the work, never its contents.
class Signposter {
public:
    explicit Signposter(std::string_view category, std::shared_ptr<Clock> clock = Clock::steady());

    // An open interval; ends when end() is called or when it is destroyed.
    class Interval {
    public:
        Interval(Interval&& other) noexcept;
        Interval& operator=(Interval&&) = delete;
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;
        ~Interval() { end(); }

        void end() noexcept { end({}); }
        // Ends with a message ("generated=12").
        void end(std::string_view message) noexcept;
        // Builds the message only while signposts are recorded.
        template <std::invocable MakeMessage> void end(MakeMessage&& makeMessage) noexcept {
            if (open_ && recording()) {
                try {
                    end(std::string_view(std::forward<MakeMessage>(makeMessage)()));
                    return;
                } catch (...) {
                }
            }
            end();
        }

    private:
        friend class Signposter;
        [[nodiscard]] bool recording() const noexcept;
        Interval(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<Clock> clock, std::string name,
                 std::uint64_t id);

        std::shared_ptr<spdlog::logger> logger_;
        std::shared_ptr<Clock> clock_;
        std::string name_;
        std::uint64_t id_;
        Clock::TimePoint start_;
        bool open_;
    };

    [[nodiscard]] Interval beginInterval(std::string name) const {
        return beginInterval(std::move(name), {});
    }
    // Begins with a message ("prefill=512").
    [[nodiscard]] Interval beginInterval(std::string name, std::string_view message) const;
    // Builds the message only while signposts are recorded.
    template <std::invocable MakeMessage>
    [[nodiscard]] Interval beginInterval(std::string name, MakeMessage&& makeMessage) const {
        if (!isRecording()) {
            return beginInterval(std::move(name));
        }
        return beginInterval(std::move(name), std::string_view(std::forward<MakeMessage>(makeMessage)()));
    }
    void emitEvent(std::string_view name) const;
    void emitEvent(std::string_view name, std::string_view message) const;
    template <std::invocable MakeMessage>
    void emitEvent(std::string_view name, MakeMessage&& makeMessage) const {
        if (isRecording()) {
            emitEvent(name, std::string_view(std::forward<MakeMessage>(makeMessage)()));
        }
    }

    // Whether anything reads the signposts (the category logs at debug level).
    [[nodiscard]] bool isRecording() const;

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Clock> clock_;
};

} // namespace kelvor
