// Selecting a row that holds a long text (1 MB and 50 MB, one line; 1 MB of short lines) in a table tab of a SQLite
// file, with the row inspector open beside the grid and with it closed: the longest time the
// GUI thread is held (the selection, then every event and paint that follows) and the growth of
// the process's resident memory, as multiples of the value's size; then copying the row with
// the inspector open (longest GUI stall until the clipboard holds it, beside building its text
// on the GUI thread). Goals with the inspector open: longest stall ≤ 100 ms, memory growth
// ≤ 3× the value; the ratios against the inspector closed are printed beside them.
#include "bench_workspace.h"
#include "gui_stall.h"
#include "process_memory.h"
#include "browser/TableBrowser.h"
#include "grid/DataGridView.h"
#include "grid/GridActions.h"
#include "workspace/FieldEditor.h"
#include "workspace/RowInspector.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include "workspace/WorkspaceTab.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

struct Selected {
    double stallMs = 0;
    double growthMiB = 0;
};

// Runs the events that follow for a while; the longest single call, in milliseconds.
double drainEvents(QWidget& host)
{
    return bench::longestTurn(
        host, [] { return true; }, std::chrono::milliseconds(300));
}

Selected select(DataGridView& grid, QWidget& host, int row, int resetRow)
{
    grid.selectRow(resetRow);
    drainEvents(host);
    malloc_trim(0);
    const double before = processMemory::MiB("VmRSS");
    const auto start = Clock::now();
    grid.selectRow(row);
    Selected out;
    out.stallMs = bench::msSince(start);
    out.stallMs = std::max(out.stallMs, drainEvents(host));
    out.growthMiB = processMemory::MiB("VmRSS") - before;
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const long long sizes[] = {1'000'000, quick ? 10'000'000 : 50'000'000, 1'000'000};

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inspector.db"));
    const std::string sql = "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
                            "INSERT INTO t VALUES (1, 'short');"
                            "INSERT INTO t VALUES (2, replace(hex(zeroblob("
        + std::to_string(sizes[0] / 4) + ")), '00', 'ab c'));"
                                         "INSERT INTO t VALUES (3, replace(hex(zeroblob("
        + std::to_string(sizes[1] / 4) + ")), '00', 'ab c'));"
                                         "INSERT INTO t VALUES (4, replace(hex(zeroblob("
        + std::to_string(sizes[2] / 80) + ")), '00',"
                                          " 'lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor' || char(13, 10)));";
    FILE* shell = popen(("sqlite3 '" + path.toStdString() + "'").c_str(), "w");
    if (!shell || std::fputs(sql.c_str(), shell) < 0 || pclose(shell) != 0) {
        std::fprintf(stderr, "could not build %s\n", qPrintable(path));
        return 1;
    }

    bench::BenchWorkspace bench;
    ConnectionConfig config;
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = path;
    if (!bench.connect(config))
        return 1;
    Workspace& workspace = bench.workspace();
    workspace.catalog()->setCurrentSchema(QStringLiteral("main"));
    DBObject object;
    object.name = QStringLiteral("t");
    workspace.openTable(object, true);
    TableBrowser* browser = workspace.tabList()->selectedTab()->table();
    while (browser->loading() || browser->pager().countLoading() || browser->rowCount() < 4)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* grid = new DataGridView(&host, 12);
    auto* inspector = new RowInspector(&workspace, &host);
    inspector->setFixedWidth(300);
    layout->addWidget(grid, 1);
    layout->addWidget(inspector);
    grid->setSource(browser);
    host.resize(1280, 800);
    host.show();
    drainEvents(host);

    for (int i = 0; i < 3; ++i) {
        const double mb = double(sizes[i]) / 1e6;
        const double valueMiB = double(sizes[i]) / (1024.0 * 1024.0);
        inspector->hide();
        const Selected closed = select(*grid, host, i + 1, 0);
        inspector->show();
        const Selected open = select(*grid, host, i + 1, 0);
        // Asking for the whole value to edit it.
        for (FieldEditor* f : inspector->fieldEditors()) {
            if (f->column().name == QLatin1String("v") && f->wholeButton()->isVisible()) {
                const auto whole = Clock::now();
                f->wholeButton()->click();
                double wholeMs = bench::msSince(whole);
                while (f->loadingWhole())
                    wholeMs = std::max(wholeMs, drainEvents(host));
                const double allIn = bench::msSince(whole);
                // Typing one character into it, with its layout and paint.
                double keyMs = 0;
                for (int k = 0; k < 3; ++k) {
                    const auto key = Clock::now();
                    f->editor()->insertPlainText(QStringLiteral("x"));
                    QCoreApplication::sendPostedEvents();
                    f->editor()->viewport()->repaint();
                    keyMs = bench::msSince(key);
                }
                std::printf("RATIO %.0f MB whole value into the field editor on demand: longest stall %.1f ms (goal <= 100), "
                            "all in after %.0f ms; the third keystroke in it (layout and paint) %.1f ms\n",
                            mb, wholeMs, allIn, keyMs);
            }
        }
        // Copying the selected row with the inspector open: the text built on the GUI thread
        // alone, as the copy once did, beside the copy as it runs now, until the clipboard holds it.
        const auto rendering = Clock::now();
        const GridExport::Rendered rendered = GridExport::renderText(*browser, grid->selectedRowList(),
                                                                     grid->visibleColumns(), GridExport::Format::tsv);
        const double renderMs = bench::msSince(rendering);
        if (!rendered) {
            std::fprintf(stderr, "the row's text was refused: %s\n", qPrintable(rendered.error()));
            return 1;
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        drainEvents(host);
        const auto start = Clock::now();
        grid->actions().copyRows();
        double copyMs = bench::msSince(start);
        while (QGuiApplication::clipboard()->text() == QLatin1String("before")) {
            const auto step = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            copyMs = std::max(copyMs, bench::msSince(step));
        }
        const double copiedAfter = bench::msSince(start);
        copyMs = std::max(copyMs, drainEvents(host));
        if (QGuiApplication::clipboard()->text().size() != rendered->size()) {
            std::fprintf(stderr, "the clipboard holds %lld characters, not %lld\n",
                         static_cast<long long>(QGuiApplication::clipboard()->text().size()),
                         static_cast<long long>(rendered->size()));
            return 1;
        }
        std::printf("RATIO %.0f MB copy of the row: longest GUI stall %.1f ms (goal <= 100), %.2f x building its text on "
                    "the GUI thread (%.1f ms); clipboard set after %.0f ms\n",
                    mb, copyMs, copyMs / std::max(renderMs, 0.001), renderMs, copiedAfter);
        std::printf("%s%.0f MB text: inspector closed %.1f ms, %.1f MiB; open %.1f ms, %.1f MiB; copy with it open %.1f ms\n",
                    i == 2 ? "short lines, " : "one line, ", mb, closed.stallMs, closed.growthMiB, open.stallMs, open.growthMiB, copyMs);
        std::printf("RATIO %.0f MB longest GUI stall with the inspector open: %.1f ms (goal <= 100), %.2f x closed\n", mb,
                    open.stallMs, open.stallMs / std::max(closed.stallMs, 0.001));
        std::printf("RATIO %.0f MB memory growth with the inspector open / value size: %.2f (goal <= 3.0); closed %.2f\n",
                    mb, std::max(0.0, open.growthMiB) / valueMiB, std::max(0.0, closed.growthMiB) / valueMiB);
    }
    return 0;
}
