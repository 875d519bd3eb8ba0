// A table of 1,000 integer columns and 200 rows in a table tab of the real workspace window
// (WorkspaceView, offscreen, 1280 x 800, on a SQLite file), in rounds:
//   - open: from opening the table until its grid has painted rows, and how long the grid
//     kept changing after that first paint (repaints, column widths) while nothing was done;
//   - the first Right, then End, in the grid; then scrolling to the last column a page at a
//     time, and Ctrl+End;
//   - the row inspector shown beside the selected row, its list scrolled to its last field, a
//     tab switch away and back with it open, and closed again;
//   - the memory the open tab takes: the heap in use (malloc's count) and the resident size
//     after all that, beside the page's values as text (what the grid shows);
//   - with the accessibility active, a client reading many of the grid's cells through its
//     table interface (as a screen reader does), then Ctrl+T (a new query tab: the table's
//     screen goes) and back to the table (its screen comes again).
// For each step: the longest time the GUI thread did not get back to its event loop (a 1 ms
// timer's largest gap). Goal: every stall <= 50 ms, a tab switch <= 100 ms, and memory in
// proportion to what is shown, not to rows x columns. Medians of 3 rounds
// (OVRIN_BENCH_ROUNDS); --quick: one round; --cells N: the cells the client reads (default:
// 2,000, 20,000 and every cell of the table, each followed by its own switch).
#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"
#include "offscreen_app.h"
#include "process_memory.h"

#include "browser/TableBrowserView.h"
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "grid/DataGridView.h"
#include "grid/GridSource.h"
#include "platform/Settings.h"
#include "workspace/RowInspector.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"
#include "workspace/WorkspaceView.h"

#include <sqlite3.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int columnCount = 1000;
constexpr int rowCount = 200;

using bench::StallWatch;

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Gives up on the run after ten minutes.
void spinUntil(const std::function<bool()>& done)
{
    if (!bench::spinUntil(done, 600000)) {
        std::fprintf(stderr, "waited ten minutes\n");
        std::exit(1);
    }
}

using bench::spinFor;

double heapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double residentMiB()
{
    return processMemory::MiB("VmRSS");
}

bool makeDatabase(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    std::string create = "CREATE TABLE wide(c0 INTEGER PRIMARY KEY";
    for (int c = 1; c < columnCount; ++c)
        create += ", c" + std::to_string(c) + " INTEGER";
    create += ");";
    std::string sql = "BEGIN;" + create + "CREATE TABLE narrow(id INTEGER PRIMARY KEY, name TEXT);";
    for (int r = 0; r < rowCount; ++r) {
        sql += "INSERT INTO wide VALUES(" + std::to_string(r + 1);
        for (int c = 1; c < columnCount; ++c)
            sql += "," + std::to_string((r * 7 + c) % 1000);
        sql += ");INSERT INTO narrow VALUES(" + std::to_string(r + 1) + ",'row " + std::to_string(r) + "');";
    }
    sql += "COMMIT;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Notes when the grid last changed on screen: a paint of its cells or header, a column's width.
class ChangeWatch : public QObject {
public:
    explicit ChangeWatch(DataGridView* grid) : grid_(grid)
    {
        clock_.start();
        grid->viewport()->installEventFilter(this);
        grid->horizontalHeader()->viewport()->installEventFilter(this);
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { last_ = clock_.nsecsElapsed(); });
    }
    // Milliseconds from the first paint with rows to the last change.
    double changingMs() const { return firstPaint_ < 0 ? -1 : double(last_ - firstPaint_) / 1e6; }
    bool painted() const { return firstPaint_ >= 0; }
    qint64 firstPaintNs() const { return firstPaint_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            last_ = clock_.nsecsElapsed();
            if (firstPaint_ < 0 && grid_->model()->rowCount() > 0)
                firstPaint_ = last_;
        }
        return false;
    }

private:
    DataGridView* grid_;
    QElapsedTimer clock_;
    qint64 firstPaint_ = -1;
    qint64 last_ = 0;
};

struct Measured {
    std::vector<double> openMs, openStall, openHeapMiB, changingMs, rightStall, endStall, scrollStall, ctrlEndStall, inspectorStall, inspectorFields, inspectorHeapMiB, inspectorScrollMs, inspectorScrollStall, inspectorAllHeapMiB, inspectorAwayStall, inspectorBackStall, heapMiB,
        residentMiB, shownMiB;
};

// A client's read of so many cells, then the switch away and back.
struct Switched {
    std::vector<double> readMs, awayStall, backStall;
};

class Round {
public:
    Round(const QString& folder, const QString& dbPath) : folder_(folder)
    {
        config_.kind = DatabaseKind::sqlite;
        config_.sqlitePath = dbPath;
        env_.store = &store_;
        env_.settings = &settings_;
        env_.dataDirectory = folder;
    }

