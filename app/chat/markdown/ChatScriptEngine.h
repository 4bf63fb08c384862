#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvor {
class Task;
}

namespace kelvor::app {

// One coloured piece of highlighted code.
struct CodeToken {
    QString text;
    std::optional<QColor> color;
    bool bold = false;

    friend bool operator==(const CodeToken&, const CodeToken&) = default;
};

// The chat's code highlighter (highlight.js) and math typesetter (MathJax),
// both in one JavaScript engine that lives on a worker thread of its own,
// below the window's thread in scheduling priority (background work).
// The bundle is loaded there in the background when the object is made; a
// missing or broken bundle leaves the engine unavailable and every call
// answers "nothing" (callers show their fallbacks). Each script call is
// interrupted once it has used `callLimit` of the worker thread's CPU time
// (not wall time: a loaded machine does not cut a formula short), which also
// answers nothing.
//
// Thread-safe: requests may come from any thread; answers are delivered on
// the worker thread to the caller's callback.
class ChatScriptEngine {
public:
    using HighlightAnswer = std::function<void(std::optional<std::vector<CodeToken>>)>;
    // The typeset formula as an image drawn in `color` at `devicePixelRatio`,
    // or nothing when the TeX does not parse.
    using MathAnswer = std::function<void(std::optional<QImage>)>;

    explicit ChatScriptEngine(QString scriptPath,
                              std::chrono::milliseconds callLimit = std::chrono::milliseconds(2000));
    ~ChatScriptEngine();
    ChatScriptEngine(const ChatScriptEngine&) = delete;
    ChatScriptEngine& operator=(const ChatScriptEngine&) = delete;

    // `KELVOR_CHAT_SCRIPT` when set, else the bundle that setup-deps.sh builds.
    static QString defaultScriptPath();

    // `language` empty: the highlighter guesses. Answers nothing for a
    // language it does not know.
    void highlight(const QString& code, const QString& language, HighlightAnswer answer);
    void typeset(const QString& latex, bool display, qreal fontSize, const QColor& color,
                 qreal devicePixelRatio, MathAnswer answer);

    // Blocks until the bundle is loaded (or failed); true when it is usable.
    bool waitUntilLoaded();

    // The largest typeset formula shown as an image, in device-independent
    // pixels: the chat's column. A larger one (a huge rule, a formula wider
    // than the view) answers nothing and shows as its TeX source.
    static constexpr qreal maximumMathWidth = 720;
    static constexpr qreal maximumMathHeight = 720;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

// The theme's colours of highlight.js classes, read from its CSS; exposed for tests.
struct CodeTheme {
    std::optional<QColor> base;
    struct Style {
        std::optional<QColor> color;
        std::optional<bool> bold;
    };
    std::vector<std::pair<QString, Style>> classes;

    bool isEmpty() const { return classes.empty(); }
};
CodeTheme parseCodeTheme(const QString& css);
// highlight.js HTML (spans with hljs-* classes) into coloured tokens.
std::vector<CodeToken> codeTokensFromHtml(const QString& html, const CodeTheme& theme);
// MathJax SVG into an image: `currentColor` becomes `color`; the viewBox's
// units are thousandths of the font size. Nothing when the SVG does not
// render or its size passes `maximumMathWidth` × `maximumMathHeight` (read
// from the viewBox before anything is drawn).
std::optional<QImage> imageFromMathSvg(const QString& svg, qreal fontSize, const QColor& color,
                                       qreal devicePixelRatio);

} // namespace kelvor::app
