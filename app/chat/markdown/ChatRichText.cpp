#include "chat/markdown/ChatRichText.h"

#include "chat/markdown/CodeHighlighting.h"
#include "chat/markdown/MathMarkers.h"
#include "design/Palette.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>

namespace kelvor::app {
namespace {

constexpr qreal displayMathSize = 17;
constexpr qreal inlineMathSize = 15;

qreal screenRatio() {
    const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return std::max<qreal>(2.0, gui != nullptr ? gui->devicePixelRatio() : 1.0);
}

} // namespace

ChatRichText::ChatRichText(std::shared_ptr<ChatScriptEngine> engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)) {}

ChatRichText::~ChatRichText() = default;

ChatRichText& ChatRichText::shared() {
    static ChatRichText* instance = [] {
        auto* created =
            new ChatRichText(std::make_shared<ChatScriptEngine>(ChatScriptEngine::defaultScriptPath()));
        // Ends with the application, before the statics it uses.
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return *instance;
}

void ChatRichText::delivered() {
    // Answers that arrive together make one re-render.
    if (deliveryQueued_) {
        return;
    }
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            deliveryQueued_ = false;
            emit resultsArrived();
        },
        Qt::QueuedConnection);
}

ChatRichText::Highlight ChatRichText::highlight(const QString& code, const QString& language) {
    const QPair key(code, language);
    if (const auto found = code_.constFind(key); found != code_.constEnd()) {
        misses_ += found->state == State::pending ? 1 : 0;
        return *found;
    }
    if (!engine_) {
        return {State::failed, {}};
    }
    ++misses_;
    code_.insert(key, Highlight{});
    ++inFlight_;
    const QPointer<ChatRichText> self(this);
    engine_->highlight(code, language, [self, key](std::optional<std::vector<CodeToken>> tokens) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, tokens = std::move(tokens)] {
                if (self.isNull()) {
                    return;
                }
                --self->inFlight_;
                self->code_.insert(key,
                                   tokens ? Highlight{State::ready, *tokens} : Highlight{State::failed, {}});
                self->delivered();
            },
            Qt::QueuedConnection);
    });
    return {};
}

ChatRichText::Math ChatRichText::math(const QString& latex, bool display) {
    const QPair key(latex, display);
    if (const auto found = math_.constFind(key); found != math_.constEnd()) {
        misses_ += found->state == State::pending ? 1 : 0;
        return *found;
    }
    if (!engine_) {
        return {State::failed, {}};
    }
    ++misses_;
    math_.insert(key, Math{});
    ++inFlight_;
    const QPointer<ChatRichText> self(this);
    engine_->typeset(
        latex, display, display ? displayMathSize : inlineMathSize, kelvorNavy(), screenRatio(),
        [self, key](std::optional<QImage> image) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, key, image = std::move(image)] {
                    if (self.isNull()) {
                        return;
                    }
                    --self->inFlight_;
                    self->math_.insert(key, image ? Math{State::ready, *image} : Math{State::failed, {}});
                    self->delivered();
                },
                Qt::QueuedConnection);
        });
    return {};
}

void ChatRichText::prefetch(const QString& markdown) {
    static const QRegularExpression mathLink(
        QStringLiteral("\\]\\((kelvor-math-(?:inline|block)://m\\?[^)\\s]*)\\)"));
    const QString rewritten = rewriteMathMarkers(markdown);
    for (auto match = mathLink.globalMatch(rewritten); match.hasNext();) {
        const QUrl url(match.next().captured(1));
        if (const auto latex = parseMathImageURL(url)) {
            math(*latex, url.scheme() == QLatin1String(mathBlockScheme));
        }
    }
    // Closed fences only: an open one is still growing.
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    std::optional<FenceRun> fence;
    QString info;
    QStringList body;
    for (const QString& line : lines) {
        const auto run = detectMathFence(line);
        if (!fence) {
            if (run) {
                fence = run;
                info = line.trimmed().mid(run->length).trimmed().section(QLatin1Char(' '), 0, 0);
                body.clear();
            }
            continue;
        }
        if (run && run->character == fence->character && run->length >= fence->length &&
            line.trimmed().size() == run->length) {
            QString code = body.join(QLatin1Char('\n'));
            while (code.endsWith(QLatin1Char('\n'))) {
                code.chop(1);
            }
            highlight(code, normalizedCodeLanguage(info).value_or(QString()));
            fence.reset();
            continue;
        }
        body.append(line);
    }
}

} // namespace kelvor::app
