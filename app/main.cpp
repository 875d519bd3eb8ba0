// Ovrin's entry: a Qt application whose first (and usually only) process shows the
// connections window; a second launch hands its files to the first and ends.
#include "engine/AppShutdown.h"
#include "platform/DeferredIconStyle.h"
#include "platform/DisabledIconStyle.h"
#include "platform/FileArguments.h"
#include "platform/QtTexts.h"
#include "shell/OvrinApplication.h"
#include "platform/ReadablePalette.h"

#include <QApplication>
#include <QDir>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    // Fontconfig reads its configuration and font caches on first use: that runs here beside
    // the connection to the display rather than before the first label can be measured.
    std::jthread fonts([] { FcInit(); });
    QApplication app(argc, argv);
    QApplication::setStyle(new DeferredIconStyle(new DisabledIconStyle(QApplication::style())));
    QApplication::setOrganizationName(QStringLiteral("Ovrin"));
    QApplication::setApplicationName(QStringLiteral("Ovrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ovrin"));
    QApplication::setApplicationVersion(QStringLiteral(OVRIN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ovrin"));
    QtTexts::install();
    // Only where the desktop's secondary text is too faint: a palette set here no longer
    // follows the desktop's changes.
    if (const QPalette readable = readablePalette(QApplication::palette()); readable != QApplication::palette())
        QApplication::setPalette(readable);

    // Joined before any text is measured: a thread that asks for the configuration while it
    // is still being read reads all of it again itself rather than wait for the rest.
    fonts.join();

    // Qt's own arguments are gone from argv by now.
    QList<QByteArray> skipped;
    const QStringList arguments = textArguments(argc, argv, &skipped);
    for (const QByteArray& argument : skipped)
        std::fprintf(stderr, "ovrin: %s is not opened: its name is not UTF-8\n", argument.constData());

    int status = 0;
    {
        OvrinApplication ovrin;
        if (!ovrin.startOrHandOver(arguments, QDir::currentPath()))
            status = QApplication::exec();
    }
    // Connections close (with a deadline) before the application object goes.
    AppShutdown::run();
    return status;
}
