// "Vis SQL" in a table tab of a SQLite file (1280 x 800, offscreen): a row holding a 10 MB
// blob duplicated, and 20,000 small rows duplicated. From the press of the button until the
// sheet shows the statements: the longest time the GUI thread is held (the press, then every
// event and paint that follows, one at a time) and the process's peak resident memory above
// what it held before the press. Then "Kopiér" until the clipboard holds the whole listing.
// Goal: longest stall <= 100 ms for both. --quick uses a 2 MB blob and 5,000 rows.
#include "bench_workspace.h"
#include "gui_stall.h"
#include "process_memory.h"
#include "browser/SQLPreviewSheet.h"
#include "browser/TableBrowser.h"
#include "browser/TableBrowserView.h"
#include "grid/DataGridView.h"
#include "ui/ExactTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>

#include <malloc.h>

#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop is turned after a step's end: the events and paints that follow it.
constexpr std::chrono::milliseconds settle{200};

// Results of one measure() call: the longest GUI-thread hold from the press until the listing
// shows, the wall time until then, the peak rise over the resident memory before the press, the
// longest hold while copying, and the listing's length in characters.
struct Measured {
    double stallMs = 0;
    double shownAfterMs = 0;
    double peakMiB = 0;
    double copyStallMs = 0;
    qsizetype listingChars = 0;
};

// Opens the table in a browser view and waits for its first rows. It then duplicates `rows` as
// pending edits, times "Vis SQL" and then "Kopiér", and closes the sheet. Each failed check prints
// to stderr and returns false. The edits are discarded at the end.
bool measure(bench::BenchWorkspace& bench, const QString& table, const GridRows& rows, Measured& out)
{
    Workspace& workspace = bench.workspace();
    TableBrowser browser(TableRef{QStringLiteral("main"), table, ObjectKind::table}, &workspace, &bench.settings());
    TableBrowserView view(&browser, &workspace);
    view.resize(1280, 800);
    view.show();
    browser.reload(false);
    bench::longestTurn(
        view, [&] { return !browser.loading() && browser.rowCount() > 0; }, settle);
    browser.duplicateRows(rows);
    bench::longestTurn(
        view, [&] { return browser.pendingChangeCount() == qint64(rows.size()); }, settle);
    // The pending count is checked again after the wait, and a mismatch ends this measurement.
    if (browser.pendingChangeCount() != qint64(rows.size())) {
        std::fprintf(stderr, "%s: the rows were not duplicated\n", qPrintable(table));
        return false;
    }

    // The heap is trimmed before VmRSS is read, so memory freed during loading and duplication is
    // not counted in the baseline that VmHWM is later measured against.
    malloc_trim(0);
    const double before = processMemory::MiB("VmRSS");
    processMemory::resetPeak();
    const auto start = Clock::now();
    view.showSQLButton()->click();
    // The click runs on the GUI thread before it returns, so its own duration is the first hold;
    // the longest later turn then competes with it through std::max.
    out.stallMs = bench::msSince(start);
    const auto shown = [&] {
        SQLPreviewSheet* sheet = view.previewSheet();
        return sheet && sheet->isVisible() && !sheet->listingView()->document()->isEmpty();
    };
    out.stallMs = std::max(out.stallMs, bench::longestTurn(view, shown, settle));
    out.shownAfterMs = bench::msSince(start);
    // Both values are in MiB. For example, 120 MiB resident before the press and a high-water mark
    // of 150 MiB give 30.
    out.peakMiB = processMemory::MiB("VmHWM") - before;
    SQLPreviewSheet* sheet = view.previewSheet();
    // When shown() is false, the || skips sheet->error(), and the message guards every use of
    // sheet, which may be null here.
    if (!shown() || sheet->error()) {
        std::fprintf(stderr, "%s: no listing shown%s%s\n", qPrintable(table), sheet && sheet->error() ? ": " : "",
                     sheet && sheet->error() ? qPrintable(*sheet->error()) : "");
        return false;
    }
    out.listingChars = sheet->listing().size();

    // The clipboard is first given different text, so a listing left from an earlier table cannot
    // pass the comparison below.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    const auto copying = Clock::now();
    sheet->copyButton()->click();
    out.copyStallMs = bench::msSince(copying);
    // The predicate is always true, so this turns the loop only to catch the events and paints
    // that follow the copy.
    out.copyStallMs = std::max(out.copyStallMs, bench::longestTurn(
                                                    *sheet, [] { return true; }, settle));
    if (QApplication::clipboard()->text() != sheet->listing()) {
        std::fprintf(stderr, "%s: the clipboard does not hold the listing\n", qPrintable(table));
        return false;
    }
    // The view's previewSheet() must become null before the edits are discarded and the browser
    // goes out of scope.
    sheet->closeButton()->click();
    bench::longestTurn(
        view, [&] { return !view.previewSheet(); }, settle);
    browser.discardEdits();
    return true;
}

void report(const char* what, const Measured& m)
{
    std::printf("%s: listing of %lld characters\n", what, static_cast<long long>(m.listingChars));
    std::printf("RATIO %s \"Vis SQL\": longest GUI stall %.1f ms (goal <= 100); shown after %.0f ms\n", what, m.stallMs,
                m.shownAfterMs);
    std::printf("RATIO %s \"Vis SQL\": peak memory above before the press %.0f MiB\n", what, m.peakMiB);
    std::printf("RATIO %s \"Kopiér\": longest GUI stall %.1f ms (goal <= 100)\n", what, m.copyStallMs);
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is built, so the run needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const long long blobBytes = quick ? 2'000'000 : 10'000'000;
    const int rows = quick ? 5'000 : 20'000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preview.db"));
    const std::string options = QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("sqlite")},
                                                          {QStringLiteral("path"), path}})
                                    .toJson(QJsonDocument::Compact)
                                    .toStdString();
    // A separate engine connection creates both tables. It is closed before the workspace connects
    // to the same file.
    OvrinConn* setup = engine_connect(options.c_str(), nullptr);
    const std::string sql =
        "CREATE TABLE blobs(id INTEGER PRIMARY KEY, name TEXT, b BLOB);"
        "INSERT INTO blobs VALUES (1, 'large', randomblob("
        + std::to_string(blobBytes) + "));"
                                      "CREATE TABLE many(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT);"
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        + std::to_string(rows) + ") INSERT INTO many SELECT i, 'item-' || i, i % 7, 'a note for row ' || i FROM n;";
    if (!setup || !bench::run(setup, sql))
        return 1;
    engine_close(setup);

    bench::BenchWorkspace bench;
    // Rows per page equals the row count, so one page holds the whole many table, for example
    // 5,000 rows with --quick, and every row can be selected for duplication.
    bench.settings().setValue(QString::fromLatin1(Settings::rowsPerPageKey), rows);
    ConnectionConfig config;
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = path;
    if (!bench.connect(config))
        return 1;

    Measured blob;
    // GridRows{0} duplicates only the first row, the one holding the blob.
    if (!measure(bench, QStringLiteral("blobs"), GridRows{0}, blob))
        return 1;
    report(quick ? "2 MB blob" : "10 MB blob", blob);
    GridRows all;
    // The range starts at index 0 and passes rows - 1 as the last index. measure() expects exactly
    // rows.size() pending changes, for example 20,000.
    all.insertRange(0, rows - 1);
    Measured many;
    if (!measure(bench, QStringLiteral("many"), all, many))
        return 1;
    report(quick ? "5,000 rows" : "20,000 rows", many);
    return 0;
}
