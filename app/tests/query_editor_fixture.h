// A query tab's editor on a connected workspace, shown and active: what the query editor's
// tests start from, on a real SQLite file or on the PostgreSQL test server.
#pragma once

#include "browser_session.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/QueryHistory.h"
#include "base/BackgroundPool.h"
#include "platform/Settings.h"
#include "test_servers.h"
#include "workspace/Workspace.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

class QueryEditorFixture : public ::testing::TestWithParam<Backend> {
protected:
    // The session's tables come from `setupSql`; with `restoreSavedQueries` the workspace first
    // reads its saved query tabs, as a connecting window does.
    void openEditor(const QString& setupSql, bool restoreSavedQueries)
    {
        SKIP_WITHOUT_BACKEND(GetParam());
        session = std::make_unique<BrowserSession>(GetParam());
        session->settings().setValue(QString::fromLatin1(Settings::autocompleteKey), false);
        ASSERT_TRUE(session->start(setupSql));
        workspace = session->workspace();
        workspace->history()->setSettings(&session->settings());
        if (restoreSavedQueries) {
            bool read = false;
            workspace->savedQueries()->restore([&] { read = true; });
            ASSERT_TRUE(waitFor([&] { return read; }));
        } else {
            workspace->catalog()->setCurrentSchema(session->schema());
        }
        doc = workspace->newQuery();
        doc->setSettings(&session->settings());
        view = std::make_unique<QueryEditorView>(doc, workspace, workspace->history(), nullptr, &session->settings());
        view->resize(900, 700);
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
    }

    void TearDown() override
    {
        view.reset();
        session.reset();
        BackgroundPool::waitForDone();
    }

    bool postgres() const { return GetParam() == Backend::postgres; }

    std::unique_ptr<BrowserSession> session;
    Workspace* workspace = nullptr;
    QueryDocument* doc = nullptr;
    std::unique_ptr<QueryEditorView> view;
};
