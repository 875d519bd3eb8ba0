// A table tab's save while another session holds a lock the save needs, against a real SQLite
// file (its write lock, taken by BEGIN IMMEDIATE on a second connection) and the PostgreSQL test
// server (the row, held by SELECT … FOR UPDATE in a second session): the bar says why the save
// waits and offers Stop, which saves nothing and keeps the edits; a save that waited is saved
// once the lock goes, and says so; closing the tab meanwhile asks to wait for the save or to
// stop it, and does what the answer says.
#include "alert_buttons.h"
#include "browser/TableBrowserView.h"
#include "browser_session.h"
#include "engine/ApplyChangesReply.h"
#include "engine_hooks.h"
#include "ui/ElidedLabel.h"
#include "workspace/PendingEditsPrompt.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

const char* setupSql = "CREATE TABLE t(id integer PRIMARY KEY, code text); INSERT INTO t VALUES (1, 'c1'), (2, 'c2');";

class SaveWaitTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(GetParam());
        session = std::make_unique<BrowserSession>(GetParam());
        ASSERT_TRUE(session->start(QString::fromLatin1(setupSql)));
    }

    void TearDown() override
    {
        // A save still waiting would hold its connection's queue past the test.
        if (session && holding)
            release();
        session.reset();
    }

    // Another session takes what a save of row 1 needs: the file's write lock, or the row.
    void hold()
    {
        ASSERT_TRUE(session->run(session->postgres() ? QStringLiteral("BEGIN; SELECT 1 FROM t WHERE id = 1 FOR UPDATE")
                                                     : QStringLiteral("BEGIN IMMEDIATE")));
        holding = true;
    }
    void release()
    {
        holding = false;
        session->run(QStringLiteral("ROLLBACK"));
    }
    QStringList stored() { return session->rows(QStringLiteral("SELECT code FROM t ORDER BY id")); }

    // Edits row 1 and starts its save with a short first try; waits until the save says it
    // waits for the lock.
    void startWaitingSave(TableBrowser& b, const std::function<void()>& save)
    {
        b.changeSaver()->setLockProbe(50ms);
        // PostgreSQL's page, unsorted, may show the row updated last at the end.
        const QStringList ids = columnTexts(b, columnIndex(b, QStringLiteral("id")));
        ASSERT_TRUE(ids.contains(QStringLiteral("1")));
        b.setValue(QStringLiteral("changed"), ids.indexOf(QStringLiteral("1")), columnIndex(b, QStringLiteral("code")));
        ASSERT_TRUE(b.hasUnsavedEdits());
        hold();
        save();
        ASSERT_TRUE(waitFor([&] { return b.changeSaver()->waitsForLock(); })) << "the save never said it waits for the lock";
        EXPECT_TRUE(b.changeSaver()->saving());
    }

    std::unique_ptr<BrowserSession> session;
    bool holding = false;
};

INSTANTIATE_TEST_SUITE_P(Backends, SaveWaitTest, ::testing::Values(Backend::sqlite, Backend::postgres), backendName);

