// Long lines put into the SQL editor of a query tab (the real QueryEditorView on a SQLite file,
// offscreen, 1280×800): `SELECT '<1,000,000 × a>';`, the same with 200,000 (200 kB), 10,000 ×
// "U+202E x" (a line of direction controls) and 200,000 × U+10FF80 (a line of characters
// outside the Basic Multilingual Plane, which is never cut). Each goes into an empty tab
//   - pasted: Ctrl+V, until all of it is in the editor and painted;
//   - undone and redone: Ctrl+Z, then Ctrl+Shift+Z, each until painted;
//   - typed at: a key at the end of the line, until painted;
//   - set: as the tab's text (from the history, or restored), until all of it is in and painted;
//   - pasted again into the emptied tab with Ctrl+Z pressed at once, while it goes in (the
//     editor takes no edit then), until all of it is in and painted.
// Beside them, the find bar's "Erstat alle" over lines of "xxxxxxxxx" (900,000 matches in 1 MB,
// and 90,000 in 100 kB), each x replaced by "y", and over one line of 200,000 × U+1F600, each
// replaced by "yy", until all of it is in and painted; then Ctrl+Z.
// For each: the longest time the GUI thread did not get back to its event loop (a 1 ms timer's
// largest gap; a key handled outside the loop counts whole), and the time until done. Goal:
// longest stall <= 100 ms on every one. Medians of 3 rounds (OVRIN_BENCH_ROUNDS; --quick: 1).
#include "bench_workspace.h"
#include "editor/FindBar.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/SQLTextView.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"
#include "offscreen_app.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QToolButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Step {
    const char* label;
    std::vector<double> stall, ms;
};

