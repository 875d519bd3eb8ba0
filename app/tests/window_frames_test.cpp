// Windows open where and as large as they were last closed, on the screens there are now.
#include "platform/WindowFrames.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// One row of the clamp table: the frame as saved, the screens there are now, and the frame that
// clampedToScreens must return for them.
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
    // Worked case: a frame at x 1500, 900 × 700, with only the 1280 × 800 laptop left, moves to x
    // 1280 − 900 = 380 and y 800 − 700 = 100. A frame from x 1200 to 2000 overlaps the laptop by
    // 80 and the external screen by 720, so it goes onto the external screen at x 1280.
    const ClampCase cases[] = {
        {"inside stays", QRect(100, 100, 800, 600), {laptop}, QRect(100, 100, 800, 600)},
        {"off the right edge comes back", QRect(1000, 100, 800, 600), {laptop}, QRect(480, 100, 800, 600)},
        {"on a screen that is gone", QRect(1500, 200, 900, 700), {laptop}, QRect(380, 100, 900, 700)},
        {"taller than the screen shrinks", QRect(0, 0, 600, 680), {QRect(0, 0, 1024, 600)}, QRect(0, 0, 600, 600)},
        {"mostly on the second screen", QRect(1200, 50, 800, 600), {laptop, external}, QRect(1280, 50, 800, 600)},
        {"above the top", QRect(10, -300, 400, 400), {laptop}, QRect(10, 0, 400, 400)},
    };
    // Each row's name goes with its failure, so a broken row can be told from the others.
    for (const ClampCase& c : cases)
        EXPECT_EQ(WindowFrames::clampedToScreens(c.frame, c.screens), c.expected) << c.name;
}

TEST(WindowFrames, EachKindReopensWithItsLastSize)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("frames.ini")), QSettings::IniFormat);
    // Frames go to an INI file in a temporary folder. The store is set back to null before `store`
    // goes out of scope, so no pointer to it outlives the test.
    WindowFrames::setStore(&store);
    {
        QWidget first;
        WindowFrames::track(&first, QStringLiteral("connections"));
        first.resize(640, 480);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.resize(700, 500);
        // Gives the event loop time to deliver the 700 × 500 resize before the window closes and
        // its frame is saved.
        QTest::qWait(20);
        first.close();
    }
    QWidget again;
    // The frame saved at close is applied by track itself, before any show.
    WindowFrames::track(&again, QStringLiteral("connections"));
    EXPECT_EQ(again.size(), QSize(700, 500));
    QWidget other;
    other.resize(300, 200);
    // No frame has been saved under "settings", so this kind keeps the size it was given.
    WindowFrames::track(&other, QStringLiteral("settings"));
    EXPECT_EQ(other.size(), QSize(300, 200)) << "another kind keeps its own size";
    WindowFrames::setStore(nullptr);
}

// A workspace window's 1280 × 800 on a screen of that size (here the test screen, 800 × 800)
// and a frame saved on a larger screen open whole on the screen, the window manager's frame
// included; a size that fits is kept.
TEST(WindowFrames, AWindowOpensWholeOnTheScreen)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("frames.ini")), QSettings::IniFormat);
    WindowFrames::setStore(&store);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // 480 × 300 beyond the available area, so neither a new window of this size nor a frame saved
    // with it can fit.
    const QSize larger = available.size() + QSize(480, 300);
    // The bytes saveGeometry gives for a widget at that geometry, standing for a frame saved on
    // another screen.
    const auto savedFrame = [](const QRect& geometry) {
        QWidget elsewhere;
        elsewhere.setGeometry(geometry);
        return elsewhere.saveGeometry();
    };
    const struct {
        const char* name;
        QSize wanted;
        QByteArray saved;
        QSize expected;  // none: as large as the screen has room for
    } cases[] = {
        {"new, larger than the screen", larger, {}, {}},
        {"new, as large as the screen", available.size(), {}, {}},
        {"new, fits", QSize(640, 480), {}, QSize(640, 480)},
        {"saved on a larger screen", QSize(640, 480), savedFrame(QRect(QPoint(300, 200), larger)), {}},
        {"saved, fits", QSize(300, 200), savedFrame(QRect(40, 50, 500, 400)), QSize(500, 400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the frame that the previous case's window saved when it closed, so each case
        // starts only from its own saved bytes.
        store.remove(QStringLiteral("windowFrames/workspace"));
        if (!c.saved.isEmpty())
            store.setValue(QStringLiteral("windowFrames/workspace"), c.saved);
        QWidget window;
        window.resize(c.wanted);
        WindowFrames::track(&window, QStringLiteral("workspace"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // frameGeometry includes the window manager's frame, so the window must fit in the
        // available area with its decoration.
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "×" << window.frameGeometry().height();
        if (c.expected.isValid()) {
            EXPECT_EQ(window.size(), c.expected);
        } else {
            EXPECT_EQ(window.frameGeometry().size(), available.size()) << "as large as there is room for";
        }
        window.close();
    }
    WindowFrames::setStore(nullptr);
}

}  // namespace
