// GoogleTest entry for front-end tests: a QApplication on the offscreen platform, so
// models get a real event loop and widgets can be shown and grabbed. The tests of models are
// built without QtGui and get a QCoreApplication.
#include "platform/QtTexts.h"

#ifdef QT_WIDGETS_LIB
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Screenshot runs choose their own platform (an X server); every other run is offscreen.
    if (!qEnvironmentVariableIsSet("OVRIN_SCREENSHOTS"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    TestApplication::setOrganizationName("Ovrin");
    TestApplication::setApplicationName("Ovrin");
    // The program shows Qt's own texts in Danish; so do the tests.
    QtTexts::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
