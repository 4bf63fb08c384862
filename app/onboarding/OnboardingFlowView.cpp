#include "onboarding/OnboardingFlowView.h"

#include "account/ui/AccountWidgets.h"
#include "coordinator/BackendCoordinator.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/TextStyles.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/StepIndicator.h"
#include "onboarding/priming/AccessibilityPrimingView.h"
#include "onboarding/priming/PermissionPrimingView.h"
#include "onboarding/profile/StartingContextView.h"
#include "onboarding/tour/FeatureTourScreen.h"
#include "onboarding/tour/TourMockups.h"
#include "platform/Preferences.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>

namespace kelvor::app {

namespace {

constexpr int transitionLength = 280;

void addSlide(QParallelAnimationGroup& group, QWidget& widget, QPoint from, QPoint to, qreal fromOpacity,
              qreal toOpacity) {
    auto* effect = new QGraphicsOpacityEffect(&widget);
    effect->setOpacity(fromOpacity);
    widget.setGraphicsEffect(effect);
    auto* move = new QPropertyAnimation(&widget, "pos", &group);
    move->setDuration(transitionLength);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    move->setStartValue(from);
    move->setEndValue(to);
    auto* fade = new QPropertyAnimation(effect, "opacity", &group);
    fade->setDuration(transitionLength);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(fromOpacity);
    fade->setEndValue(toOpacity);
    group.addAnimation(move);
    group.addAnimation(fade);
}

} // namespace

OnboardingFlowView::OnboardingFlowView(OnboardingServices services, std::function<void()> onFinished,
                                       QWidget* parent)
    : QWidget(parent), services_(std::move(services)), onFinished_(std::move(onFinished)) {
    registerOnboardingSymbols();
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 24);
    stack->setSpacing(0);
    host_ = new QWidget(this);
    host_->installEventFilter(this);
    stack->addWidget(host_, 1);
    indicator_ = new StepIndicator(static_cast<int>(allOnboardingSteps.size()), 0, this);
    stack->addWidget(indicator_, 0, Qt::AlignHCenter);

    content_ = makeContent(step_);
    content_->setGeometry(host_->rect());
}

OnboardingFlowView::~OnboardingFlowView() = default;

std::optional<OnboardingFlowView::TourContent> OnboardingFlowView::tourContent(Step step) {
    switch (step) {
    case Step::tourChat:
        return TourContent{
            QStringLiteral("Chat with your memory"),
            QStringLiteral(
                "Chat is where you ask Kelvor anything, and it answers from everything it has quietly "
                "recorded for you."),
            {{QStringLiteral("Ask anything"),
              QStringLiteral("Ask about your day, your work, or your files, in plain language.")},
             {QStringLiteral("Grounded in your memory"),
              QStringLiteral("Answers are built from your own on-device activity, not the open web.")},
             {QStringLiteral("Files & voice"),
              QStringLiteral("Attach a document or dictate your question with your voice.")}}};
    case Step::tourMeetings:
        return TourContent{
            QStringLiteral("Never take meeting notes again"),
            QStringLiteral(
                "Kelvor records your calls and meetings, then transcribes and summarizes them, all on "
                "your computer."),
            {{QStringLiteral("Record any meeting"),
              QStringLiteral("One tap captures any call or in-person conversation.")},
             {QStringLiteral("Saved & summarized"),
              QStringLiteral("Every meeting lands here, transcribed and summarized privately on-device.")}}};
    case Step::tourPages:
        return TourContent{
            QStringLiteral("Three views of every meeting"),
            QStringLiteral(
                "Inside a meeting, move between your notes, Kelvor's summary, and the full transcript."),
            {{QStringLiteral("Notes"), QStringLiteral("Jot your own notes live while the meeting runs.")},
             {QStringLiteral("Summary"),
              QStringLiteral("An auto-written recap with participants, decisions, and action items.")},
             {QStringLiteral("Transcript"),
              QStringLiteral("The full transcript of the conversation, searchable word by word.")}}};
    case Step::tourContext:
        return TourContent{
            QStringLiteral("You're always in control"),
            QStringLiteral(
                "Kelvor builds its memory from your on-screen activity, and you can pause that whenever "
                "you like."),
            {{QStringLiteral("Your day, remembered"),
              QStringLiteral("Kelvor quietly records on-screen activity into a private, on-device memory.")},
             {QStringLiteral("Pause anytime"),
              QStringLiteral("One click pauses collection. Nothing is recorded until you resume.")}}};
    default:
        return std::nullopt;
    }
}

