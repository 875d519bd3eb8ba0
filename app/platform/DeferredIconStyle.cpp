/*
 * Gives the two tool bar extension icons, when asked for without a style option, an engine through
 * which the base style is asked only at first use; every other request goes to QProxyStyle as it
 * is.
 */
#include "platform/DeferredIconStyle.h"

#include "platform/LazyIconEngine.h"

#include <QPointer>
#include <QWidget>

DeferredIconStyle::DeferredIconStyle(QStyle* base)
    : QProxyStyle(base)
{
}

QIcon DeferredIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                      const QWidget* widget) const
{
    if (!option
        && (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton)) {
        // The base style's icon, asked for on first use.
        auto make = [style = QPointer<QStyle>(baseStyle()), standardIcon, widget = QPointer<const QWidget>(widget)] {
            // A style destroyed before first use gives an empty icon, and a destroyed widget is
            // passed on as null.
            return style ? style->standardIcon(standardIcon, nullptr, widget.data()) : QIcon();
        };
        return QIcon(new LazyIconEngine(std::make_shared<const LazyIconEngine::Maker>(std::move(make)),
                                        QStringLiteral("OvrinDeferredIcon")));
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

#include "moc_DeferredIconStyle.cpp"