    void connect()
    {
        workspace_ = std::make_unique<Workspace>(config_, env_);
        view_ = std::make_unique<WorkspaceView>(workspace_.get(), store_, &app_);
        view_->resize(1280, 800);
        view_->show();
        bool connected = false;
        workspace_->connect([&] { connected = true; });
        spinUntil([&] { return connected && workspace_->catalog()->objects().size() >= 2; });
        spinFor(200);
    }

    DataGridView* grid() const
    {
        auto* screen = qobject_cast<TableBrowserView*>(view_->tabScreen());
        return screen ? screen->grid() : nullptr;
    }

    void open(const QString& name)
    {
        for (const DBObject& object : workspace_->catalog()->objects()) {
            if (object.name == name)
                workspace_->openTable(object, true);
        }
    }

    // Opens the wide table, until its grid has painted its rows, then watches it stand still.
    void openWide(Measured& m, StallWatch& watch)
    {
        heapBefore_ = heapMiB();
        residentBefore_ = residentMiB();
        QElapsedTimer t;
        watch.start();
        t.start();
        open(QStringLiteral("wide"));
        std::unique_ptr<ChangeWatch> changes;
        spinUntil([&] {
            if (!changes && grid())
                changes = std::make_unique<ChangeWatch>(grid());
            return changes && changes->painted();
        });
        m.openMs.push_back(msSince(t));
        spinFor(4000);
        m.openStall.push_back(watch.stop());
        m.changingMs.push_back(changes->changingMs());
        wide_ = workspace_->tabList()->selectedTabID();
    }

    double key(StallWatch& watch, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        DataGridView* g = grid();
        watch.start();
        QTest::keyClick(g, key, modifiers);
        spinFor(300);
        return watch.stop();
    }

    void keysAndScroll(Measured& m, StallWatch& watch)
    {
        DataGridView* g = grid();
        g->setFocus();
        spinFor(200);
        m.openHeapMiB.push_back(heapMiB() - heapBefore_);
        m.rightStall.push_back(key(watch, Qt::Key_Right));
        m.endStall.push_back(key(watch, Qt::Key_End));
        key(watch, Qt::Key_Home);
        // A page of columns at a time to the last one, each painted.
        QScrollBar* bar = g->horizontalScrollBar();
        bar->setValue(0);
        spinFor(100);
        watch.start();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + bar->pageStep());
            QCoreApplication::processEvents();
        }
        spinFor(300);
        m.scrollStall.push_back(watch.stop());
        m.ctrlEndStall.push_back(key(watch, Qt::Key_End, Qt::ControlModifier));
        spinFor(500);
        m.heapMiB.push_back(heapMiB() - heapBefore_);
        m.residentMiB.push_back(residentMiB() - residentBefore_);
        // The row inspector shown beside the selected row, until it has every field; then
        // Ctrl+T and back with it open; then closed again.
        auto* inspector = qobject_cast<RowInspector*>(view_->inspectorColumn());
        const double heapShown = heapMiB();
        watch.start();
        view_->setShowInspector(true);
        spinFor(1000);
        m.inspectorStall.push_back(watch.stop());
        m.inspectorFields.push_back(double(inspector->fieldEditors().size()));
        m.inspectorHeapMiB.push_back(heapMiB() - heapShown);
        // Its list scrolled a page at a time to its last field.
        QScrollBar* list = inspector->findChild<QScrollArea*>()->verticalScrollBar();
        QElapsedTimer t;
        watch.start();
        t.start();
        while (list->value() < list->maximum() || inspector->fieldEditors().size() < columnCount) {
            list->setValue(list->value() + list->pageStep());
            spinFor(20);
        }
        m.inspectorScrollMs.push_back(msSince(t));
        m.inspectorScrollStall.push_back(watch.stop());
        m.inspectorAllHeapMiB.push_back(heapMiB() - heapShown);
        watch.start();
        workspace_->newQuery();
        spinFor(500);
        m.inspectorAwayStall.push_back(watch.stop());
        watch.start();
        workspace_->tabList()->setSelectedTabID(wide_);
        spinUntil([&] { return grid() != nullptr; });
        spinFor(1000);
        m.inspectorBackStall.push_back(watch.stop());
        view_->setShowInspector(false);
        spinFor(300);
        g = grid();
        g->setFocus();
        qint64 bytes = 0;
        GridSource* source = g->source();
        for (int r = 0; r < source->rowCount(); ++r) {
            for (int c = 0; c < columnCount; ++c)
                bytes += source->displayText(r, c).value_or(QString()).toUtf8().size();
        }
        m.shownMiB.push_back(double(bytes) / (1024.0 * 1024.0));
    }

    // A client reads `cells` cells row by row through the grid's table interface, then the
    // window goes to a new query tab and back.
    void readAndSwitch(Switched& m, StallWatch& watch, int cells)
    {
        DataGridView* g = grid();
        QElapsedTimer t;
        t.start();
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(g);
        QAccessibleTableInterface* cellsOf = table ? table->tableInterface() : nullptr;
        if (!cellsOf) {
            std::fprintf(stderr, "the grid has no accessible table\n");
            std::exit(1);
        }
        qint64 read = 0;
        for (int i = 0; i < cells; ++i) {
            if (QAccessibleInterface* cell = cellsOf->cellAt(i / columnCount % rowCount, i % columnCount))
                read += cell->text(QAccessible::Name).size();
        }
        m.readMs.push_back(msSince(t));
        if (read == 0) {
            std::fprintf(stderr, "the cells read as nothing\n");
            std::exit(1);
        }
        spinFor(100);
        watch.start();
        workspace_->newQuery();
        spinFor(300);
        m.awayStall.push_back(watch.stop());
        watch.start();
        workspace_->tabList()->setSelectedTabID(wide_);
        spinUntil([&] { return grid() != nullptr; });
        spinFor(1000);
        m.backStall.push_back(watch.stop());
    }

    void end()
    {
        workspace_->disconnect();
        spinFor(300);
        view_.reset();
        workspace_.reset();
        spinFor(100);
    }

