#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;

namespace kelvor::app {

// The meetings pane until the meetings interface lands; it keeps whether it
// is the visible detail right now.
class MeetingNotesPlaceholder final : public QWidget {
    Q_OBJECT

public:
    explicit MeetingNotesPlaceholder(QWidget* parent = nullptr);
    void setPaneVisible(bool visible) { isPaneVisible_ = visible; }
    [[nodiscard]] bool isPaneVisible() const { return isPaneVisible_; }

private:
    bool isPaneVisible_ = false;
};

// The settings overlay until the settings land: a heading and a "Done"
// button that calls `onClose`.
class SettingsPlaceholder final : public QWidget {
    Q_OBJECT

public:
    SettingsPlaceholder(std::function<void()> onClose, QWidget* parent = nullptr);
    [[nodiscard]] QAbstractButton& closeButton() const { return *close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* close_;
};

} // namespace kelvor::app
