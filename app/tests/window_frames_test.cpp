// Windows open where and as large as they were last closed, on the screens there are now.
#include "platform/WindowFrames.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct ClampCase {
    const char* name;
    QRect frame;
    QList<QRect> screens;
    QRect expected;
};

TEST(WindowFrames, AFrameIsMovedAndShrunkOntoTheScreenItOverlapsMost)
{
    const QRect laptop(0, 0, 1280, 800);
    const QRect external(1280, 0, 1920, 1080);
    const ClampCase cases[] = {
        {"inside stays", QRect(100, 100, 800, 600), {laptop}, QRect(100, 100, 800, 600)},
        {"off the right edge comes back", QRect(1000, 100, 800, 600), {laptop}, QRect(480, 100, 800, 600)},
        {"on a screen that is gone", QRect(1500, 200, 900, 700), {laptop}, QRect(380, 100, 900, 700)},
        {"taller than the screen shrinks", QRect(0, 0, 600, 680), {QRect(0, 0, 1024, 600)}, QRect(0, 0, 600, 600)},
        {"mostly on the second screen", QRect(1200, 50, 800, 600), {laptop, external}, QRect(1280, 50, 800, 600)},
        {"above the top", QRect(10, -300, 400, 400), {laptop}, QRect(10, 0, 400, 400)},
    };
    for (const ClampCase& c : cases)
        EXPECT_EQ(WindowFrames::clampedToScreens(c.frame, c.screens), c.expected) << c.name;
}

TEST(WindowFrames, EachKindReopensWithItsLastSize)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("frames.ini")), QSettings::IniFormat);
    WindowFrames::setStore(&store);
    {
        QWidget first;
        WindowFrames::track(&first, QStringLiteral("connections"));
        first.resize(640, 480);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.resize(700, 500);
        QTest::qWait(20);
        first.close();
    }
    QWidget again;
    WindowFrames::track(&again, QStringLiteral("connections"));
    EXPECT_EQ(again.size(), QSize(700, 500));
    QWidget other;
    other.resize(300, 200);
    WindowFrames::track(&other, QStringLiteral("settings"));
    EXPECT_EQ(other.size(), QSize(300, 200)) << "another kind keeps its own size";
    WindowFrames::setStore(nullptr);
}

}  // namespace