void OnboardingFlowView::setStep(Step step) {
    if (step == step_) {
        return;
    }
    step_ = step;
    if (transition_) {
        // Ends the previous move where it was going; its finished() tidies up.
        transition_->setCurrentTime(transition_->totalDuration());
    }
    QWidget* previous = content_;
    content_ = makeContent(step);
    indicator_->setCurrent(static_cast<int>(stepIndex(step)));

    const int width = host_->width();
    content_->setGeometry(host_->rect());
    auto* group = new QParallelAnimationGroup(this);
    addSlide(*group, *content_, QPoint(width, 0), QPoint(0, 0), 0.0, 1.0);
    if (previous != nullptr) {
        previous->setEnabled(false);
        addSlide(*group, *previous, previous->pos(), QPoint(-width, 0), 1.0, 0.0);
    }
    const QPointer<QWidget> incoming(content_);
    const QPointer<QWidget> outgoing(previous);
    connect(group, &QAbstractAnimation::finished, this, [this, incoming, outgoing, group] {
        if (outgoing) {
            outgoing->hide();
            outgoing->deleteLater();
        }
        if (incoming) {
            incoming->setGraphicsEffect(nullptr);
            incoming->move(0, 0);
        }
        group->deleteLater();
        if (transition_ == group) {
            transition_ = nullptr;
            emit transitionFinished();
        }
    });
    transition_ = group;
    content_->show();
    group->start();
    emit stepChanged(step);
}

void OnboardingFlowView::finish() {
    services_.backend.preferences().setBool(Preferences::onboardingCompletedKey, true);
    onFinished_();
}

void OnboardingFlowView::moveTo(std::optional<Step> step) {
    if (step) {
        setStep(*step);
    }
}

bool OnboardingFlowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize && content_ != nullptr) {
        content_->resize(host_->size());
        if (!transition_) {
            content_->move(0, 0);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* OnboardingFlowView::makeContent(Step step) {
    QWidget* page = nullptr;
    switch (step) {
    case Step::welcome:
        page = welcomeContent();
        break;
    case Step::tourChat:
    case Step::tourMeetings:
    case Step::tourPages:
    case Step::tourContext:
        page = tourScreen(step);
        break;
    case Step::accessibility:
        page = new AccessibilityPrimingView(
            services_, [this] { moveTo(OnboardingTransitions::advance(Step::accessibility)); }, host_);
        break;
    case Step::permissions:
        page = new PermissionPrimingView(
            services_, [this] { moveTo(OnboardingTransitions::advance(Step::permissions)); }, host_);
        break;
    case Step::startingContext:
        page = new StartingContextView(
            services_.backend, [this] { finish(); }, host_);
        break;
    }
    page->setParent(host_);
    page->setGeometry(host_->rect());
    page->show();
    return page;
}

QWidget* OnboardingFlowView::welcomeContent() {
    auto* page = new QWidget(host_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(28);
    layout->addStretch(1);
    layout->addWidget(new GradientBadge(QStringLiteral("sparkles"), 84, 34, page), 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(12);
    QLabel* title =
        wrappingLabel(QStringLiteral("Kelvor is ready"), 26, QFont::DemiBold, kelvorNavy(), 440, page);
    applyTextStyle(*title, kelvorHeading());
    texts->addWidget(title, 0, Qt::AlignHCenter);
    texts->addWidget(wrappingLabel(QStringLiteral("Your second memory, on your computer."), 16, QFont::Medium,
                                   kelvorNavy(), 440, page),
                     0, Qt::AlignHCenter);
    texts->addWidget(
        wrappingLabel(QStringLiteral("Take a quick tour of what you can do. It takes about a minute."), 14,
                      QFont::Normal, kelvorGray(), 440, page),
        0, Qt::AlignHCenter);
    layout->addLayout(texts);

    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(8);
    takeTour_ = new KelvorPrimaryButton(QStringLiteral("Take the tour"), {}, page);
    takeTour_->setFixedWidth(320);
    buttons->addWidget(takeTour_, 0, Qt::AlignHCenter);
    skip_ = plainTextButton(QStringLiteral("Skip"), kelvorGray(), page, 12, QFont::Normal);
    buttons->addWidget(skip_, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(takeTour_, &QAbstractButton::clicked, this,
            [this] { moveTo(OnboardingTransitions::advance(Step::welcome)); });
    connect(skip_, &QAbstractButton::clicked, this,
            [this] { moveTo(OnboardingTransitions::skip(Step::welcome)); });
    return page;
}

QWidget* OnboardingFlowView::tourScreen(Step step) {
    const std::optional<TourContent> texts = tourContent(step);
    QWidget* mockup = nullptr;
    switch (step) {
    case Step::tourChat:
        mockup = new ChatTourMockup();
        break;
    case Step::tourMeetings:
        mockup = new MeetingsListTourMockup(MeetingsListTourMockup::tourRows());
        break;
    case Step::tourPages:
        mockup = new MeetingWorkspaceTourMockup(services_.backend.timers());
        break;
    default:
        mockup = new ContextControlTourMockup();
        break;
    }
    return new FeatureTourScreen(texts->title, texts->subtitle, texts->points, mockup,
                                 {[this, step] { moveTo(OnboardingTransitions::back(step)); },
                                  [this, step] { moveTo(OnboardingTransitions::advance(step)); },
                                  [this, step] { moveTo(OnboardingTransitions::skip(step)); }},
                                 host_);
}

} // namespace kelvor::app