TEST_P(SaveWaitTest, TheBarSaysWhyASaveWaitsOffersStopAndTellsHowItEnded)
{
    const struct {
        const char* name;
        bool stop;  // else the lock goes
        QStringList stored;
        QString note;
    } cases[] = {
        {"stopped", true, {"c1", "c2"}, QStringLiteral("Gemningen blev stoppet. Intet blev gemt.")},
        {"the lock goes", false, {"changed", "c2"}, QStringLiteral("Ændringerne er gemt.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TableBrowser> b = session->open(QStringLiteral("t"));
        TableBrowserView view(b.get(), session->workspace());
        view.resize(1000, 600);
        view.show();
        EditSession sent;
        startWaitingSave(*b, [&] {
            sent = b->edits();
            view.save();
        });
        EXPECT_TRUE(view.saveStateLabel()->isVisible());
        EXPECT_EQ(view.saveStateLabel()->text(), QStringLiteral("Venter på en anden sessions lås"));
        ASSERT_TRUE(view.stopSaveButton()->isVisible());
        EXPECT_TRUE(view.stopSaveButton()->isEnabled());
        EXPECT_EQ(view.stopSaveButton()->text(), QStringLiteral("Stop"));
        b->discardEdits();
        EXPECT_EQ(b->edits(), sent) << "the edits being saved are not discarded";

        if (c.stop)
            view.stopSaveButton()->click();
        else
            release();
        ASSERT_TRUE(waitFor([&] { return !b->changeSaver()->saving(); }));
        if (c.stop)
            release();
        EXPECT_FALSE(view.stopSaveButton()->isVisible());
        EXPECT_EQ(view.saveStateLabel()->text(), c.note);
        EXPECT_EQ(view.saveErrorAlert(), nullptr) << "a stop the user asked for is no failure to alert about";
        if (c.stop)
            EXPECT_EQ(b->edits(), sent) << "the edits stay pending";
        else
            EXPECT_FALSE(b->hasUnsavedEdits());
        EXPECT_EQ(stored(), c.stored);
        BrowserSession::settle(*b);
        ASSERT_TRUE(session->run(QStringLiteral("UPDATE t SET code = 'c1' WHERE id = 1")));
    }
}

// A Stop that lands as the first try's short wait for the lock runs out (the engine has said the
// lock is held, the tab has not heard it yet) ends the save there: the batch is not sent again to
// wait for the lock, nothing is saved and the edits stay.
TEST_P(SaveWaitTest, AStopAsTheLockProbeRunsOutSendsTheSaveNoMore)
{
    hooked::Reset reset;
    session = std::make_unique<BrowserSession>(GetParam(), hooked::calls());
    ASSERT_TRUE(session->start(QString::fromLatin1(setupSql)));
    std::unique_ptr<TableBrowser> b = session->open(QStringLiteral("t"));
    b->changeSaver()->setLockProbe(50ms);
    const QStringList ids = columnTexts(*b, columnIndex(*b, QStringLiteral("id")));
    b->setValue(QStringLiteral("changed"), ids.indexOf(QStringLiteral("1")), columnIndex(*b, QStringLiteral("code")));
    const EditSession edits = b->edits();

    std::atomic<int> sent = 0;
    hooked::Gate probeAnswered;
    hooked::setRequestHook([&](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("apply_changes"))
            ++sent;
        return std::nullopt;
    });
    hooked::setAnsweredHook([&](const QJsonObject& request) {
        if (request.contains(QLatin1String(ApplyChangesReply::lockWaitKey)))
            probeAnswered.wait();
    });
    hold();
    std::optional<Expected<void, EngineError>> outcome;
    b->commit([&](Expected<void, EngineError> result) { outcome = std::move(result); });
    ASSERT_TRUE(waitFor([&] { return probeAnswered.waiting() == 1; }));
    b->stopSave();
    probeAnswered.open();

    EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }, 10000)) << "the save went on waiting for the lock";
    EXPECT_EQ(sent, 1) << "the batch was sent again";
    EXPECT_FALSE(b->changeSaver()->waitsForLock());
    EXPECT_EQ(stored(), (QStringList{"c1", "c2"}));
    if (outcome) {
        EXPECT_EQ(outcome->has_value() ? QString() : outcome->error().code, QString::fromLatin1(ChangeSaver::stoppedCode));
    }
    EXPECT_EQ(b->edits(), edits) << "the edits stay";
    release();
    BrowserSession::settle(*b);
    EXPECT_EQ(stored(), (QStringList{"c1", "c2"})) << "nothing is saved once the lock goes";
}