private:
    QString folder_;
    ConnectionConfig config_;
    ConnectionStore store_{folder_};
    Settings settings_{folder_ + QStringLiteral("/settings.ini")};
    AppModel app_{store_};
    WorkspaceEnvironment env_;
    std::unique_ptr<Workspace> workspace_;
    std::unique_ptr<WorkspaceView> view_;
    std::optional<QUuid> wide_;
    double heapBefore_ = 0;
    double residentBefore_ = 0;
};

void line(const char* name, const std::vector<double>& stalls)
{
    std::printf("  %-32s longest stall %8.1f ms (worst %.1f; goal <= 50)\n", name, median(stalls), worst(stalls));
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = app.quick() ? 1 : roundsOr(3);
    // A page, ten pages of cells, and the whole table.
    std::vector<int> cellCounts{2'000, 20'000, rowCount * columnCount};
    if (const qsizetype at = args.indexOf(QStringLiteral("--cells")); at >= 0 && at + 1 < args.size())
        cellCounts = {std::max(1, args[at + 1].toInt())};

    const QString dbPath = app.homeFile(QStringLiteral("wide.db"));
    if (!makeDatabase(dbPath)) {
        std::fprintf(stderr, "could not make the database\n");
        return 1;
    }
    // As with a screen reader on the accessibility bus.
    QAccessible::setActive(true);

    Measured m;
    std::vector<Switched> switched(cellCounts.size());
    StallWatch watch;
    for (int r = 0; r < rounds; ++r) {
        Round round(app.homeFile(QStringLiteral("round-%1").arg(r)), dbPath);
        round.connect();
        round.openWide(m, watch);
        round.keysAndScroll(m, watch);
        for (size_t i = 0; i < cellCounts.size(); ++i)
            round.readAndSwitch(switched[i], watch, cellCounts[i]);
        round.end();
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    std::printf("a table of %d integer columns x %d rows in a table tab, median of %d rounds:\n", columnCount, rowCount,
                rounds);
    std::printf("  open until painted               %8.1f ms; kept changing %.0f ms after its first paint (goal: 0)\n",
                median(m.openMs), median(m.changingMs));
    line("open", m.openStall);
    line("first Right", m.rightStall);
    line("End", m.endStall);
    line("scroll to the last column", m.scrollStall);
    line("Ctrl+End", m.ctrlEndStall);
    std::printf("  memory of the tab once painted   heap %.1f MiB\n", median(m.openHeapMiB));
    std::printf("  memory after the keys and scroll heap %.1f MiB, resident %.1f MiB, over %.2f MiB of values shown as text\n",
                median(m.heapMiB), median(m.residentMiB), median(m.shownMiB));
    std::printf("  RATIO heap / values shown        %8.1f\n", median(m.heapMiB) / median(m.shownMiB));
    line("the row inspector shown", m.inspectorStall);
    std::printf("  memory the inspector takes       heap %.1f MiB for the %.0f fields it made\n", median(m.inspectorHeapMiB),
                median(m.inspectorFields));
    line("its list scrolled to the end", m.inspectorScrollStall);
    std::printf("  scrolled in %.0f ms; then heap %.1f MiB for all %d fields\n", median(m.inspectorScrollMs),
                median(m.inspectorAllHeapMiB), columnCount);
    line("Ctrl+T, the inspector shown", m.inspectorAwayStall);
    line("back, the inspector shown", m.inspectorBackStall);
    for (size_t i = 0; i < cellCounts.size(); ++i) {
        const Switched& w = switched[i];
        std::printf("with an accessibility client that read %d cells (%.0f ms):\n", cellCounts[i], median(w.readMs));
        std::printf("  %-32s longest stall %8.1f ms (worst %.1f; goal <= 100)\n", "Ctrl+T (the table's screen goes)",
                    median(w.awayStall), worst(w.awayStall));
        std::printf("  %-32s longest stall %8.1f ms (worst %.1f; goal <= 100)\n", "back to the table",
                    median(w.backStall), worst(w.backStall));
    }
    return 0;
}
