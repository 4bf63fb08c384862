#pragma once

#include "chat/markdown/ChatScriptEngine.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

namespace kelvor::app {

// The main thread's caches of highlighted code and typeset math, in front of
// the script engine's worker. The renderer only reads them: a miss sends the
// work to the worker and answers "not yet" (the caller shows its fallback);
// `resultsArrived` tells views to render again. Keys: (code, language) and
// (LaTeX, style). Without an engine every answer is a failure.
// Main thread only.
class ChatRichText final : public QObject {
    Q_OBJECT

public:
    explicit ChatRichText(std::shared_ptr<ChatScriptEngine> engine, QObject* parent = nullptr);
    ~ChatRichText() override;

    // The process's instance, its engine loading in the background from
    // `ChatScriptEngine::defaultScriptPath()` since the first call.
    static ChatRichText& shared();

    enum class State { pending, ready, failed };

    struct Highlight {
        State state = State::pending;
        std::vector<CodeToken> tokens;
    };
    // `language` is the highlighter's name (normalised) or empty.
    Highlight highlight(const QString& code, const QString& language);

    struct Math {
        State state = State::pending;
        QImage image;
    };
    // Display style at 17 px or text style at 15 px, in `kelvorNavy`.
    Math math(const QString& latex, bool display);

    // Sends ahead the formulas and closed code fences of a streaming tail.
    void prefetch(const QString& markdown);

    // No request is waiting for the worker.
    bool isIdle() const { return inFlight_ == 0; }

    // Answers given as "not yet" so far: a caller that sees it change while
    // it renders knows its text shows a fallback and renders again later.
    quint64 missCount() const { return misses_; }

signals:
    void resultsArrived();

private:
    void delivered();

    std::shared_ptr<ChatScriptEngine> engine_;
    QHash<QPair<QString, QString>, Highlight> code_;
    QHash<QPair<QString, bool>, Math> math_;
    int inFlight_ = 0;
    quint64 misses_ = 0;
    bool deliveryQueued_ = false;
};

} // namespace kelvor::app
