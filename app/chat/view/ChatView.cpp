#include "chat/view/ChatView.h"

#include "chat/composer/ChatComposer.h"
#include "chat/session/ChatSessionModel.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "coordinator/BackendCoordinator.h"
#include "design/Palette.h"
#include "design/Spinner.h"
#include "design/TextStyles.h"
#include "models/speech/ChatDictationSession.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace kelvor::app {

namespace {

constexpr int crossFadeMilliseconds = 280;
constexpr int bannerFadeMilliseconds = 200;

void fade(QWidget& widget, qreal from, qreal to, int milliseconds, std::function<void()> done = {}) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(&widget);
        widget.setGraphicsEffect(effect);
    }
    effect->setOpacity(from);
    auto* animation = new QPropertyAnimation(effect, "opacity", &widget);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QPropertyAnimation::finished, &widget,
                     [&widget, to, done = std::move(done)] {
                         if (to >= 1.0) {
                             widget.setGraphicsEffect(nullptr); // drawn directly once settled
                         }
                         if (done) {
                             done();
                         }
                     });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// "Compacting conversation…" beside a small spinner, on a faint navy capsule.
class CompactionBanner final : public QWidget {
public:
    explicit CompactionBanner(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 6, 14, 6);
        row->setSpacing(8);
        auto* spinner = new KelvorSpinner(12, 1.6, {kelvorGray(), withOpacity(kelvorGray(), 0.2)}, this);
        auto* label = new QLabel(QStringLiteral("Compacting conversation…"), this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(kelvorFont(11));
        applyTextStyle(*label, kelvorBody());
        row->addWidget(spinner, 0, Qt::AlignVCenter);
        row->addWidget(label, 0, Qt::AlignVCenter);
        setAccessibleName(label->text());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape(rect());
        QPainterPath path;
        path.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
        painter.fillPath(path, withOpacity(kelvorNavy(), 0.06));
    }
};

// A page that places its children itself: `arrange` runs on every resize and
// whenever a child's size hint changes (the dock's error line, the banner).
class ArrangedPage final : public QWidget {
public:
    ArrangedPage(QWidget* parent) : QWidget(parent) {}
    std::function<void(QSize)> arrange;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && arrange) {
            arrange(size());
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (arrange) {
            arrange(size());
        }
    }
};

int heightAt(const QWidget& widget, int width) {
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

} // namespace

ChatComposerDock::Session ChatView::dockSession(ChatSessionModel& session) {
    const QPointer<ChatSessionModel> model(&session);
    ChatComposerDock::Session actions;
    actions.canSend = [model] { return model && model->canSend(); };
    actions.sendMessage = [model](const QString& text) {
        if (model) {
            model->sendMessage(text);
        }
    };
    actions.cancelTurn = [model]() -> std::optional<QString> {
        return model ? model->cancelTurn() : std::nullopt;
    };
    actions.addAttachments = [model](QList<QUrl> urls) {
        if (model) {
            model->addAttachments(std::vector<QUrl>(urls.begin(), urls.end()));
        }
    };
    actions.removeAttachment = [model](const QString& id) {
        if (model) {
            model->removeAttachment(id);
        }
    };
    actions.makeDictationSession = [model]() -> std::unique_ptr<ChatDictationSession> {
        BackendCoordinator* coordinator = model ? model->coordinator() : nullptr;
        return coordinator != nullptr ? coordinator->makeDictationSession() : nullptr;
    };
    return actions;
}

ChatView::ChatView(ChatSessionModel& session, std::shared_ptr<AudioDevices> audio, int contentMaxWidth,
                   int composerMaxWidth, QWidget* parent)
    : QWidget(parent),
      session_(session),
      audio_(std::move(audio)),
      contentMaxWidth_(contentMaxWidth),
      composerMaxWidth_(composerMaxWidth) {
    setAutoFillBackground(false);
    for (const auto signal :
         {&ChatSessionModel::messagesChanged, &ChatSessionModel::isStreamingChanged,
          &ChatSessionModel::isCompactingChanged, &ChatSessionModel::attachmentsChanged}) {
        connect(&session_, signal, this, &ChatView::onSessionChanged);
    }
    showLayout(hasConversation(), false);
}

ChatView::~ChatView() = default;

bool ChatView::hasConversation() const {
    return session_.sessionID().has_value() || !session_.messages().empty() || session_.isStreaming();
}

QWidget* ChatView::compactionBanner() const {
    return banner_ != nullptr && banner_->isVisibleTo(this) ? banner_ : nullptr;
}

void ChatView::onSessionChanged() {
    const bool conversation = hasConversation();
    if (conversation != showsConversation_) {
        showLayout(conversation, true);
        return;
    }
    refreshDock();
    refreshTranscript();
    refreshBanner();
}

ChatComposerDock* ChatView::makeDock(QWidget* parent) {
    return new ChatComposerDock(dockSession(session_), audio_, parent);
}

