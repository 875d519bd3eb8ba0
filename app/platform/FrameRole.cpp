#include "platform/FrameRole.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

constexpr const char* frameProperty = "ovrinFrame";

QAccessibleInterface* frameInterface(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(frameProperty).toBool())
        return nullptr;
    // Asked once per class from the object's own upwards: answer for the first only.
    if (className != QLatin1String(widget->metaObject()->className()))
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void announceAsFrame(QWidget* window)
{
    static const bool installed = (QAccessible::installFactory(frameInterface), true);
    Q_UNUSED(installed);
    window->setProperty(frameProperty, true);
}