// Closing the tab (as closing its window, quitting or switching database do) while its save
// waits: the question is about the running save, never about discarding edits being saved.
TEST_P(SaveWaitTest, ClosingATabWhoseSaveWaitsAsksToWaitOrStopAndDoesIt)
{
    const struct {
        const char* name;
        const char* answer;  // none: the lock goes while the question is open
        bool releaseAfterAnswer;
        bool closed;
        QStringList stored;
        // Another session deletes the row the save changes before it lets the lock go: the save fails.
        bool rowDeleted = false;
    } cases[] = {
        {"wait", "Vent", true, true, {"changed", "c2"}},
        {"stop", "Stop gemningen", false, true, {"c1", "c2"}},
        {"cancel", "Annuller", true, false, {"changed", "c2"}},
        {"the lock goes meanwhile", nullptr, false, true, {"changed", "c2"}},
        {"wait, and the save fails", "Vent", true, false, {"c2"}, true},
    };
    Workspace* ws = session->workspace();
    ws->catalog()->setCurrentSchema(session->schema());
    QWidget window;
    window.resize(600, 400);
    window.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws->openTable(tableObject(QStringLiteral("t")), true);
        QPointer<WorkspaceTab> tab = ws->tabList()->selectedTab();
        ASSERT_TRUE(tab && tab->table());
        BrowserSession::settle(*tab->table());
        bool saveDone = false;
        startWaitingSave(*tab->table(), [&] { tab->table()->commit([&](Expected<void, EngineError>) { saveDone = true; }); });

        bool closed = false;
        PendingEditsPrompt::ask(&window, ws->tabList()->pendingEditsIn(TabList::EditDroppingStep::closeTab, tab),
                                [&] {
                                    ws->closeTab(tab);
                                    closed = true;
                                });
        QMessageBox* box = openQuestion(&window);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->informativeText().split(QStringLiteral("\n\n")).constFirst(),
                  QStringLiteral("Ændringerne i “t” er ved at blive gemt. Gemningen venter på en lås, "
                                 "som en anden session holder."));
        QStringList buttons = buttonTexts(box);
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Annuller", "Stop gemningen", "Vent"})) << "no discarding of edits being saved";
        if (c.answer) {
            buttonTitled(box, QString::fromUtf8(c.answer))->click();
            QTest::qWait(20);
            if (QString::fromUtf8(c.answer) == QStringLiteral("Vent"))
                EXPECT_FALSE(closed) << "the tab waits for its save";
        }
        if (c.rowDeleted) {
            holding = false;
            ASSERT_TRUE(session->run(QStringLiteral("DELETE FROM t WHERE id = 1; COMMIT")));
        } else if (c.releaseAfterAnswer || !c.answer) {
            release();
        }
        ASSERT_TRUE(waitFor([&] { return saveDone; }));
        if (c.closed)
            ASSERT_TRUE(waitFor([&] { return closed; }));
        QTest::qWait(20);
        EXPECT_EQ(closed, c.closed);
        if (c.rowDeleted) {
            // The failure is told, and the step waits no more: nothing is asked again.
            ASSERT_TRUE(waitFor([&] { return openQuestion(&window) != nullptr; }, 10000));
            QMessageBox* notice = openQuestion(&window);
            EXPECT_EQ(notice->windowTitle(), QStringLiteral("Ændringerne blev ikke gemt"));
            EXPECT_EQ(notice->informativeText(), QStringLiteral("Ændringerne i “t” blev ikke gemt, så Ovrin fortsætter ikke. De er der stadig."));
            EXPECT_EQ(buttonTexts(notice), QStringList{QStringLiteral("OK")});
            notice->accept();
            QTest::qWait(20);
        }
        EXPECT_EQ(openQuestion(&window), nullptr) << "nothing more is asked";
        if (holding)
            release();
        EXPECT_EQ(stored(), c.stored);
        if (tab) {
            EXPECT_EQ(tab->hasUnsavedEdits(), c.rowDeleted) << "a failed save keeps its edits";
            if (c.rowDeleted)
                tab->table()->discardEdits();
            ws->closeTab(tab);
        }
        ASSERT_TRUE(session->run(QStringLiteral("DELETE FROM t WHERE id = 1; INSERT INTO t VALUES (1, 'c1')")));
    }
}

// Another session changes the table while it holds the lock the save waits for: the save reads
// the table once it holds that lock, and refuses. On SQLite the table is made anew (with a
// conflict clause that would replace the row whose value the edit takes); on PostgreSQL the
// edited column is another one then.
TEST_P(SaveWaitTest, ATableChangedWhileTheSaveWaitsIsReadAsItIsThen)
{
    const bool postgres = session->postgres();
    std::unique_ptr<TableBrowser> b = session->open(QStringLiteral("t"));
    b->changeSaver()->setLockProbe(50ms);
    const QStringList ids = columnTexts(*b, columnIndex(*b, QStringLiteral("id")));
    b->setValue(QStringLiteral("c2"), ids.indexOf(QStringLiteral("1")), columnIndex(*b, QStringLiteral("code")));
    ASSERT_TRUE(session->run(postgres ? QStringLiteral("BEGIN; ALTER TABLE t RENAME code TO old_code; ALTER TABLE t ADD COLUMN code text")
                                      : QStringLiteral("BEGIN IMMEDIATE; CREATE TABLE n(id integer PRIMARY KEY, code text UNIQUE ON CONFLICT REPLACE);"
                                                       "INSERT INTO n SELECT * FROM t; DROP TABLE t; ALTER TABLE n RENAME TO t")));
    holding = true;
    std::optional<Expected<void, EngineError>> outcome;
    b->commit([&](Expected<void, EngineError> saved) { outcome.emplace(std::move(saved)); });
    ASSERT_TRUE(waitFor([&] { return b->changeSaver()->waitsForLock(); })) << "the save never said it waits for the lock";
    holding = false;
    ASSERT_TRUE(session->run(QStringLiteral("COMMIT")));
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->has_value()) << "saved";
    const QString why = outcome->error().errorDescription();
    EXPECT_TRUE(why.contains(QStringLiteral("The table's definition changed since the page was read"))) << why.toStdString();
    EXPECT_TRUE(b->hasUnsavedEdits()) << "the edits stay for the user";
    EXPECT_EQ(session->rows(postgres ? QStringLiteral("SELECT old_code, code FROM t ORDER BY id") : QStringLiteral("SELECT code FROM t ORDER BY id")),
              postgres ? (QStringList{"c1|NULL", "c2|NULL"}) : (QStringList{"c1", "c2"}));
}

}  // namespace
