#pragma once

#include "coordinator/MeetingRecordingState.h"

#include <QVariantAnimation>
#include <QWidget>
#include <optional>

class QLabel;

namespace kelvor::app {

class RowFade;

// The live meeting's dot: 7 across, red and pulsing between full and 30 %
// opacity (0.8 s each way, eased in and out) while recording; a still grey
// dot at 70 % in every other state.
class SidebarLiveBadge final : public QWidget {
    Q_OBJECT

public:
    explicit SidebarLiveBadge(QWidget* parent = nullptr);

    void setState(MeetingRecordingState state);
    [[nodiscard]] MeetingRecordingState state() const { return state_; }
    [[nodiscard]] bool isPulsing() const { return pulse_.state() == QAbstractAnimation::Running; }
    [[nodiscard]] QColor dotColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MeetingRecordingState state_ = MeetingRecordingState::idle;
    QVariantAnimation pulse_;
};

// A sidebar entry that is not a chat: icon, label and, for a live meeting,
// the badge. Hovering changes only its text colour. It takes no clicks
// itself: it reports them (clicked) and the pointer's crossings
// (hoverChanged); it shows the pointing hand while hovered. Main thread only.
class SidebarRow final : public QWidget {
    Q_OBJECT

public:
    SidebarRow(const QString& label, QString icon, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setHovered(bool hovered);
    void setLiveState(std::optional<MeetingRecordingState> state);

    [[nodiscard]] bool isSelected() const { return isSelected_; }
    [[nodiscard]] QString label() const;
    [[nodiscard]] SidebarLiveBadge* badge() const { return liveState_ ? badge_ : nullptr; }
    [[nodiscard]] bool showsFade() const;

signals:
    void clicked();
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void restyle();
    [[nodiscard]] QColor foreground() const;

    QString icon_;
    QLabel* label_;
    SidebarLiveBadge* badge_;
    RowFade* fade_;
    bool isSelected_ = false;
    bool isHovered_ = false;
    std::optional<MeetingRecordingState> liveState_;
};

} // namespace kelvor::app
