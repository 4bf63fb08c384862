#include "chat/markdown/ChatRichText.h"

#include "design/Palette.h"

#include <QCoreApplication>
#include <QGuiApplication>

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

void ChatRichText::warmUpShared() {
    ChatRichText& richText = shared();
    richText.math(QStringLiteral("x^2"), false);
    richText.highlight(QStringLiteral("int x = 1;"), QStringLiteral("cpp"));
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
            arrived_.clear();
        },
        Qt::QueuedConnection);
}

ChatRichText::MissScope::MissScope(ChatRichText* richText, std::vector<std::size_t>& sink)
    : richText_(richText) {
    if (richText_ != nullptr) {
        previous_ = std::exchange(richText_->missSink_, &sink);
    }
}

ChatRichText::MissScope::~MissScope() {
    if (richText_ != nullptr) {
        richText_->missSink_ = previous_;
    }
}

void ChatRichText::missed(std::size_t key) {
    ++misses_;
    if (missSink_ != nullptr) {
        missSink_->push_back(key);
    }
}

void ChatRichText::arrived(std::size_t key) {
    arrived_.push_back(key);
    delivered();
}

namespace {

std::size_t codeKey(const QPair<QString, QString>& key) {
    return qHash(key) ^ 0x5bd1e995U;
}

std::size_t mathKey(const QPair<QString, bool>& key) {
    return qHash(key);
}

std::int64_t highlightBytes(const QPair<QString, QString>& key, const ChatRichText::Highlight& answer) {
    std::int64_t bytes = (key.first.size() + key.second.size()) * 2;
    for (const CodeToken& token : answer.tokens) {
        bytes += token.text.size() * 2 + static_cast<std::int64_t>(sizeof(CodeToken));
    }
    return bytes;
}

std::int64_t mathBytes(const QPair<QString, bool>& key, const ChatRichText::Math& answer) {
    return key.first.size() * 2 + answer.image.sizeInBytes();
}

} // namespace

ChatRichText::Highlight ChatRichText::highlight(const QString& code, const QString& language) {
    const QPair key(code, language);
    if (const Highlight* found = code_.find(key)) {
        if (found->state == State::pending) {
            missed(codeKey(key));
        }
        return *found;
    }
    if (!engine_) {
        return {State::failed, {}};
    }
    missed(codeKey(key));
    code_.insertPending(key, Highlight{});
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
                Highlight answer = tokens ? Highlight{State::ready, *tokens} : Highlight{State::failed, {}};
                const std::int64_t bytes = highlightBytes(key, answer);
                self->code_.settle(key, std::move(answer), bytes);
                self->arrived(codeKey(key));
            },
            Qt::QueuedConnection);
    });
    return {};
}

ChatRichText::Math ChatRichText::math(const QString& latex, bool display) {
    const QPair key(latex, display);
    if (const Math* found = math_.find(key)) {
        if (found->state == State::pending) {
            missed(mathKey(key));
        }
        return *found;
    }
    if (!engine_) {
        return {State::failed, {}};
    }
    missed(mathKey(key));
    math_.insertPending(key, Math{});
    ++inFlight_;
    const QPointer<ChatRichText> self(this);
    engine_->typeset(latex, display, display ? displayMathSize : inlineMathSize, kelvorNavy(), screenRatio(),
                     [self, key](std::optional<QImage> image) {
                         QMetaObject::invokeMethod(
                             QCoreApplication::instance(),
                             [self, key, image = std::move(image)] {
                                 if (self.isNull()) {
                                     return;
                                 }
                                 --self->inFlight_;
                                 Math answer = image ? Math{State::ready, *image} : Math{State::failed, {}};
                                 const std::int64_t bytes = mathBytes(key, answer);
                                 self->math_.settle(key, std::move(answer), bytes);
                                 self->arrived(mathKey(key));
                             },
                             Qt::QueuedConnection);
                     });
    return {};
}

} // namespace kelvor::app