// One step: `act`, then until `done` (polling the loop as the application would turn it), a
// repaint of the editor and a short settle.
template <class Act, class Done>
void measure(Step& step, SQLTextView* editor, Act act, Done done)
{
    bench::StallWatch watch;
    QElapsedTimer t;
    t.start();
    act();
    if (!bench::spinUntil(done, 600000)) {
        std::fprintf(stderr, "%s: not done in ten minutes\n", step.label);
        std::exit(1);
    }
    editor->viewport()->repaint();
    step.ms.push_back(double(t.nsecsElapsed()) / 1e6);
    bench::spinFor(100);
    step.stall.push_back(watch.stop());
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const int rounds = roundsOr(app.quick() ? 1 : 3);
    bench::BenchWorkspace bench;
    if (!bench.connectNewSqlite(app.homeFile(QStringLiteral("paste.db"))))
        return 1;

    QString controls;
    for (int i = 0; i < 10000; ++i)
        controls += QStringLiteral("\u202E x");
    struct Text {
        const char* label;
        QString text;
        std::vector<Step> steps;
    };
    std::vector<Text> texts = {
        {"SELECT '<1,000,000 x a>';", QStringLiteral("SELECT '%1';").arg(QString(1000000, QLatin1Char('a'))), {}},
        {"SELECT '<200,000 x a>';", QStringLiteral("SELECT '%1';").arg(QString(200000, QLatin1Char('a'))), {}},
        {"10,000 x \"U+202E x\"", controls, {}},
        {"200,000 x U+10FF80", QString::fromUcs4(std::u32string(200000, U'\U0010FF80').data(), 200000), {}},
    };
    for (Text& t : texts)
        t.steps = {{"Ctrl+V", {}, {}}, {"Ctrl+Z", {}, {}}, {"Ctrl+Shift+Z", {}, {}}, {"key at the end", {}, {}}, {"set", {}, {}}, {"Ctrl+V, Ctrl+Z", {}, {}}};

    for (int r = 0; r < rounds; ++r) {
        for (Text& t : texts) {
            QueryDocument* doc = bench.workspace().newQuery();
            auto view = std::make_unique<QueryEditorView>(doc, &bench.workspace(), bench.workspace().history(), nullptr,
                                                          &bench.settings());
            view->resize(1280, 800);
            view->show();
            bench::spinFor(200);
            SQLTextView* editor = view->editor();
            editor->setFocus();
            QGuiApplication::clipboard()->setText(t.text);
            bench::spinFor(50);
            const auto holds = [&](const QString& text) {
                return [&, text] { return !editor->isReadOnly() && editor->sqlText() == text && doc->text() == text; };
            };
            measure(
                t.steps[0], editor, [&] { QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier); }, holds(t.text));
            measure(
                t.steps[1], editor, [&] { QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); }, holds(QString()));
            measure(
                t.steps[2], editor, [&] { QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); },
                holds(t.text));
            editor->moveCursor(QTextCursor::End);
            QCoreApplication::processEvents();
            measure(
                t.steps[3], editor, [&] { QTest::keyClick(editor, Qt::Key_X); }, holds(t.text + QLatin1Char('x')));
            doc->setText(QString());
            bench::spinFor(100);
            measure(
                t.steps[4], editor, [&] { doc->setText(t.text); }, holds(t.text));
            doc->setText(QString());
            bench::spinFor(100);
            measure(
                t.steps[5], editor,
                [&] {
                    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
                    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
                },
                holds(t.text));
            view.reset();
            for (WorkspaceTab* tab : bench.workspace().tabList()->tabs()) {
                if (tab->query() == doc) {
                    bench.workspace().closeTab(tab);
                    break;
                }
            }
            std::fprintf(stderr, ".");
        }
    }

    // The find bar's replace-all: many matches, one edit.
    struct Replaced {
        const char* label;
        QString text;
        QString sought;
        QString with;
        std::vector<Step> steps;
    };
    const QString emoji = QString::fromUcs4(std::u32string(1, U'\U0001F600').data(), 1);
    std::vector<Replaced> replaced = {
        {"900,000 matches in 1 MB", QStringLiteral("xxxxxxxxx\n").repeated(100000), QStringLiteral("x"), QStringLiteral("y"), {}},
        {"90,000 matches in 100 kB", QStringLiteral("xxxxxxxxx\n").repeated(10000), QStringLiteral("x"), QStringLiteral("y"), {}},
        {"200,000 x U+1F600 on one line", emoji.repeated(200000), emoji, QStringLiteral("yy"), {}},
    };
    for (Replaced& t : replaced)
        t.steps = {{"Erstat alle", {}, {}}, {"Ctrl+Z", {}, {}}};
    for (int r = 0; r < rounds; ++r) {
        for (Replaced& t : replaced) {
            QueryDocument* doc = bench.workspace().newQuery();
            auto view = std::make_unique<QueryEditorView>(doc, &bench.workspace(), bench.workspace().history(), nullptr,
                                                          &bench.settings());
            view->resize(1280, 800);
            view->show();
            SQLTextView* editor = view->editor();
            doc->setText(t.text);
            bench::spinUntil([&] { return !editor->isReadOnly() && editor->sqlText() == t.text; }, 600000);
            view->showReplace();
            view->findBar()->searchField()->setText(t.sought);
            view->findBar()->replaceField()->setText(t.with);
            bench::spinFor(200);
            const QString after = QString(t.text).replace(t.sought, t.with);
            const auto holds = [&](const QString& text) {
                return [&, text] { return !editor->isReadOnly() && editor->sqlText() == text && doc->text() == text; };
            };
            measure(
                t.steps[0], editor, [&] { view->findBar()->replaceAllButton()->click(); }, holds(after));
            editor->setFocus();
            measure(
                t.steps[1], editor, [&] { QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); }, holds(t.text));
            view.reset();
            for (WorkspaceTab* tab : bench.workspace().tabList()->tabs()) {
                if (tab->query() == doc) {
                    bench.workspace().closeTab(tab);
                    break;
                }
            }
            std::fprintf(stderr, ".");
        }
    }
    std::fprintf(stderr, "\n");

    std::printf("long lines into a query tab's editor, median of %d rounds (goal: longest stall <= 100 ms)\n", rounds);
    for (const Text& t : texts) {
        std::printf("%s (%lld characters)\n", t.label, static_cast<long long>(t.text.size()));
        for (const Step& s : t.steps)
            std::printf("  %-16s longest stall %9.1f ms (worst %.1f)   done after %9.1f ms\n", s.label, median(s.stall),
                        worst(s.stall), median(s.ms));
    }
    std::printf("the find bar's replace-all in a query tab's editor, median of %d rounds (goal: longest stall <= 100 ms)\n",
                rounds);
    for (const Replaced& t : replaced) {
        std::printf("%s (%lld characters)\n", t.label, static_cast<long long>(t.text.size()));
        for (const Step& s : t.steps)
            std::printf("  %-16s longest stall %9.1f ms (worst %.1f)   done after %9.1f ms\n", s.label, median(s.stall),
                        worst(s.stall), median(s.ms));
    }
    return 0;
}
