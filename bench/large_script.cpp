// A 5 MB SQL script in a query tab of the real workspace window (WorkspaceView, offscreen, on
// a SQLite file), once with LF and once with CR LF line ends, in interleaved rounds:
//   - restore: connecting restores the saved tab; until its text is in the shown editor and painted;
//   - keystroke: a typed "x" in the middle, until recoloured, laid out and painted (five a round:
//     the first after the restore apart from the later ones);
//   - save: the pause after those keystrokes, until the query tabs' file is written;
//   - Kør: Ctrl+Return with the caret in a statement in the middle, until that run has ended.
// For each: the wall time, and the longest time the GUI thread did not get back to its event
// loop (a 1 ms timer's largest gap; a keystroke handled outside the loop counts whole).
// Beside them, the run's own time as the engine reports it. Goal: longest stall <= 50 ms on
// every one. Medians of 5 rounds (OVRIN_BENCH_ROUNDS; --quick: 2 rounds of a 1 MB script).
#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"
#include "offscreen_app.h"
#include "sql_script.h"

#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/SQLTextView.h"
#include "platform/Settings.h"
#include "workspace/SavedQueries.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"
#include "workspace/WorkspaceView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTextCursor>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The script cut after its last whole group of statements, a short SELECT, then more of it.
QString scriptWithSelect(qsizetype length, const QString& select)
{
    const QString end = QStringLiteral("LANGUAGE sql;\n\n");
    QString half = script(length / 2);
    half.truncate(half.lastIndexOf(end) + end.size());
    return half + select + QStringLiteral("\n") + half;
}

struct Measured {
    std::vector<double> restoreMs, restoreStall, firstKeyMs, firstKeyStall, keyMs, keyStall, saveMs, saveStall, runMs,
        runStall, runEngineMs;
};

class Round {
public:
    Round(const QString& folder, const QString& dbPath, const QString& text) : folder_(folder), text_(text)
    {
        config_.kind = DatabaseKind::sqlite;
        config_.sqlitePath = dbPath;
        env_.store = &store_;
        env_.settings = &settings_;
        env_.dataDirectory = folder;
        env_.saveQueriesDelay = std::chrono::milliseconds(300);
        QDir(folder).mkpath(QStringLiteral("Queries"));
        QFile file(QStringLiteral("%1/Queries/%2.json").arg(folder, uuidText(config_.id)));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(SavedQueries::encode({{QUuid::createUuid(), QStringLiteral("Script"), text}})) < 0) {
            std::fprintf(stderr, "could not write the saved tab\n");
            std::exit(1);
        }
    }

    QueryEditorView* screen() const { return view_ ? qobject_cast<QueryEditorView*>(view_->tabScreen()) : nullptr; }

    // Connects with the saved tab waiting, until its whole text is in the editor and painted.
    void restore(Measured& m, bench::StallWatch& watch)
    {
        workspace_ = std::make_unique<Workspace>(config_, env_);
        view_ = std::make_unique<WorkspaceView>(workspace_.get(), store_, &app_);
        view_->resize(1280, 800);
        view_->show();
        bench::spinFor(50);
        QElapsedTimer t;
        watch.start();
        t.start();
        bool connected = false;
        workspace_->connect([&] { connected = true; });
        bench::spinUntil([&] {
            QueryEditorView* s = screen();
            return connected && s && !s->editor()->isReadOnly()
                && s->editor()->document()->characterCount() - 1 == text_.size();
        });
        view_->repaint();
        m.restoreMs.push_back(msSince(t));
        m.restoreStall.push_back(watch.stop());
        if (screen()->editor()->sqlText() != text_) {
            std::fprintf(stderr, "the restored text differs\n");
            std::exit(1);
        }
        bench::spinFor(200);
    }

    // Five characters typed in the middle, each until painted, then the pause until the tabs'
    // file is written.
    void typeAndSave(Measured& m, bench::StallWatch& watch)
    {
        SQLTextView* editor = screen()->editor();
        editor->setFocus();
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(int(text_.size() / 2));
        editor->setTextCursor(cursor);
        editor->ensureCursorVisible();
        bench::spinFor(400);  // any earlier save is done
        bool saved = false;
        QMetaObject::Connection c = QObject::connect(workspace_->savedQueries(), &SavedQueryTabs::saved, [&] { saved = true; });
        for (int i = 0; i < typed; ++i) {
            QElapsedTimer t;
            watch.start();
            t.start();
            QTest::keyClick(editor, Qt::Key_X);
            editor->viewport()->repaint();
            QCoreApplication::processEvents();
            (i == 0 ? m.firstKeyMs : m.keyMs).push_back(msSince(t));
            (i == 0 ? m.firstKeyStall : m.keyStall).push_back(watch.stop());
            saved = false;
        }
        QElapsedTimer t;
        watch.start();
        t.start();
        bench::spinUntil([&] { return saved; });
        m.saveMs.push_back(msSince(t));
        m.saveStall.push_back(watch.stop());
        QObject::disconnect(c);
        if (workspace_->tabList()->tabs().constFirst()->query()->text().size() != text_.size() + typed) {
            std::fprintf(stderr, "the keystrokes did not reach the document\n");
            std::exit(1);
        }
        for (int i = 0; i < typed; ++i)
            QTest::keyClick(editor, Qt::Key_Backspace);
        bench::spinFor(400);
    }

    // Ctrl+Return on the SELECT in the middle, until its run has ended.
    void run(Measured& m, bench::StallWatch& watch, const QString& select)
    {
        SQLTextView* editor = screen()->editor();
        QueryDocument* doc = screen()->document();
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(int(text_.indexOf(select) + 3));
        editor->setTextCursor(cursor);
        bench::spinFor(50);
        bool finished = false;
        QMetaObject::Connection c = QObject::connect(doc, &QueryDocument::runFinished, [&] { finished = true; });
        QElapsedTimer t;
        watch.start();
        t.start();
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        bench::spinUntil([&] { return finished; });
        m.runMs.push_back(msSince(t));
        bench::spinFor(100);  // the flash and the repaint after it
        m.runStall.push_back(watch.stop());
        QObject::disconnect(c);
        if (doc->error() || !doc->result() || !doc->lastRunSQL().startsWith(select.chopped(1))) {
            std::fprintf(stderr, "the run went wrong: %s\n", qPrintable(doc->error().value_or(doc->lastRunSQL().left(80))));
            std::exit(1);
        }
        m.runEngineMs.push_back(doc->result()->meta().elapsedMs);
    }

    void end()
    {
        workspace_->disconnect();
        bench::spinFor(300);
        view_.reset();
        workspace_.reset();
        bench::spinFor(100);
    }