QWidget* ChatView::makeConversation() {
    auto* page = new ArrangedPage(this);
    transcript_ = new ChatConversationScrollView(nullptr, page);
    banner_ = new CompactionBanner(page);
    banner_->setVisible(session_.isCompacting());
    dock_ = makeDock(page);
    const QPointer<ChatConversationScrollView> transcript(transcript_);
    const QPointer<QWidget> banner(banner_);
    const QPointer<ChatComposerDock> dock(dock_);
    page->arrange = [this, transcript, banner, dock](QSize size) {
        if (!transcript || !banner || !dock) {
            return;
        }
        // The dock: at most `contentMaxWidth` wide, centred, its card 24 in
        // from the sides, 12 below what is above it and 20 above the bottom.
        const QMargins shadow = ChatComposer::shadowMargins();
        const int cardWidth = std::max(0, std::min(contentMaxWidth_, size.width() - 48));
        const int dockWidth = cardWidth + shadow.left() + shadow.right();
        const int dockHeight = heightAt(*dock, dockWidth);
        const int dockTop = size.height() - 20 + shadow.bottom() - dockHeight;
        dock->setGeometry((size.width() - dockWidth) / 2, dockTop, dockWidth, dockHeight);
        int above = dockTop + shadow.top() - 12;
        if (banner->isVisibleTo(banner->parentWidget())) {
            const QSize bannerSize = banner->sizeHint();
            banner->setGeometry((size.width() - bannerSize.width()) / 2, above - bannerSize.height(),
                                bannerSize.width(), bannerSize.height());
            above -= bannerSize.height() + 4;
        }
        // The transcript: a column of at most 720 in the middle.
        const int column = std::min(transcriptMaxWidth, size.width());
        transcript->setGeometry((size.width() - column) / 2, 0, column, std::max(0, above));
    };
    return page;
}

QWidget* ChatView::makeWelcome() {
    auto* page = new ArrangedPage(this);
    welcomeTitle_ = new QLabel(QStringLiteral("What can Kelvor help with?"), page);
    welcomeTitle_->setTextFormat(Qt::PlainText);
    welcomeTitle_->setAlignment(Qt::AlignCenter);
    welcomeTitle_->setWordWrap(true);
    welcomeTitle_->setFont(styledFont(kelvorFont(22, QFont::DemiBold), kelvorHeading()));
    setForeground(*welcomeTitle_, kelvorNavy());
    auto* subtitle =
        new QLabel(QStringLiteral("Ask about your day, meetings, or anything you've captured."), page);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setFont(kelvorFont(13));
    applyTextStyle(*subtitle, kelvorBody());
    dock_ = makeDock(page);
    const QPointer<QLabel> title(welcomeTitle_);
    const QPointer<ChatComposerDock> dock(dock_);
    page->arrange = [this, title, subtitle, dock](QSize size) {
        if (!title || !dock) {
            return;
        }
        // Title, subtitle (at most 420 wide) and the dock (its card at most
        // `composerMaxWidth`), 10 and 28 apart, in the middle of the pane
        // padded 32 on the sides.
        const QMargins shadow = ChatComposer::shadowMargins();
        const int width = std::max(0, size.width() - 64);
        const int titleHeight = heightAt(*title, width);
        const int subtitleWidth = std::min(420, width);
        const int subtitleHeight = heightAt(*subtitle, subtitleWidth);
        const int cardWidth = std::min(composerMaxWidth_, width);
        const int dockWidth = cardWidth + shadow.left() + shadow.right();
        const int dockHeight = heightAt(*dock, dockWidth);
        const int cardHeight = dockHeight - shadow.top() - shadow.bottom();
        const int total = titleHeight + 10 + subtitleHeight + 28 + cardHeight;
        int y = std::max(0, (size.height() - total) / 2);
        title->setGeometry(32, y, width, titleHeight);
        y += titleHeight + 10;
        subtitle->setGeometry((size.width() - subtitleWidth) / 2, y, subtitleWidth, subtitleHeight);
        y += subtitleHeight + 28;
        dock->setGeometry((size.width() - dockWidth) / 2, y - shadow.top(), dockWidth, dockHeight);
    };
    return page;
}

void ChatView::showLayout(bool conversation, bool animated) {
    if (page_ != nullptr) {
        // The leaving dock stops dictating at once; its page fades out.
        dock_->teardownDictation();
        if (leaving_) {
            delete leaving_.data();
        }
        leaving_ = page_;
        QWidget* old = page_;
        fade(*old, 1.0, 0.0, crossFadeMilliseconds, [old] { old->deleteLater(); });
        old->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    showsConversation_ = conversation;
    transcript_ = nullptr;
    banner_ = nullptr;
    welcomeTitle_ = nullptr;
    page_ = conversation ? makeConversation() : makeWelcome();
    page_->setGeometry(rect());
    page_->show();
    page_->raise();
    if (animated) {
        fade(*page_, 0.0, 1.0, crossFadeMilliseconds);
    }
    refreshDock();
    refreshTranscript();
}

void ChatView::refreshDock() {
    dock_->setSessionState({session_.isStreaming(), session_.isCompacting(), session_.attachments()});
}

void ChatView::refreshTranscript() {
    if (transcript_ != nullptr) {
        transcript_->updateConversation(session_.messages(), session_.streamingDisplay(),
                                        session_.isStreaming());
    }
}

void ChatView::refreshBanner() {
    if (banner_ == nullptr) {
        return;
    }
    const bool compacting = session_.isCompacting();
    if (compacting == banner_->isVisibleTo(this)) {
        return;
    }
    if (compacting) {
        banner_->show();
        fade(*banner_, 0.0, 1.0, bannerFadeMilliseconds);
    } else {
        const QPointer<QWidget> banner(banner_);
        fade(*banner_, 1.0, 0.0, bannerFadeMilliseconds, [this, banner] {
            if (banner && !session_.isCompacting()) {
                banner->hide();
                QEvent arrange(QEvent::LayoutRequest);
                QCoreApplication::sendEvent(banner->parentWidget(), &arrange);
            }
        });
    }
    QEvent arrange(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(banner_->parentWidget(), &arrange);
}

void ChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QWidget* page : {page_, leaving_.data()}) {
        if (page != nullptr) {
            page->setGeometry(rect());
        }
    }
}

void ChatView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::white);
}

} // namespace kelvor::app
