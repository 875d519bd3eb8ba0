// GoogleTest entry for front-end tests: a QApplication on the offscreen platform, so
// models get a real event loop and widgets can be shown and grabbed.
#include "platform/QtTexts.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Screenshot runs choose their own platform (an X server); every other run is offscreen.
    if (!qEnvironmentVariableIsSet("OVRIN_SCREENSHOTS"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Ovrin");
    QApplication::setApplicationName("Ovrin");
    // The program shows Qt's own texts in Danish; so do the tests.
    QtTexts::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
