// The query history with 500 entries of 100 KB each (50 MB of SQL) on the query tab's
// connection, through the front end's own models and widgets (offscreen): the longest time the
// GUI thread did not get back to its event loop (a 1 ms timer's largest gap) while
//   - a run finishes and its history entry is recorded and saved, until the file is written;
//   - the history list opens and paints its rows;
//   - a search text is typed into "Søg i historik", one key every 60 ms, until the list shows
//     its result (the text is at the end of one entry, so every entry is searched).
// Beside each, the same with 500 small entries (the history the list was made for), as a ratio.
// Interleaved rounds (5, or OVRIN_BENCH_ROUNDS; --quick 3), medians and ranges.
// Goal: longest GUI stall <= 50 ms with the large entries.
#include "bench_workspace.h"
#include "editor/HistoryList.h"
#include "editor/QueryDocument.h"
#include "editor/QueryHistory.h"

#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString marker = QStringLiteral("fjernet_4711");

// 500 entries of the connection: scripts of about `bytes` bytes in lines of INSERTs, newest
// first; the middle one ends with the searched marker.
QList<QueryHistory::Entry> historyOf(const QUuid& connection, qsizetype bytes)
{
    QList<QueryHistory::Entry> out;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < int(QueryHistory::limit); ++i) {
        QString sql = QStringLiteral("-- kørsel %1\n").arg(i);
        for (int line = 0; sql.size() < bytes; ++line)
            sql += QStringLiteral("INSERT INTO kunder (id, navn, by) VALUES (%1, 'Kunde %2 Østergård', 'Århus');\n")
                       .arg(line)
                       .arg(i * 1000 + line);
        if (i == int(QueryHistory::limit) / 2)
            sql += QStringLiteral("-- ") + marker;
        out.append({QUuid::createUuid(), sql, now.addSecs(-60 * i), connection});
    }
    return out;
}

struct Round {
    double runStall = 0, openStall = 0, searchStall = 0, searchShown = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = roundsOr(quick ? 3 : 5);

    QTemporaryDir dir;
    bench::BenchWorkspace bench;
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = dir.filePath(QStringLiteral("history.db"));
    // An empty file is an empty SQLite database; a missing one is not opened.
    if (QFile file(config.sqlitePath); !file.open(QIODevice::WriteOnly))
        return 1;
    if (!bench.connect(config))
        return 1;
    QueryHistory* history = bench.workspace().history();
    if (!bench::spinUntil([&] { return history->loaded(); }, 60000))
        return 1;
    QueryDocument doc(QStringLiteral("bench"), QString(), &bench.workspace());
    bench.workspace().follow(&doc);
    doc.setSettings(&bench.settings());

    const QList<QueryHistory::Entry> large = historyOf(config.id, 100 * 1000), small = historyOf(config.id, 60);
    struct Variant {
        const char* label;
        const QList<QueryHistory::Entry>* entries;
        std::vector<Round> rounds;
    };
    Variant variants[] = {{"500 small entries", &small, {}}, {"500 entries of 100 KB", &large, {}}};
    int runs = 0;
    for (int r = 0; r < rounds; ++r) {
        for (Variant& v : variants) {
            history->setEntries(*v.entries);
            if (!bench::spinUntil([&] { return !history->writing(); }, 60000))
                return 1;
            Round out;
            {
                // A run of a statement not in the history yet, until its entry is written.
                bench::StallWatch watch;
                doc.run(QStringLiteral("SELECT %1 AS kørsel").arg(++runs));
                if (!bench::spinUntil([&] { return !doc.running() && !history->writing(); }, 60000))
                    return 1;
                out.runStall = watch.longest();
                if (doc.error() || history->entries().value(0).sql != QStringLiteral("SELECT %1 AS kørsel").arg(runs))
                    std::fprintf(stderr, "the run was not recorded\n");
            }
            std::unique_ptr<HistoryList> list;
            {
                bench::StallWatch watch;
                list = std::make_unique<HistoryList>(history, &bench.workspace(), [](const QString&) {});
                list->show();
                list->list()->viewport()->repaint();
                QCoreApplication::processEvents();
                out.openStall = watch.longest();
                if (list->list()->count() != history->entries().size())
                    std::fprintf(stderr, "the list shows %d of %lld entries\n", list->list()->count(), history->entries().size());
            }
            {
                // One key every 60 ms, then until the one entry with the marker is shown.
                bench::StallWatch watch;
                QElapsedTimer typing;
                typing.start();
                qsizetype typed = 0;
                QTimer keys;
                keys.setInterval(60);
                QObject::connect(&keys, &QTimer::timeout, [&] {
                    if (typed < marker.size())
                        QTest::keyClick(list->searchField(), marker[typed++].toLatin1());
                });
                keys.start();
                if (!bench::spinUntil([&] { return typed == marker.size() && list->list()->count() == 1 && list->list()->item(0)->data(Qt::UserRole).toString().endsWith(marker); }, 60000))
                    std::fprintf(stderr, "the search did not show its entry\n");
                keys.stop();
                out.searchShown = double(typing.nsecsElapsed()) / 1e6 - 60.0 * double(marker.size());
                out.searchStall = watch.longest();
            }
            list.reset();
            QCoreApplication::processEvents();
            v.rounds.push_back(out);
        }
    }

    std::printf("history of %lld entries, median of %d interleaved rounds (range)\n", QueryHistory::limit, rounds);
    struct Measure {
        const char* label;
        double Round::*field;
    };
    const Measure measures[] = {{"run and save: longest GUI stall", &Round::runStall},
                                {"list opens: longest GUI stall", &Round::openStall},
                                {"search typed: longest GUI stall", &Round::searchStall},
                                {"search: last key to its result shown", &Round::searchShown}};
    for (const Measure& m : measures) {
        const auto [smallMedian, smallLow, smallHigh] = spreadOf(variants[0].rounds, m.field);
        const auto [largeMedian, largeLow, largeHigh] = spreadOf(variants[1].rounds, m.field);
        std::printf("RATIO %-38s 100 KB entries %8.1f ms (%.1f-%.1f)  small entries %6.1f ms (%.1f-%.1f)  ratio %5.2f%s\n",
                    m.label, largeMedian, largeLow, largeHigh, smallMedian, smallLow, smallHigh,
                    largeMedian / std::max(smallMedian, 0.001), m.field == &Round::searchShown ? "" : "  (goal <= 50 ms)");
    }
    return 0;
}
