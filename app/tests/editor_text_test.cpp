// The SQL editor keeps the text exactly: hostile values (the shared table of values real
// databases hold) pasted into the real editor reach the server byte for byte when the whole
// text runs and when the statement under the caret runs, and are saved to the query tabs'
// file, restored into an editor and recorded in history.json unchanged. Against a real SQLite
// file and the PostgreSQL test server; the server returns the hex of the literal it received.
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/QueryHistory.h"
#include "editor/SQLTextView.h"
#include "hostile_values.h"
#include "query_editor_fixture.h"
#include "tab/SQLText.h"
#include "test_servers.h"
#include "workspace/SavedQueries.h"
#include "workspace/Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimeZone>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class EditorTextTest : public QueryEditorFixture {
protected:
    void SetUp() override { openEditor(QString(), true); }

    // A statement whose one cell is the hex of the UTF-8 bytes of `value` as the server got it.
    QString hexStatement(const QString& value) const
    {
        return postgres() ? QStringLiteral("SELECT encode(convert_to(%1, 'UTF8'), 'hex') AS h").arg(quoteLiteral(value, true))
                          : QStringLiteral("SELECT lower(hex(%1)) AS h").arg(quoteLiteral(value, false));
    }

    // Replaces the editor's text by pasting, as a user would.
    void paste(const QString& text)
    {
        view->editor()->selectAll();
        QApplication::clipboard()->setText(text);
        view->editor()->paste();
    }

    // Replaces the editor's text by pasting what another program copied: such text reaches Qt
    // as UTF-8 bytes.
    void pasteFromAnotherProgram(const QString& text)
    {
        view->editor()->selectAll();
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), text.toUtf8());
        data->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
        QApplication::clipboard()->setMimeData(data);
        view->editor()->paste();
    }

    // Runs (whole text or the statement under the caret) and gives the first cell, or the error.
    QString run(bool whole)
    {
        QSignalSpy finished(doc, &QueryDocument::runFinished);
        QTest::keyClick(view->editor(), Qt::Key_Return, whole ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        if (!waitFor([&] { return finished.count() >= 1 && !doc->running(); }))
            return QStringLiteral("<no run>");
        if (doc->error())
            return QStringLiteral("<error> ") + *doc->error();
        if (!doc->result() || doc->result()->rowCount() < 1)
            return QStringLiteral("<no rows>");
        return doc->result()->value(doc->result()->rowCount() - 1, 0).value_or(QStringLiteral("NULL"));
    }
};

TEST_P(EditorTextTest, HostileValuesKeepEveryByteOnEveryPath)
{
    for (const HostileValue& v : hostileValues) {
        if (v.sqliteOnly)
            continue;  // an editor holds text only
        SCOPED_TRACE(v.name);
        const QString value = v.text();
        const QString statement = hexStatement(value);

        // Run: the whole text.
        paste(statement);
        EXPECT_EQ(doc->text(), statement) << "document";
        EXPECT_EQ(run(true), QLatin1String(v.hex)) << "run";
        EXPECT_EQ(doc->lastRunSQL(), statement) << "run";

        // Run: the statement under the caret, cut from between two others.
        const QString script = QStringLiteral("SELECT 1;\n") + statement + QStringLiteral(";\nSELECT 2");
        paste(script);
        QTextCursor caret = view->editor()->textCursor();
        caret.setPosition(int(script.indexOf(QLatin1String("AS h"))));
        view->editor()->setTextCursor(caret);
        EXPECT_EQ(run(false), QLatin1String(v.hex)) << "current statement";
        EXPECT_EQ(doc->lastRunSQL(), statement) << "current statement";

        // History: history.json holds what ran.
        const QString historyPath = QFileInfo(workspace->savedQueries()->path()).absolutePath() + QStringLiteral("/../history.json");
        EXPECT_TRUE(waitFor([&] {
            QFile file(historyPath);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const auto entries = QueryHistory::decode(file.readAll());
            return entries && !entries->isEmpty() && entries->first().sql == statement;
        })) << "history.json";

        // Save and restore: the query tabs' file, then a new editor on what it holds.
        paste(script);
        workspace->savedQueries()->save();
        // A save posted earlier (the last value's) may end first: wait for this one's text.
        const auto savedQueries = [&]() -> Expected<QList<SavedQuery>, QString> {
            QFile file(workspace->savedQueries()->path());
            if (!file.open(QIODevice::ReadOnly))
                return Unexpected(file.errorString());
            return SavedQueries::decode(file.readAll());
        };
        waitFor([&] {
            const auto queries = savedQueries();
            return queries && !queries->isEmpty() && queries->first().text == script;
        });
        const auto queries = savedQueries();
        ASSERT_TRUE(queries && !queries->isEmpty());
        EXPECT_EQ(queries->first().text, script) << "Queries file";
        QueryDocument* restored = workspace->newQuery(queries->first().text);
        QueryEditorView again(restored, workspace, workspace->history(), nullptr, &session->settings());
        // Typing into the restored editor keeps the characters it did not touch.
        again.editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(again.editor(), QStringLiteral(" x"));
        EXPECT_EQ(restored->text(), script + QStringLiteral(" x")) << "edited after restore";

        // Pasted from another program, the value alone (a leading U+FEFF is then the text's
        // first character), and saved in the query tabs' file (which leaves out an empty tab).
        pasteFromAnotherProgram(value);
        EXPECT_EQ(doc->text(), value) << "pasted from another program";
        if (value.isEmpty())
            continue;
        workspace->savedQueries()->save();
        waitFor([&] {
            const auto queries = savedQueries();
            return queries && !queries->isEmpty() && queries->first().text == value;
        });
        const auto savedValue = savedQueries();
        ASSERT_TRUE(savedValue && !savedValue->isEmpty());
        EXPECT_EQ(savedValue->first().text, value) << "Queries file, the value alone";
    }
}

// A text whose first character is U+FEFF keeps it in both files it is written to.
TEST(EditorFilesTest, LeadingByteOrderMarkStaysInHistoryAndSavedQueries)
{
    const QString text = QStringLiteral("\uFEFFSELECT 1");
    QueryHistory::Entry entry;
    entry.id = QUuid::createUuid();
    entry.sql = text;
    entry.date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    const auto history = QueryHistory::decode(QueryHistory::encode({entry}));
    ASSERT_TRUE(history && history->size() == 1);
    EXPECT_EQ(history->first().sql, text);
    const auto queries = SavedQueries::decode(SavedQueries::encode({SavedQuery{QUuid::createUuid(), text, text}}));
    ASSERT_TRUE(queries && queries->size() == 1);
    EXPECT_EQ(queries->first().title, text);
    EXPECT_EQ(queries->first().text, text);
}

// A name ending in a character QString::trimmed() drops: the server reads it as part of the
// name, so what runs and is recorded keeps it.
TEST_P(EditorTextTest, TrailingNameCharactersStayInWhatRuns)
{
    for (char16_t c : {u'\u00A0', u'\u2003', u'\u3000', u'\u2028', u'\u2029', u'\u0085'}) {
        const QString statement = QStringLiteral("SELECT 1 AS h") + QChar(c);
        SCOPED_TRACE(statement.toStdString());
        paste(QStringLiteral("\n") + statement + QStringLiteral("\n"));
        EXPECT_EQ(run(true), QStringLiteral("1"));
        EXPECT_EQ(doc->lastRunSQL(), statement);
        ASSERT_FALSE(workspace->history()->entries().isEmpty());
        EXPECT_EQ(workspace->history()->entries().first().sql, statement);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, EditorTextTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"); });

}  // namespace
