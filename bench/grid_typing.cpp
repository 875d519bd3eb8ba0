// Letters typed into the grid of a query tab (the real QueryEditorView on a SQLite file,
// offscreen, 1280×800) that shows 100,000 rows, the first row selected: letters no row starts
// with, each key until handled and painted, and 100 of them arriving at once (as a burst from a
// held key or a pasting tool is queued). Beside it the same over a result of 100 rows. For each:
// the longest time the GUI thread did not get back to its event loop (a 1 ms timer's largest
// gap; a key sent straight to the grid counts whole). Goal: longest stall <= 100 ms, and the
// large result's keys cost about what the small one's do. Medians of 5 interleaved rounds
// (OVRIN_BENCH_ROUNDS; --quick: 2).
#include "bench_workspace.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "engine/QueryResult.h"
#include "grid/DataGridView.h"

#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"
#include "offscreen_app.h"

#include <QKeyEvent>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString letters = QStringLiteral("qwertyuiopasdfghjklzxcvbnm");

struct Tab {
    const char* label;
    QueryDocument* doc = nullptr;
    std::unique_ptr<QueryEditorView> view;
    std::vector<double> keyStall, burstStall;
};

bool run(QueryDocument* doc, const QString& sql)
{
    doc->run(sql);
    if (!bench::spinUntil([&] { return !doc->running(); }, 600000) || doc->error()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(doc->error().value_or(QStringLiteral("no end"))));
        return false;
    }
    return true;
}

// The grid focused, with the first row selected and current.
DataGridView* focusedGrid(Tab& tab)
{
    DataGridView* grid = tab.view->grid();
    grid->setFocus();
    grid->selectionModel()->setCurrentIndex(grid->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid->scrollToTop();
    bench::spinFor(50);
    return grid;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const int rounds = roundsOr(app.quick() ? 2 : 5);
    bench::BenchWorkspace bench;
    if (!bench.connectNewSqlite(app.homeFile(QStringLiteral("rows.db"))))
        return 1;
    QueryDocument* setup = bench.workspace().newQuery();
    if (!run(setup, QStringLiteral("CREATE TABLE t AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                   "WHERE i < 100000) SELECT i AS id, 'Kunde ' || i AS navn, hex(randomblob(8)) AS note "
                                   "FROM n;")))
        return 1;

    Tab tabs[] = {{"100,000 rows", nullptr, nullptr, {}, {}}, {"100 rows", nullptr, nullptr, {}, {}}};
    const QString queries[] = {QStringLiteral("SELECT * FROM t"), QStringLiteral("SELECT * FROM t LIMIT 100")};
    for (int i = 0; i < 2; ++i) {
        tabs[i].doc = bench.workspace().newQuery();
        if (!run(tabs[i].doc, queries[i]))
            return 1;
        tabs[i].view = std::make_unique<QueryEditorView>(tabs[i].doc, &bench.workspace(), bench.workspace().history(),
                                                         nullptr, &bench.settings());
        tabs[i].view->resize(1280, 800);
        tabs[i].view->show();
    }
    const qint64 shown = tabs[0].view->grid()->model()->rowCount();
    if (shown != 100000) {
        std::fprintf(stderr, "the grid shows %lld rows\n", static_cast<long long>(shown));
        return 1;
    }
    bench::spinFor(200);

    for (int r = 0; r < rounds; ++r) {
        for (Tab& tab : tabs) {
            tab.view->activateWindow();
            DataGridView* grid = focusedGrid(tab);
            // One key at a time, each until handled and painted.
            for (QChar c : letters) {
                bench::StallWatch watch;
                QTest::keyClick(grid, c.toLatin1());
                grid->viewport()->repaint();
                QCoreApplication::processEvents();
                tab.keyStall.push_back(watch.stop());
            }
            // 100 keys queued at once.
            focusedGrid(tab);
            bench::StallWatch watch;
            bool handled = false;
            for (int k = 0; k < 100; ++k) {
                const QString text(letters[k % letters.size()]);
                const int key = Qt::Key_A + (text[0].unicode() - u'a');
                QCoreApplication::postEvent(grid, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
                QCoreApplication::postEvent(grid, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
            }
            QMetaObject::invokeMethod(
                grid, [&] { handled = true; }, Qt::QueuedConnection);
            bench::spinUntil([&] { return handled; });
            grid->viewport()->repaint();
            tab.burstStall.push_back(watch.stop());
            if (grid->currentIndex().row() != 0)
                std::fprintf(stderr, "%s: typing moved the current row to %d\n", tab.label, grid->currentIndex().row());
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");

    std::printf("letters typed into a query tab's grid, median of %d interleaved rounds (goal: longest stall <= 100 ms)\n",
                rounds);
    for (const Tab& tab : tabs)
        std::printf("  %-13s one key: longest stall %7.1f ms (worst %.1f)   100 keys at once: longest stall %8.1f ms (worst %.1f)\n",
                    tab.label, median(tab.keyStall), worst(tab.keyStall), median(tab.burstStall), worst(tab.burstStall));
    std::printf("RATIO 100,000 rows / 100 rows: one key %.2f, 100 keys at once %.2f\n",
                median(tabs[0].keyStall) / std::max(median(tabs[1].keyStall), 0.001),
                median(tabs[0].burstStall) / std::max(median(tabs[1].burstStall), 0.001));
    return 0;
}
