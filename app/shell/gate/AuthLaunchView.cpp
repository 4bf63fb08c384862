#include "shell/gate/AuthLaunchView.h"

#include "account/AccountService.h"
#include "account/ui/AccountWidgets.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>

namespace kelvor::app {

AuthLaunchView::AuthLaunchView(AccountService& auth, QWidget* parent)
    : QWidget(parent),
      auth_(auth),
      signIn_(new KelvorPrimaryButton(QStringLiteral("Sign in / Create account"), {}, this)),
      spinner_(new KelvorSpinner(14, 2, {withOpacity(Qt::white, 0.5), Qt::white}, signIn_)),
      cancel_(plainTextButton(QStringLiteral("Cancel"), kelvorBlue(), this)),
      tryAgain_(plainTextButton(QStringLiteral("Try Again"), kelvorBlue(), this)),
      errorBox_(new RoundedPanel(withOpacity(kelvorSystemRed(), 0.08), std::nullopt, this)),
      errorLabel_(plainTextLabel({}, 12, QFont::Normal, kelvorSystemRed(), errorBox_)) {
    auto* content = new QWidget(this);
    content->setFixedWidth(contentWidth);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(28);

    auto* mark = new QLabel(content);
    mark->setPixmap(kelvorMarkMonochromeIcon(kelvorBlue()).pixmap(QSize(40, 40)));
    mark->setFixedSize(40, 40);
    stack->addWidget(mark, 0, Qt::AlignHCenter);

    auto* greeting = new QVBoxLayout();
    greeting->setSpacing(6);
    auto* welcome =
        plainTextLabel(QStringLiteral("Welcome to Kelvor"), 24, QFont::DemiBold, kelvorNavy(), content);
    welcome->setAlignment(Qt::AlignHCenter);
    welcome->setWordWrap(true);
    auto* invitation = plainTextLabel(
        QStringLiteral("Sign in or create your account to start your second memory on this computer."), 14,
        QFont::Normal, kelvorNavy(), content);
    invitation->setAlignment(Qt::AlignHCenter);
    invitation->setWordWrap(true);
    invitation->setFixedSize(contentWidth, invitation->heightForWidth(contentWidth));
    greeting->addWidget(welcome);
    greeting->addWidget(invitation);
    stack->addLayout(greeting);

    auto* actions = new QVBoxLayout();
    actions->setSpacing(12);
    actions->addWidget(signIn_);
    actions->addWidget(cancel_, 0, Qt::AlignHCenter);
    actions->addWidget(tryAgain_, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout(errorBox_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    errorSymbol_ =
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, kelvorSystemRed(), errorBox_);
    row->addWidget(errorSymbol_, 0, Qt::AlignTop);
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(errorLabel_, 1, Qt::AlignTop);
    actions->addWidget(errorBox_);

    auto* note = plainTextLabel(QStringLiteral("Opens Kelvor's secure sign-in in your browser."), 11,
                                QFont::Normal, kelvorGray(), content);
    note->setAlignment(Qt::AlignHCenter);
    actions->addWidget(note);
    stack->addLayout(actions);
    signIn_->setParent(content);
    cancel_->setParent(content);
    tryAgain_->setParent(content);
    errorBox_->setParent(content);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 40, 40, 40);
    page->addStretch(1);
    page->addWidget(content, 0, Qt::AlignHCenter);
    page->addStretch(1);

    signIn_->installEventFilter(this);
    connect(signIn_, &QAbstractButton::clicked, this, [this] { auth_.beginSignIn(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { auth_.cancelSignIn(); });
    connect(tryAgain_, &QAbstractButton::clicked, this, [this] { auth_.retrySessionRead(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (auth_.canCancelSignIn()) {
            auth_.cancelSignIn();
        }
    });
    connect(&auth_, &AccountService::stateChanged, this, &AuthLaunchView::follow);
    follow();
}

void AuthLaunchView::follow() {
    const bool working = auth_.isWorking();
    // Whether a session is stored is not known yet: signing in waits.
    const bool sessionUnknown = auth_.canRetrySessionRead();
    signIn_->setEnabled(!working && !sessionUnknown);
    signIn_->setButtonStyle({.isDisabled = working || sessionUnknown, .isCompact = false});
    spinner_->setVisible(working);
    placeSpinner();
    cancel_->setVisible(auth_.canCancelSignIn());
    tryAgain_->setVisible(sessionUnknown);
    const auto message = auth_.errorMessage();
    errorLabel_->setText(message.value_or(QString()));
    // A wrapped label's own hint guesses a narrower width: give it the
    // height its text needs at the box's width.
    const int width = contentWidth - 2 * 10 - 8 - errorSymbol_->width();
    const int height = std::max(0, errorLabel_->heightForWidth(width));
    errorLabel_->setFixedSize(width, height);
    errorBox_->setFixedHeight(std::max(height, errorSymbol_->height()) + 2 * 10);
    errorBox_->setVisible(message.has_value());
}

void AuthLaunchView::placeSpinner() {
    // Left of the centred label, 8 apart.
    const int label = QFontMetrics(signIn_->font()).horizontalAdvance(signIn_->text());
    const int x = signIn_->width() / 2 - label / 2 - 8 - spinner_->width();
    spinner_->move(std::max(4, x), (signIn_->height() - spinner_->height()) / 2);
}

bool AuthLaunchView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == signIn_ && event->type() == QEvent::Resize) {
        placeSpinner();
    }
    return QWidget::eventFilter(watched, event);
}

void AuthLaunchView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

} // namespace kelvor::app
