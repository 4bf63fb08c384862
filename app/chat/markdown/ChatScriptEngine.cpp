#include "chat/markdown/ChatScriptEngine.h"

#include "runtime/Task.h"
#include "runtime/ThreadPriority.h"

#include <QFile>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <pthread.h>

#ifndef KELVOR_CHAT_SCRIPT_PATH
#define KELVOR_CHAT_SCRIPT_PATH ""
#endif

namespace kelvor::app {
namespace {

// The bundle's code trips many "used before its declaration" notes of Qt's
// script compiler; they say nothing about our code.
QLoggingCategory::CategoryFilter previousFilter = nullptr;
void quietScriptCompiler(QLoggingCategory* category) {
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) {
        category->setEnabled(QtWarningMsg, false);
        category->setEnabled(QtInfoMsg, false);
        category->setEnabled(QtDebugMsg, false);
    } else if (previousFilter != nullptr) {
        previousFilter(category);
    }
}

// The CPU time `thread`'s clock has counted; zero when it cannot be read.
std::chrono::nanoseconds cpuTime(clockid_t thread) {
    timespec now{};
    if (clock_gettime(thread, &now) != 0) {
        return {};
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void installQuietFilter() {
    static std::once_flag once;
    std::call_once(once, [] { previousFilter = QLoggingCategory::installFilter(quietScriptCompiler); });
}

QString decodeEntities(QString text) {
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#x27;"), QLatin1String("'"));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

CodeTheme parseCodeTheme(const QString& css) {
    static const QRegularExpression comments(QStringLiteral("/\\*.*?\\*/"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    static const QRegularExpression declaration(QStringLiteral("([a-z-]+)\\s*:\\s*([^;]+)"));
    CodeTheme theme;
    QString text = css;
    text.remove(comments);
    for (auto match = rule.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        CodeTheme::Style style;
        for (auto decl = declaration.globalMatch(found.captured(2)); decl.hasNext();) {
            const auto d = decl.next();
            const QString name = d.captured(1);
            const QString value = d.captured(2).trimmed();
            if (name == QLatin1String("color")) {
                const QColor color = QColor::fromString(value);
                if (color.isValid()) {
                    style.color = color;
                }
            } else if (name == QLatin1String("font-weight")) {
                style.bold = value == QLatin1String("bold") || value.toInt() >= 600;
            }
        }
        for (const QString& raw : found.captured(1).split(QLatin1Char(','))) {
            const QString selector = raw.trimmed();
            if (selector == QLatin1String(".hljs")) {
                if (style.color) {
                    theme.base = style.color;
                }
            } else if (selector.startsWith(QLatin1String(".hljs-")) && !selector.contains(QLatin1Char(' ')) &&
                       !selector.contains(QLatin1Char(':'))) {
                theme.classes.emplace_back(selector.mid(1), style);
            }
        }
    }
    return theme;
}

std::vector<CodeToken> codeTokensFromHtml(const QString& html, const CodeTheme& theme) {
    struct Level {
        std::optional<QColor> color;
        bool bold = false;
    };
    std::vector<Level> stack{{theme.base, false}};
    std::vector<CodeToken> tokens;
    const auto emitText = [&](const QString& raw) {
        if (raw.isEmpty()) {
            return;
        }
        const QString text = decodeEntities(raw);
        const Level& top = stack.back();
        if (!tokens.empty() && tokens.back().color == top.color && tokens.back().bold == top.bold) {
            tokens.back().text += text;
        } else {
            tokens.push_back({text, top.color, top.bold});
        }
    };
    static const QRegularExpression classAttribute(QStringLiteral("class=\"([^\"]*)\""));
    qsizetype at = 0;
    while (at < html.size()) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), at);
        if (open < 0) {
            emitText(html.mid(at));
            break;
        }
        emitText(html.mid(at, open - at));
        const qsizetype close = html.indexOf(QLatin1Char('>'), open);
        if (close < 0) {
            emitText(html.mid(open));
            break;
        }
        const QString tag = html.mid(open + 1, close - open - 1);
        if (tag.startsWith(QLatin1Char('/'))) {
            if (stack.size() > 1) {
                stack.pop_back();
            }
        } else {
            Level level = stack.back();
            const auto match = classAttribute.match(tag);
            for (const QString& name : match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                for (const auto& [cls, style] : theme.classes) {
                    if (cls == name) {
                        if (style.color) {
                            level.color = style.color;
                        }
                        if (style.bold) {
                            level.bold = *style.bold;
                        }
                    }
                }
            }
            stack.push_back(level);
        }
        at = close + 1;
    }
    return tokens;
}

std::optional<QImage> imageFromMathSvg(const QString& svg, qreal fontSize, const QColor& color,
                                       qreal devicePixelRatio) {
    static const QRegularExpression viewBox(
        QStringLiteral("viewBox=\"([-0-9.eE]+) ([-0-9.eE]+) ([0-9.eE]+) ([0-9.eE]+)\""));
    const auto match = viewBox.match(svg);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qreal width = match.captured(3).toDouble() / 1000 * fontSize;
    const qreal height = match.captured(4).toDouble() / 1000 * fontSize;
    if (!(width > 0) || !(height > 0) || width > ChatScriptEngine::maximumMathWidth ||
        height > ChatScriptEngine::maximumMathHeight) {
        return std::nullopt;
    }
    QString coloured = svg;
    coloured.replace(QLatin1String("currentColor"), color.name(QColor::HexRgb));
    QSvgRenderer renderer(coloured.toUtf8());
    if (!renderer.isValid()) {
        return std::nullopt;
    }
    const qreal ratio = std::clamp<qreal>(devicePixelRatio, 1, 4);
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(width * ratio))),
                       std::max(1, static_cast<int>(std::ceil(height * ratio))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

struct ChatScriptEngine::Worker {
    using Job = std::function<void(QJSEngine*)>;

    QString scriptPath;
    std::chrono::milliseconds callLimit;

    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<Job> jobs;
    bool loadFinished = false;
    bool stopping = false;
    // The engine, while a call runs on it. A call's limit is CPU time of the
    // worker thread, so a busy machine that leaves it waiting for a core
    // does not cut a formula short; a runaway script still ends.
    QJSEngine* running = nullptr;
    struct Limit {
        clockid_t thread;
        std::chrono::nanoseconds startedAt;
        std::chrono::nanoseconds budget;
    };
    std::optional<Limit> limit;
    std::uint64_t calls = 0; // counts begin()s, so the watchdog tells calls apart
    CodeTheme theme;

    Task thread;
    Task watchdog;

    void run(std::stop_token stop) {
        // Typesetting is background work: the window's thread comes first.
        lowerCurrentThreadPriority();
        installQuietFilter();
        std::unique_ptr<QJSEngine> engine = load();
        {
            const std::lock_guard lock(mutex);
            loadFinished = true;
        }
        changed.notify_all();
        while (true) {
            Job job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, stop, [&] { return !jobs.empty(); });
                // Stopping drops whatever is still queued.
                if (stop.stop_requested() || stopping) {
                    jobs.clear();
                    break;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job(engine.get());
        }
    }

    std::unique_ptr<QJSEngine> load() {
        QFile file(scriptPath);
        if (scriptPath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        auto engine = std::make_unique<QJSEngine>();
        // Loading a large bundle takes a while: a stop interrupts it too.
        if (!begin(*engine, std::nullopt)) {
            return nullptr;
        }
        const QJSValue result = engine->evaluate(QString::fromUtf8(file.readAll()), scriptPath);
        const bool interrupted = end(*engine);
        if (interrupted) {
            return nullptr;
        }
        if (engine->hasError() || result.isError() ||
            !engine->globalObject().property(QStringLiteral("kelvorHighlight")).isCallable() ||
            !engine->globalObject().property(QStringLiteral("kelvorTypeset")).isCallable()) {
            return nullptr;
        }
        const QJSValue themes = engine->globalObject().property(QStringLiteral("kelvorThemes"));
        for (const char* name : {"atom-one-dark", "github"}) {
            CodeTheme parsed = parseCodeTheme(themes.property(QLatin1String(name)).toString());
            if (!parsed.isEmpty()) {
                theme = std::move(parsed);
                break;
            }
        }
        return engine;
    }

    // Marks `engine` as running a call that must end by `limit` (none: only
    // a stop ends it). False when the engine is stopping: nothing may start.
    bool begin(QJSEngine& engine, std::optional<std::chrono::milliseconds> budget) {
        std::optional<Limit> started;
        clockid_t thread{};
        if (budget && pthread_getcpuclockid(pthread_self(), &thread) == 0) {
            started = Limit{thread, cpuTime(thread), *budget};
        }
        {
            const std::lock_guard lock(mutex);
            if (stopping) {
                return false;
            }
            running = &engine;
            limit = started;
            ++calls;
        }
        changed.notify_all();
        return true;
    }

    // Ends the running call; true when it was interrupted.
    bool end(QJSEngine& engine) {
        bool interrupted = false;
        {
            const std::lock_guard lock(mutex);
            running = nullptr;
            limit.reset();
            interrupted = engine.isInterrupted();
        }
        engine.setInterrupted(false);
        return interrupted;
    }

    // Calls a global function of the bundle under the call limit.
    std::optional<QJSValue> call(QJSEngine& engine, const QString& function, const QJSValueList& arguments) {
        if (!begin(engine, callLimit)) {
            return std::nullopt;
        }
        QJSValue result = engine.globalObject().property(function).call(arguments);
        const bool interrupted = end(engine);
        if (engine.hasError()) {
            engine.catchError();
            return std::nullopt;
        }
        if (interrupted || result.isError() || result.isUndefined()) {
            return std::nullopt;
        }
        return result;
    }

    // Stops for good: queued work is dropped unanswered and the running call
    // is interrupted.
    void stop() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            jobs.clear();
            if (running != nullptr) {
                running->setInterrupted(true);
            }
        }
        changed.notify_all();
    }

    void watch(std::stop_token stop) {
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            if (!limit) {
                changed.wait(lock, stop, [&] { return limit.has_value(); });
                continue;
            }
            // The thread cannot have used more CPU time than has passed: wait
            // for what is left of its budget, then read its clock again.
            const std::uint64_t call = calls;
            const auto used = cpuTime(limit->thread) - limit->startedAt;
            if (used >= limit->budget) {
                running->setInterrupted(true);
                limit.reset();
                continue;
            }
            const auto left =
                std::max<std::chrono::nanoseconds>(limit->budget - used, std::chrono::milliseconds(5));
            changed.wait_for(lock, stop, left, [&] { return calls != call || !limit; });
        }
    }

    void post(Job job) {
        {
            const std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        changed.notify_all();
    }
};

ChatScriptEngine::ChatScriptEngine(QString scriptPath, std::chrono::milliseconds callLimit)
    : worker_(std::make_unique<Worker>()) {
    worker_->scriptPath = std::move(scriptPath);
    worker_->callLimit = callLimit;
    Worker* worker = worker_.get();
    worker_->thread = spawn([worker](std::stop_token stop) { worker->run(stop); });
    worker_->watchdog = spawn([worker](std::stop_token stop) { worker->watch(stop); });
}

ChatScriptEngine::~ChatScriptEngine() {
    worker_->stop();
    worker_->thread.stopAndJoin();
    worker_->watchdog.stopAndJoin();
}

QString ChatScriptEngine::defaultScriptPath() {
    const QString fromEnvironment = qEnvironmentVariable("KELVOR_CHAT_SCRIPT");
    return fromEnvironment.isEmpty() ? QStringLiteral(KELVOR_CHAT_SCRIPT_PATH) : fromEnvironment;
}

bool ChatScriptEngine::waitUntilLoaded() {
    std::unique_lock lock(worker_->mutex);
    worker_->changed.wait(lock, [&] { return worker_->loadFinished; });
    lock.unlock();
    // Ask the worker itself: the engine is its own.
    std::mutex answered;
    std::condition_variable done;
    bool finished = false;
    bool usable = false;
    worker_->post([&](QJSEngine* engine) {
        const std::lock_guard guard(answered);
        usable = engine != nullptr;
        finished = true;
        done.notify_all();
    });
    std::unique_lock wait(answered);
    done.wait(wait, [&] { return finished; });
    return usable;
}

void ChatScriptEngine::highlight(const QString& code, const QString& language, HighlightAnswer answer) {
    Worker* worker = worker_.get();
    worker->post([worker, code, language, answer = std::move(answer)](QJSEngine* engine) {
        if (engine == nullptr || worker->theme.isEmpty()) {
            answer(std::nullopt);
            return;
        }
        const auto html = worker->call(
            *engine, QStringLiteral("kelvorHighlight"),
            {QJSValue(code), language.isEmpty() ? QJSValue(QJSValue::NullValue) : QJSValue(language)});
        if (!html || html->isNull()) {
            answer(std::nullopt);
            return;
        }
        answer(codeTokensFromHtml(html->toString(), worker->theme));
    });
}

void ChatScriptEngine::typeset(const QString& latex, bool display, qreal fontSize, const QColor& color,
                               qreal devicePixelRatio, MathAnswer answer) {
    Worker* worker = worker_.get();
    worker->post([worker, latex, display, fontSize, color, devicePixelRatio,
                  answer = std::move(answer)](QJSEngine* engine) {
        if (engine == nullptr) {
            answer(std::nullopt);
            return;
        }
        const auto svg =
            worker->call(*engine, QStringLiteral("kelvorTypeset"), {QJSValue(latex), QJSValue(display)});
        if (!svg || !svg->isString()) {
            answer(std::nullopt);
            return;
        }
        answer(imageFromMathSvg(svg->toString(), fontSize, color, devicePixelRatio));
    });
}

} // namespace kelvor::app
