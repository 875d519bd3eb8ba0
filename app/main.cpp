// Ovrin's entry: a Qt application whose first (and usually only) process shows the
// connections window; a second launch hands its files to the first and ends.
#include "shell/OvrinApplication.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ovrin"));
    QApplication::setApplicationName(QStringLiteral("Ovrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ovrin"));
    QApplication::setDesktopFileName(QStringLiteral("ovrin"));

    OvrinApplication ovrin;
    if (ovrin.startOrHandOver(QApplication::arguments(), QDir::currentPath()))
        return 0;
    return QApplication::exec();
}
