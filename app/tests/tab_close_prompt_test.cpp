// Closing a tab asks before it drops what is kept nowhere else: a query's text never run.
#include "alert_buttons.h"
#include "browser_session.h"
#include "editor/QueryDocument.h"
#include "workspace/TabClosePrompt.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

// The session builds a real SQLite workspace, so a query tab can run its text and record what it
// last ran. Each case below opens a fresh tab in that one workspace.
TEST(TabClosePrompt, AQueryTabsUnrunTextGoesOnlyWhenTheUserSaysSo)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY)")));
    Workspace* ws = session.workspace();
    // The window is shown because it is passed as the question's parent, and openQuestion is later
    // asked for a box under this same window.
    QWidget window;
    window.resize(600, 400);
    window.show();
    // Each case gives a tab's text, whether it is run before closing, which button answers (null
    // when no question may appear), and whether the tab is gone afterwards. Empty text, blank-only
    // text and text that was run all close silently.
    const struct {
        const char* text;
        bool run;
        const char* answer;  // none: closed without a question
        bool closed;
    } cases[] = {
        {"", false, nullptr, true},
        {"  \n\t", false, nullptr, true},
        {"SELECT 1 AS ran", true, nullptr, true},
        {"SELECT '<b>kept</b>'", false, "Annuller", false},
        {"SELECT 'dropped'", false, "Luk fane", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QueryDocument* query = ws->newQuery(QString::fromUtf8(c.text), QStringLiteral("<i>Mine</i>"));
        // Held through QPointer because closing may delete the tab. A closed tab then reads as
        // null, not as a dangling pointer.
        QPointer<WorkspaceTab> tab = ws->tabList()->selectedTab();
        ASSERT_TRUE(tab && tab->query() == query);
        if (c.run) {
            query->run(query->text());
            // The wait ends only when the run has finished and lastRunSQL equals the tab's text.
            // That equality is what lets the close skip the question.
            ASSERT_TRUE(waitFor([&] { return !query->running() && query->lastRunSQL() == query->text(); }));
        }
        TabClosePrompt::closeTab(&window, ws, tab);
        if (c.answer) {
            QMessageBox* box = openQuestion(&window);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text(), QStringLiteral("Luk fanen?"));
            EXPECT_EQ(box->informativeText(),
                      QStringLiteral("Teksten i “<i>Mine</i>” er ikke kørt og gemmes ingen andre steder. Den forsvinder, når fanen lukkes."));
            // Plain text, so the tags in the tab title and in the query text show as typed and are
            // not rendered.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            QStringList buttons = buttonTexts(box);
            // Sorted, so the check does not depend on the order in which the platform lays out the
            // buttons.
            buttons.sort();
            EXPECT_EQ(buttons, (QStringList{"Annuller", "Luk fane"}));
            buttonTitled(box, QString::fromUtf8(c.answer))->click();
            // Gives the click's handling, which may close and delete the tab, time to run before
            // the tab is inspected.
            QTest::qWait(20);
        } else {
            EXPECT_EQ(openQuestion(&window), nullptr);
        }
        // A tab counts as open only while its pointer survives and the tab list still holds it,
        // which covers both deletion and removal from the list.
        const bool open = tab && ws->tabList()->tabs().contains(tab.data());
        EXPECT_EQ(!open, c.closed);
        if (open) {
            EXPECT_EQ(tab->query()->text(), QString::fromUtf8(c.text)) << "the text stays as it was";
            // A kept tab is closed directly through the workspace, with no prompt, so the next
            // case starts from a fresh selected tab.
            ws->closeTab(tab);
        }
    }
}
