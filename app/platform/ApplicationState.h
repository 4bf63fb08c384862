#pragma once

#include <QObject>

class QWindow;

namespace kelvor::app {

// Whether the application is the active one, following
// QGuiApplication::applicationStateChanged: becameActive and resignedActive
// fire on each change between active and any other state. A floating panel
// (a window carrying the property `floatingPanelProperty`) holding the focus
// does not make the application active: typing into one leaves the main
// window's state alone. Main thread only.
class ApplicationState : public QObject {
    Q_OBJECT

public:
    // Follows the running application when `followApplication` (tests report states themselves).
    explicit ApplicationState(QObject* parent = nullptr, bool followApplication = true);

    [[nodiscard]] bool isActive() const noexcept { return active_; }
    // A new state of the application.
    void report(Qt::ApplicationState state);

    static constexpr const char* floatingPanelProperty = "kelvorFloatingPanel";
    static bool isFloatingPanel(const QWindow* window);

signals:
    void becameActive();
    void resignedActive();

private:
    bool active_ = false;
};

} // namespace kelvor::app