private:
    static constexpr int typed = 5;
    QString folder_;
    QString text_;
    ConnectionConfig config_;
    ConnectionStore store_{folder_};
    Settings settings_{folder_ + QStringLiteral("/settings.ini")};
    AppModel app_{store_};
    WorkspaceEnvironment env_;
    std::unique_ptr<Workspace> workspace_;
    std::unique_ptr<WorkspaceView> view_;
};

void report(const char* name, const Measured& m)
{
    std::printf("%s:\n", name);
    std::printf("  restore on connect  %8.1f ms   longest stall %7.1f ms (worst %.1f; goal <= 50)\n",
                median(m.restoreMs), median(m.restoreStall), worst(m.restoreStall));
    std::printf("  first keystroke     %8.1f ms   longest stall %7.1f ms (worst %.1f; goal <= 50)\n", median(m.firstKeyMs),
                median(m.firstKeyStall), worst(m.firstKeyStall));
    std::printf("  later keystrokes    %8.1f ms   longest stall %7.1f ms (worst %.1f; goal <= 50)\n", median(m.keyMs),
                median(m.keyStall), worst(m.keyStall));
    std::printf("  pause, then save    %8.1f ms   longest stall %7.1f ms (worst %.1f; goal <= 50)\n", median(m.saveMs),
                median(m.saveStall), worst(m.saveStall));
    std::printf("  Kør (Ctrl+Return)   %8.1f ms   longest stall %7.1f ms (worst %.1f; goal <= 50); the run itself %.1f ms\n",
                median(m.runMs), median(m.runStall), worst(m.runStall), median(m.runEngineMs));
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const bool quick = app.quick();
    const int rounds = quick ? 2 : roundsOr(5);
    const qsizetype length = quick ? 1'000'000 : 5'000'000;

    const QString select = QStringLiteral("SELECT 42 AS answer;");
    const QString lf = scriptWithSelect(length, select);
    QString crlf = lf;
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QString dbPath = app.homeFile(QStringLiteral("bench.db"));
    {
        QFile db(dbPath);
        db.open(QIODevice::WriteOnly);
    }

    Measured measured[2];
    bench::StallWatch watch;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 2; ++i) {
            const QString folder = app.homeFile(QStringLiteral("round-%1-%2").arg(r).arg(i));
            Round round(folder, dbPath, i == 0 ? lf : crlf);
            round.restore(measured[i], watch);
            round.typeAndSave(measured[i], watch);
            round.run(measured[i], watch, select);
            round.end();
            std::fprintf(stderr, ".");
        }
    }
    std::fprintf(stderr, "\n");
    std::printf("a %.1f MB script in a query tab, median of %d interleaved rounds:\n", double(lf.size()) / 1e6, rounds);
    report("LF line ends", measured[0]);
    report("CR LF line ends", measured[1]);
    return 0;
}
