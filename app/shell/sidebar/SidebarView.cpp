#include "shell/sidebar/SidebarView.h"

#include "account/AccountService.h"
#include "chat/store/ChatStore.h"
#include "coordinator/BackendCoordinator.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "shell/sidebar/ChatThreadRow.h"
#include "shell/sidebar/MenuPlacement.h"
#include "shell/sidebar/RowChrome.h"
#include "shell/sidebar/SidebarMenus.h"
#include "shell/sidebar/SidebarPills.h"
#include "shell/sidebar/SidebarRow.h"
#include "shell/window/MainViewState.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

namespace kelvor::app {
namespace {

// A 1-high divider line in the platform's light grey.
QWidget* hairline(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, withOpacity(kelvorNavy(), 0.08));
    line->setPalette(palette);
    return line;
}

QVBoxLayout* column(int left, int top, int right, int bottom, int spacing) {
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

SidebarView::SidebarView(Services services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      newChat_(new SidebarRow(QStringLiteral("New Chat"), QStringLiteral("square.and.pencil"), this)),
      meetingNotes_(new SidebarRow(QStringLiteral("Meeting Notes"), QStringLiteral("person.2"), this)),
      chatsSection_(new QWidget(this)),
      chatsHeader_(new QLabel(QStringLiteral("Chats"), chatsSection_)),
      scroll_(new QScrollArea(chatsSection_)),
      rowsColumn_(column(0, 0, 0, 0, 2)),
      bottomSpacer_(new QWidget(this)),
      rowMenuBackdrop_(new QWidget(this)),
      contextPill_(new ContextPill(this)),
      profilePill_(new ProfilePill(this)) {
    setFocusPolicy(Qt::ClickFocus);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addSpacing(52);

    auto* top = column(12, 0, 12, 0, 2);
    top->addWidget(newChat_);
    top->addWidget(meetingNotes_);
    root->addLayout(top);
    auto* divider = column(16, 10, 16, 10, 0);
    divider->addWidget(hairline(this));
    root->addLayout(divider);

    chatsHeader_->setTextFormat(Qt::PlainText);
    chatsHeader_->setFont(kelvorFont(11, QFont::DemiBold));
    chatsHeader_->setContentsMargins(10, 8, 10, 2);
    setForeground(*chatsHeader_, kelvorGray());
    auto* rowsHolder = new QWidget();
    rowsHolder->setLayout(rowsColumn_);
    rowsColumn_->addStretch(1);
    scroll_->setWidget(rowsHolder);
    // The rows sit on the sidebar's own background (setWidget turns filling on).
    rowsHolder->setAutoFillBackground(false);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* chats = column(12, 0, 12, 0, 2);
    chats->addWidget(chatsHeader_);
    chats->addWidget(scroll_, 1);
    chatsSection_->setLayout(chats);
    root->addWidget(chatsSection_, 1);
    bottomSpacer_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    root->addWidget(bottomSpacer_, 1);

    auto* bottom = column(16, 0, 16, 12, 0);
    bottom->addWidget(hairline(this));
    bottom->addSpacing(8);
    bottom->addWidget(contextPill_);
    bottom->addSpacing(4);
    bottom->addWidget(profilePill_);
    root->addLayout(bottom);

    rowMenuBackdrop_->hide();
    rowMenuBackdrop_->installEventFilter(this);

    connect(newChat_, &SidebarRow::clicked, this, &SidebarView::startNewChat);
    connect(newChat_, &SidebarRow::hoverChanged, this, [this](bool hovered) {
        isNewChatHovered_ = hovered;
        refresh();
    });
    connect(meetingNotes_, &SidebarRow::clicked, this, &SidebarView::showMeetingNotes);
    connect(meetingNotes_, &SidebarRow::hoverChanged, this, [this](bool hovered) {
        hoveredItem_ = hovered ? std::optional(SidebarItem::meetingNotes) : std::nullopt;
        refresh();
    });
    connect(contextPill_, &QAbstractButton::clicked, this, &SidebarView::toggleContextMenu);
    connect(profilePill_, &QAbstractButton::clicked, this, &SidebarView::toggleProfileMenu);

    connect(&services_.state, &MainViewState::changed, this, &SidebarView::refresh);
    connect(&services_.chatStore, &ChatStore::sessionsChanged, this, &SidebarView::rebuildRows);
    connect(&services_.chatStore, &ChatStore::selectionChanged, this, &SidebarView::refresh);
    for (const auto signal :
         {&BackendCoordinator::meetingRecordingChanged, &BackendCoordinator::meetingSessionIDChanged,
          &BackendCoordinator::contextCollectionEnabledChanged, &BackendCoordinator::captureStateChanged,
          &BackendCoordinator::accessibilityTrustedChanged}) {
        connect(&services_.backend, signal, this, &SidebarView::refresh);
    }
    rebuildRows();
}

SidebarView::~SidebarView() = default;

ChatThreadRow* SidebarView::row(const QString& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

std::vector<ChatThreadRow*> SidebarView::rows() const {
    std::vector<ChatThreadRow*> ordered;
    for (const ChatThreadSummary& thread : services_.chatStore.sessions()) {
        if (auto* found = row(thread.id)) {
            ordered.push_back(found);
        }
    }
    return ordered;
}

void SidebarView::rebuildRows() {
    const auto& threads = services_.chatStore.sessions();
    std::map<QString, ChatThreadRow*> kept;
    for (const ChatThreadSummary& thread : threads) {
        ChatThreadRow* existing = row(thread.id);
        if (existing == nullptr) {
            existing = new ChatThreadRow(thread.id, scroll_->widget());
            const QString id = thread.id;
            connect(existing, &ChatThreadRow::clicked, this, [this, id] { openChat(id); });
            connect(existing, &ChatThreadRow::hoverChanged, this, [this, id](bool hovered) {
                if (hovered) {
                    hoveredChatID_ = id;
                } else if (hoveredChatID_ == id) {
                    hoveredChatID_.reset();
                }
                refreshRows();
            });
            connect(existing, &ChatThreadRow::openMenuRequested, this, [this, id] { toggleRowMenu(id); });
            connect(existing, &ChatThreadRow::renameTextEdited, this,
                    [this](const QString& text) { renameText_ = text; });
            connect(existing, &ChatThreadRow::commitRenameRequested, this, [this, id] { commitRename(id); });
            connect(existing, &ChatThreadRow::cancelRenameRequested, this, &SidebarView::cancelRename);
        }
        kept[thread.id] = existing;
        rowsColumn_->removeWidget(existing);
    }
    for (auto& [id, gone] : rows_) {
        if (!kept.contains(id)) {
            if (hoveredChatID_ == id) {
                hoveredChatID_.reset();
            }
            gone->hide();
            gone->deleteLater();
        }
    }
    rows_ = std::move(kept);
    int index = 0;
    for (const ChatThreadSummary& thread : threads) {
        rowsColumn_->insertWidget(index++, rows_[thread.id]);
        rows_[thread.id]->show();
    }
    refresh();
}

bool SidebarView::isRowSelected(const QString& id) const {
    return services_.state.isShowingChat() && services_.chatStore.selection().isSession(id);
}

void SidebarView::refresh() {
    const MainViewState& state = services_.state;
    newChat_->setSelected(state.isShowingChat() && services_.chatStore.selection().isDraft());
    newChat_->setHovered(isNewChatHovered_);
    meetingNotes_->setSelected(!state.isShowingChat() && state.selectedItem() == SidebarItem::meetingNotes);
    meetingNotes_->setHovered(hoveredItem_ == SidebarItem::meetingNotes);
    meetingNotes_->setLiveState(services_.backend.meetingSessionID()
                                    ? std::optional(services_.backend.meetingRecording())
                                    : std::nullopt);
    const bool hasThreads = !services_.chatStore.sessions().empty();
    chatsSection_->setVisible(hasThreads);
    bottomSpacer_->setVisible(!hasThreads);
    contextPill_->setStatus(services_.backend.contextCollectionStatus());
    contextPill_->setMenuOpen(state.isContextMenuOpen());
    profilePill_->setDisplayName(services_.auth.displayName());
    refreshRows();
}

void SidebarView::refreshRows() {
    for (const ChatThreadSummary& thread : services_.chatStore.sessions()) {
        if (ChatThreadRow* found = row(thread.id)) {
            found->apply(
                {
                    .title = thread.title,
                    .isSelected = isRowSelected(thread.id),
                    .isHovered = hoveredChatID_ == thread.id,
                    .isPinned = thread.isPinned,
                    .isRenaming = renamingChatID_ == thread.id,
                    .isMenuOpen = menuChatID_ == thread.id,
                },
                renameText_);
        }
    }
    refreshRowMenu();
}

void SidebarView::refreshRowMenu() {
    const ChatThreadSummary* thread = nullptr;
    for (const ChatThreadSummary& listed : services_.chatStore.sessions()) {
        if (listed.id == menuChatID_) {
            thread = &listed;
            break;
        }
    }
    ChatThreadRow* anchor = thread != nullptr ? row(thread->id) : nullptr;
    const std::optional<std::pair<QString, bool>> wanted =
        anchor != nullptr && chatsSection_->isVisible()
            ? std::optional(std::pair(thread->id, thread->isPinned))
            : std::nullopt;
    if (rowMenu_ != nullptr && wanted != rowMenuFor_) {
        rowMenu_->hide();
        rowMenu_->deleteLater();
        rowMenu_ = nullptr;
    }
    rowMenuFor_ = wanted;
    if (!wanted) {
        rowMenuBackdrop_->hide();
        return;
    }
    if (rowMenu_ == nullptr) {
        const QString id = thread->id;
        rowMenu_ = new ChatRowOptionsMenu(
            thread->isPinned, [this, id] { beginRename(id); }, [this, id] { togglePin(id); },
            [this, id] { requestDelete(id); }, this);
        rowMenu_->setAttribute(Qt::WA_NoMousePropagation);
    }
    rowMenuBackdrop_->setGeometry(chatsSection_->geometry());
    rowMenuBackdrop_->show();
    rowMenuBackdrop_->raise();
    const QRect rowRect(anchor->mapTo(chatsSection_, QPoint(0, 0)), anchor->size());
    rowMenu_->move(chatsSection_->pos() + menuPlacement::rowMenuOrigin(chatsSection_->width(), rowRect));
    rowMenu_->show();
    rowMenu_->raise();
}

void SidebarView::setMenuChatID(std::optional<QString> id) {
    menuChatID_ = std::move(id);
    refreshRows();
}

void SidebarView::startNewChat() {
    ChatStore& store = services_.chatStore;
    auto draft = store.makeDraftModel();
    store.setSelection(ChatSelection::draft());
    store.setActiveModel(std::move(draft));
    services_.state.setShowingChat(true);
    refresh();
}

void SidebarView::showMeetingNotes() {
    services_.state.setSelectedItem(SidebarItem::meetingNotes);
    services_.state.setShowingChat(false);
}

void SidebarView::openChat(const QString& id) {
    if (renamingChatID_ == id) {
        return;
    }
    services_.chatStore.select(id);
    services_.state.setShowingChat(true);
}

void SidebarView::toggleRowMenu(const QString& id) {
    setMenuChatID(menuChatID_ == id ? std::nullopt : std::optional(id));
}

void SidebarView::beginRename(const QString& id) {
    menuChatID_.reset();
    for (const ChatThreadSummary& thread : services_.chatStore.sessions()) {
        if (thread.id == id) {
            renameText_ = thread.title;
        }
    }
    renamingChatID_ = id;
    refreshRows();
}

void SidebarView::commitRename(const QString& id) {
    const QString text = renameText_;
    renamingChatID_.reset();
    refreshRows();
    services_.chatStore.rename(id, text);
}

void SidebarView::cancelRename() {
    renamingChatID_.reset();
    refreshRows();
}

void SidebarView::togglePin(const QString& id) {
    setMenuChatID(std::nullopt);
    services_.chatStore.togglePin(id);
}

void SidebarView::requestDelete(const QString& id) {
    setMenuChatID(std::nullopt);
    services_.chatStore.setPendingDeleteChatID(id);
}

void SidebarView::toggleContextMenu() {
    services_.state.setProfileMenuOpen(false);
    services_.state.setContextMenuOpen(!services_.state.isContextMenuOpen());
}

void SidebarView::toggleProfileMenu() {
    services_.state.setContextMenuOpen(false);
    services_.state.setProfileMenuOpen(!services_.state.isProfileMenuOpen());
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rowMenuBackdrop_ && event->type() == QEvent::MouseButtonPress) {
        setMenuChatID(std::nullopt);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (menuChatID_) {
        refreshRowMenu();
    }
}

void SidebarView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), sidebarBackground());
}

} // namespace kelvor::app
