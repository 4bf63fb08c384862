#pragma once

#include <QLineEdit>
#include <functional>

namespace kelvor::app {

// The workspace's title field: plain, 17 semibold heading in `kelvorNavy`,
// the placeholder shown verbatim while empty. The text is the caller's on
// every keystroke; a commit (which passes nothing) comes when the field
// loses focus, and on Return, which also gives the focus up, so Return
// commits twice. Main thread only.
class EditableMeetingTitle final : public QLineEdit {
    Q_OBJECT

public:
    EditableMeetingTitle(const QString& placeholder, std::function<void()> onCommit,
                         QWidget* parent = nullptr);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::function<void()> onCommit_;
};

} // namespace kelvor::app
