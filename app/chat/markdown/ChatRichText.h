#pragma once

#include "chat/markdown/BoundedCache.h"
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
// (LaTeX, style). Each cache forgets its least recently used answers past
// `cacheBudgetBytes`. Without an engine every answer is a failure.
// Main thread only.
class ChatRichText final : public QObject {
    Q_OBJECT

public:
    explicit ChatRichText(std::shared_ptr<ChatScriptEngine> engine, QObject* parent = nullptr);
    ~ChatRichText() override;

    static constexpr std::int64_t cacheBudgetBytes = std::int64_t{128} << 20;

    // The process's instance, its engine loading in the background from
    // `ChatScriptEngine::defaultScriptPath()` since the first call.
    static ChatRichText& shared();
    // Makes the shared instance and has its engine typeset a formula and
    // colour a line of code in the background, so that the first answer
    // finds the engine ready. Returns at once.
    static void warmUpShared();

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

    // Collects, while it lives, the keys of the answers given as "not yet"
    // (one scope at a time per instance).
    class MissScope {
    public:
        MissScope(ChatRichText* richText, std::vector<std::size_t>& sink);
        ~MissScope();
        MissScope(const MissScope&) = delete;
        MissScope& operator=(const MissScope&) = delete;

    private:
        QPointer<ChatRichText> richText_;
        std::vector<std::size_t>* previous_ = nullptr;
    };
    // While `resultsArrived` is emitted: the keys of the answers it reports.
    [[nodiscard]] const std::vector<std::size_t>& arrivedKeys() const { return arrived_; }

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
    BoundedCache<QPair<QString, QString>, Highlight> code_{cacheBudgetBytes};
    BoundedCache<QPair<QString, bool>, Math> math_{cacheBudgetBytes};
    void missed(std::size_t key);
    void arrived(std::size_t key);

    int inFlight_ = 0;
    quint64 misses_ = 0;
    bool deliveryQueued_ = false;
    std::vector<std::size_t>* missSink_ = nullptr;
    std::vector<std::size_t> arrived_;
};

} // namespace kelvor::app
