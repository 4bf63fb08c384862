#pragma once

#include "notes/model/SlashCommand.h"

#include <QWidget>
#include <functional>
#include <vector>

namespace kelvor {

// The floating "/" menu: one row per matching block kind (icon tile, title,
// subtitle), the keyboard's row highlighted, or "No matching blocks". A click
// on a row reports that row's command. Never takes the keyboard focus, so the
// text keeps its caret. Main thread only.
class SlashMenuView : public QWidget {
    Q_OBJECT

public:
    static constexpr int menuWidth = 260;

    explicit SlashMenuView(QWidget* parent = nullptr);

    void setCommands(std::vector<SlashCommand> commands, int selectedIndex);
    void setOnPick(std::function<void(const SlashCommand&)> onPick) { onPick_ = std::move(onPick); }

    const std::vector<SlashCommand>& commands() const { return commands_; }
    int selectedIndex() const { return selectedIndex_; }
    // The rectangle of row `index` in the menu's coordinates.
    QRect rowRect(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<SlashCommand> commands_;
    int selectedIndex_ = 0;
    std::function<void(const SlashCommand&)> onPick_;
};

} // namespace kelvor
