#pragma once

#include "meetings/calls/CallDetector.h"

#include <functional>

namespace kelvor::app {

class BackendCoordinator;

// The record-this-call prompt as the coordinator drives it; the meetings
// screens implement it with their floating panel. Main thread only.
class CallPromptPanel {
public:
    virtual ~CallPromptPanel() = default;
    // Shows (or replaces) the prompt for `call`; the prompt calls `dismiss`
    // itself when its countdown runs out.
    virtual void show(const DetectedCall& call, std::function<void()> record,
                      std::function<void()> dismiss) = 0;
    // Fades the prompt out; nothing when it is not on screen.
    virtual void fadeOut() = 0;
};

// The floating live-notes widget as the coordinator drives it. Main thread only.
class LiveNotesPanel {
public:
    virtual ~LiveNotesPanel() = default;
    // Creates the panel on first use, bound to `coordinator`, and brings it up
    // without activating the application. Called again for the same meeting
    // it keeps what the panel shows as it is (the coordinator calls it on
    // every change of the application's activity).
    virtual void show(BackendCoordinator& coordinator) = 0;
    // Whether a panel exists and is on screen.
    [[nodiscard]] virtual bool isPanelVisible() const = 0;
    // Sets the widget collapsed and applies that size without animation.
    virtual void collapse() = 0;
    // Takes the panel off screen.
    virtual void orderOut() = 0;
};

// Stand-ins until the meetings screens provide the panels: they remember what
// they were asked, nothing appears.
class StandInCallPromptPanel final : public CallPromptPanel {
public:
    void show(const DetectedCall&, std::function<void()>, std::function<void()>) override {}
    void fadeOut() override {}
};

class StandInLiveNotesPanel final : public LiveNotesPanel {
public:
    void show(BackendCoordinator&) override { visible_ = true; }
    [[nodiscard]] bool isPanelVisible() const override { return visible_; }
    void collapse() override {}
    void orderOut() override { visible_ = false; }

private:
    bool visible_ = false;
};

} // namespace kelvor::app
