#include "shell/ShellIcons.h"

#include <QApplication>

QIcon shellIcon(const QString& themeName, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}
