// GoogleTest entry for front-end tests: a QApplication on the offscreen platform, so
// models get a real event loop and widgets can be shown and grabbed.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // OVRIN_TEST_QPA=xcb: the screenshot runs under Xvfb; every other run stays offscreen.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("OVRIN_TEST_QPA") ? QByteArray("offscreen")
                                                                          : qgetenv("OVRIN_TEST_QPA"));
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Ovrin");
  QApplication::setApplicationName("Ovrin");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
