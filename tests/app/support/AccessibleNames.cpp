#include "support/AccessibleNames.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

namespace kelvor::testing {
namespace {

bool isControl(const QAccessibleInterface& element) {
    switch (element.role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Dial:
    case QAccessible::HotkeyField:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::MenuItem:
        return true;
    case QAccessible::EditableText:
        // A read-only text view is something to read, not a field.
        return !element.state().readOnly;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface& element) {
    QString line = QString::number(static_cast<int>(element.role()), 16);
    line = QStringLiteral("role 0x") + line;
    if (QObject* object = element.object()) {
        line += QStringLiteral(" ") + QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty()) {
            line += QStringLiteral(" '") + object->objectName() + QStringLiteral("'");
        }
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            if (!widget->toolTip().isEmpty()) {
                line += QStringLiteral(" (tooltip '") + widget->toolTip() + QStringLiteral("')");
            }
        }
    }
    const QRect rect = element.rect();
    line +=
        QStringLiteral(" at %1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    const QString description = element.text(QAccessible::Description);
    if (!description.isEmpty()) {
        line += QStringLiteral(" described '") + description + QStringLiteral("'");
    }
    return line;
}

void collect(QAccessibleInterface* element, QStringList& found, int depth) {
    if (element == nullptr || !element->isValid() || depth > 64 || element->state().invisible) {
        return;
    }
    if (isControl(*element) && element->text(QAccessible::Name).trimmed().isEmpty()) {
        found << describe(*element);
    }
    const int count = element->childCount();
    for (int i = 0; i < count; ++i) {
        collect(element->child(i), found, depth + 1);
    }
}

} // namespace

QStringList unnamedControls(QWidget& root) {
    QStringList found;
    collect(QAccessible::queryAccessibleInterface(&root), found, 0);
    return found;
}

QStringList unnamedControlsOnScreen() {
    QStringList found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            found << unnamedControls(*window);
        }
    }
    return found;
}

} // namespace kelvor::testing
