#pragma once

#include "meetings/pane/MeetingPaneBackend.h"
#include "meetings/pane/MeetingPaneModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

namespace kelvor::testing {

// A coordinator for the meetings pane whose every operation completes only
// when the test says so (in any order), and whose listings answer from the
// records it holds at that moment. Every call is logged.
class FakePaneBackend final : public app::MeetingPaneBackend {
public:
    struct Pending {
        std::string label;
        std::function<void()> run;
    };

    bool ready = true;
    bool memoryService = true;
    std::optional<std::string> sessionID;
    app::MeetingRecordingState recording = app::MeetingRecordingState::idle;
    bool finalizing = false;
    std::optional<std::string> finalized;
    std::vector<MeetingNote> notes;
    std::vector<MeetingPipeline> pipelines;
    std::map<std::string, std::vector<app::MeetingTranscriptEntry>> transcripts;

    std::vector<std::string> calls;
    std::vector<bool> liveWorkspaceVisibility;
    std::deque<Pending> pending;

    // ---- Driving ----
    void setSession(std::optional<std::string> id) {
        sessionID = std::move(id);
        emit meetingSessionIDChanged();
    }
    void setRecording(app::MeetingRecordingState state) {
        recording = state;
        emit meetingRecordingChanged();
    }
    void setFinalized(std::optional<std::string> id) {
        finalized = std::move(id);
        emit finalizedLiveSessionIDChanged();
    }
    void setReady(bool isReady) {
        ready = isReady;
        emit statusChanged();
    }

    // Completes the first pending operation whose label starts with `prefix`.
    void complete(const std::string& prefix) {
        QCoreApplication::processEvents();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->label.rfind(prefix, 0) == 0) {
                const std::function<void()> run = std::move(it->run);
                pending.erase(it);
                run();
                QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "nothing pending starts with " << prefix;
    }
    // Completes everything, in order, including what completions start.
    void settle() {
        QCoreApplication::processEvents();
        for (int guard = 0; guard < 1000; ++guard) {
            if (pending.empty()) {
                QCoreApplication::processEvents();
                if (pending.empty()) {
                    return;
                }
            }
            Pending next = std::move(pending.front());
            pending.pop_front();
            next.run();
            QCoreApplication::processEvents();
        }
        ADD_FAILURE() << "the pane never settled";
    }
    [[nodiscard]] std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const Pending& p : pending) {
            out.push_back(p.label);
        }
        return out;
    }
    [[nodiscard]] std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const std::string& call : calls) {
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // ---- MeetingListSource ----
    std::optional<app::MeetingLiveSnapshot> liveSnapshot() const override {
        app::MeetingLiveSnapshot snapshot;
        snapshot.meetingSessionID = sessionID;
        snapshot.meetingRecording = recording;
        return snapshot;
    }
    void listMeetingNotes(std::int64_t, app::Reply<std::vector<MeetingNote>> reply) override {
        later("notes", [this, reply] {
            if (!ready) {
                reply(app::Outcome<std::vector<MeetingNote>>::failure(
                    std::make_exception_ptr(std::runtime_error("not ready"))));
                return;
            }
            reply(app::Outcome<std::vector<MeetingNote>>::success(notes));
        });
    }
    void listMeetingPipelines(std::int64_t, app::Reply<std::vector<MeetingPipeline>> reply) override {
        later("pipelines",
              [this, reply] { reply(app::Outcome<std::vector<MeetingPipeline>>::success(pipelines)); });
    }

    // ---- MeetingPaneBackend ----
    bool isReady() const override { return ready; }
    std::optional<std::string> meetingSessionID() const override { return sessionID; }
    app::MeetingRecordingState meetingRecording() const override { return recording; }
    bool meetingFinalizing() const override { return finalizing; }
    std::optional<std::string> finalizedLiveSessionID() const override { return finalized; }
    bool hasMemoryService() const override { return memoryService; }
    void clearFinalizedLiveSessionID() override {
        calls.push_back("clearFinalized");
        setFinalized(std::nullopt);
    }
    void setLiveWorkspaceVisible(bool visible) override { liveWorkspaceVisibility.push_back(visible); }
    void updateLiveNotesWidget() override {}
    void resetLiveMeetingState() override {
        calls.push_back("reset");
        finalizing = false;
        recording = app::MeetingRecordingState::idle;
        setSession(std::nullopt);
    }
    void startMeetingRecording(Done done) override { log("start", std::move(done)); }
    void pauseMeetingRecording(Done done) override { log("pause", std::move(done)); }
    void resumeMeetingRecording(Done done) override { log("resume", std::move(done)); }
    void endMeeting(Done done) override { log("end", std::move(done)); }
    void renameMeeting(const std::string& session, const std::string& title, Done done) override {
        log("rename " + session + " " + title, std::move(done));
    }
    void deleteMeetings(const std::vector<std::string>& noteIDs, const std::vector<std::string>& pipelineIDs,
                        Done done) override {
        log("delete " + joined(noteIDs) + " / " + joined(pipelineIDs), std::move(done));
    }
    void loadMeetingTranscript(const std::string& session,
                               std::function<void(std::vector<app::MeetingTranscriptEntry>)> reply) override {
        calls.push_back("transcript " + session);
        later("transcript " + session, [this, session, reply] { reply(transcripts[session]); });
    }
    void saveMeetingNotesMarkdown(const std::vector<std::string>& noteIDs, const std::string& markdown,
                                  Done done) override {
        log("saveNotes " + joined(noteIDs) + " " + markdown, std::move(done));
    }
    void saveMeetingSummary(const std::vector<std::string>& noteIDs, const std::string& summary,
                            Done done) override {
        log("saveSummary " + joined(noteIDs) + " " + summary, std::move(done));
    }
    void updateMeetingNoteStructured(const std::string& noteID, const std::vector<std::string>& decisions,
                                     const std::vector<std::string>& people,
                                     const std::vector<nlohmann::json>& actionItems, Done done) override {
        log("structured " + noteID + " d=" + joined(decisions) + " p=" + joined(people) +
                " a=" + nlohmann::json(actionItems).dump(),
            std::move(done));
    }
    void reembedMeetingNotes(const std::vector<std::string>& noteIDs) override {
        calls.push_back("reembed " + joined(noteIDs));
    }

private:
    void log(std::string call, Done done) {
        calls.push_back(call);
        later(std::move(call), [done = std::move(done)] {
            if (done) {
                done();
            }
        });
    }
    void later(std::string label, std::function<void()> run) {
        pending.push_back({std::move(label), std::move(run)});
    }
    static std::string joined(const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& item : items) {
            out += (out.empty() ? "" : ",") + item;
        }
        return out;
    }
};

// The pane's 3-second waits, fired by the test.
struct ManualPaneScheduler {
    std::vector<std::function<void()>> waiting;
    app::MeetingPaneModel::Scheduler scheduler() {
        return [this](std::chrono::milliseconds, QObject* context, std::function<void()> action) {
            waiting.push_back([guard = QPointer<QObject>(context), action = std::move(action)] {
                if (guard) {
                    action();
                }
            });
        };
    }
    void fire() {
        std::vector<std::function<void()>> due;
        due.swap(waiting);
        for (const auto& action : due) {
            action();
        }
    }
};

} // namespace kelvor::testing
