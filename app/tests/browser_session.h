// A table browser test's surroundings: a workspace connected to a real SQLite file or to the
// PostgreSQL test server, a scratch schema of tables with known rows, and waiting helpers.
#pragma once

#include "browser/TableBrowser.h"
#include "connections/ConnectionStore.h"
#include "base/BackgroundPool.h"
#include "engine_await.h"
#include "platform/Settings.h"
#include "qt_print.h"
#include "test_servers.h"
#include "workspace/SavedQueryTabs.h"
#include "workspace/Workspace.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

enum class Backend { sqlite,
                     postgres };

#define SKIP_WITHOUT_BACKEND(backend)                              \
    if ((backend) == Backend::sqlite || testServers::postgres()) { \
    } else                                                         \
        GTEST_SKIP() << "OVRIN_PG_* not set: start tests/fixtures/postgres.fixture and source its env"

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

// Waits with a real event loop; generous, so a loaded machine only makes it slower.
template <class Predicate>
bool waitFor(Predicate predicate, int milliseconds = 60000)
{
    return QTest::qWaitFor(predicate, milliseconds);
}

class BrowserSession {
public:
    explicit BrowserSession(Backend backend, EngineCalls calls = EngineCalls::real(), int rowsPerPage = 50)
        : backend_(backend),
          settings_(dir_.filePath(QStringLiteral("settings.ini"))),
          store_(dir_.path())
    {
        settings_.setValue(QString::fromLatin1(Settings::rowsPerPageKey), rowsPerPage);
        environment_.store = &store_;
        environment_.settings = &settings_;
        environment_.engineCalls = calls;
        environment_.dataDirectory = dir_.path();
    }

    ~BrowserSession()
    {
        // The query tabs' last write lands before its folder goes: written now, the closing
        // workspace has nothing left to write.
        if (workspace_) {
            bool written = false;
            workspace_->savedQueries()->save([&](const Expected<void, QString>&) { written = true; });
            waitFor([&] { return written; });
        }
        workspace_.reset();
        if (admin_ && backend_ == Backend::postgres && !schema_.isEmpty())
            awaitQuery(*admin_, QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(schema_));
        if (admin_)
            admin_->close();
        admin_.reset();
    }

    static bool available(Backend backend)
    {
        return backend == Backend::sqlite || testServers::postgres();
    }

    Backend backend() const { return backend_; }
    bool postgres() const { return backend_ == Backend::postgres; }
    // "main" on SQLite, a schema of this test's own on PostgreSQL.
    const QString& schema() const { return schema_; }
    Settings& settings() { return settings_; }
    // PostgreSQL: the database to work in instead of the test server's own, and the startup
    // SQL of the workspace's connection; set before start().
    void setDatabase(const QString& database) { database_ = database; }
    void setStartupSql(const QString& sql) { startupSql_ = sql; }
    Workspace* workspace() const { return workspace_.get(); }
    EngineConnection& admin() const { return *admin_; }
    // SQLite: the file the session works in.
    QString databasePath() const { return dir_.filePath(QStringLiteral("browser.db")); }

    // Opens a connection of its own for setting up and reading back, and a fresh schema.
    bool prepare(const QString& setupSql)
    {
        const QJsonObject options = postgres()
            ? QJsonObject{{QStringLiteral("kind"), QStringLiteral("postgres")},
                          {QStringLiteral("host"), qEnvironmentVariable("OVRIN_PG_HOST")},
                          {QStringLiteral("port"), qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt()},
                          {QStringLiteral("user"), qEnvironmentVariable("OVRIN_PG_SUPER_USER")},
                          {QStringLiteral("database"), database()},
                          {QStringLiteral("ssl_mode"), QStringLiteral("disable")},
                          {QStringLiteral("connect_timeout"), 10}}
            : QJsonObject{{QStringLiteral("kind"), QStringLiteral("sqlite")}, {QStringLiteral("path"), databasePath()}};
        auto connected = awaitConnect(options, postgres() ? Dialect::postgres : Dialect::sqlite);
        if (!connected.outcome || !connected.outcome->has_value()) {
            ADD_FAILURE() << "connect: " << (connected.outcome ? connected.outcome->error().message.toStdString() : "");
            return false;
        }
        admin_ = connected.outcome->value();
        if (postgres()) {
            schema_ = QStringLiteral("i15_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            // The schema and its tables belong to the role the workspace logs in with.
            if (!run(QStringLiteral("CREATE SCHEMA \"%1\" AUTHORIZATION \"%2\"; SET ROLE \"%2\"; SET search_path TO \"%1\";")
                         .arg(schema_, qEnvironmentVariable("OVRIN_PG_SCRAM_USER"))))
                return false;
        } else {
            schema_ = QStringLiteral("main");
        }
        return setupSql.isEmpty() || run(setupSql);
    }

    // Runs SQL (a script) on the set-up connection.
    bool run(const QString& sql)
    {
        auto done = awaitQuery(*admin_, sql);
        if (!done.outcome || !done.outcome->has_value()) {
            ADD_FAILURE() << sql.toStdString() << ": " << (done.outcome ? done.outcome->error().message.toStdString() : "");
            return false;
        }
        return true;
    }

    // The rows of a query as "a|b|NULL" lines.
    QStringList rows(const QString& sql)
    {
        QStringList out;
        auto done = awaitQuery(*admin_, sql, 100000);
        if (!done.outcome || !done.outcome->has_value()) {
            ADD_FAILURE() << sql.toStdString() << ": " << (done.outcome ? done.outcome->error().message.toStdString() : "");
            return out;
        }
        const auto& result = done.outcome->value();
        for (qint64 r = 0; r < result->rowCount(); ++r) {
            QStringList cells;
            for (qint64 c = 0; c < result->columnCount(); ++c)
                cells.append(result->value(r, c).value_or(QStringLiteral("NULL")));
            out.append(cells.join(QLatin1Char('|')));
        }
        return out;
    }

    bool start(const QString& setupSql) { return prepare(setupSql) && connectWorkspace(); }

    // A workspace window model connected the way the application connects.
    bool connectWorkspace(bool readOnly = false)
    {
        ConnectionConfig config;
        config.name = QStringLiteral("browser test");
        config.readOnly = readOnly;
        config.savePassword = false;
        if (postgres()) {
            config.kind = DatabaseKind::postgres;
            config.host = qEnvironmentVariable("OVRIN_PG_HOST");
            config.port = qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt();
            config.user = qEnvironmentVariable("OVRIN_PG_SCRAM_USER");
            config.database = database();
            config.sslMode = SSLMode::disable;
            config.startupSQL = startupSql_;
        } else {
            config.kind = DatabaseKind::sqlite;
            config.sqlitePath = databasePath();
        }
        workspace_ = std::make_unique<Workspace>(config, environment_);
        if (postgres())
            workspace_->sequence()->submitSecret(qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"), Keychain::Item::database, false);
        bool finished = false;
        workspace_->connect([&] { finished = true; });
        if (!waitFor([&] { return finished; }) || !workspace_->engine()) {
            ADD_FAILURE() << "workspace did not connect: " << workspace_->state().message.toStdString();
            return false;
        }
        return true;
    }

    void dropWorkspace() { workspace_.reset(); }

    std::unique_ptr<TableBrowser> browser(const QString& name, ObjectKind kind = ObjectKind::table)
    {
        auto b = std::make_unique<TableBrowser>(TableRef{schema_, name, kind}, workspace_.get(), &settings_);
        if (workspace_)
            workspace_->follow(b.get());
        return b;
    }

    // Opens the table as the workspace does and waits for its page and count.
    std::unique_ptr<TableBrowser> open(const QString& name, ObjectKind kind = ObjectKind::table)
    {
        auto b = browser(name, kind);
        EXPECT_TRUE(b->reload(true));
        settle(*b);
        return b;
    }

    // Waits until no page and no count is being read.
    static bool settle(const TableBrowser& b)
    {
        const bool settled = waitFor([&] { return !b.loading() && !b.pager().countLoading(); });
        EXPECT_TRUE(settled) << "the browser kept loading";
        return settled;
    }

private:
    QString database() const { return database_.isEmpty() ? qEnvironmentVariable("OVRIN_PG_DATABASE") : database_; }

    Backend backend_;
    QTemporaryDir dir_;
    Settings settings_;
    ConnectionStore store_;
    WorkspaceEnvironment environment_;
    EngineConnection::Pointer admin_;
    QString schema_;
    QString database_;
    QString startupSql_;
    std::unique_ptr<Workspace> workspace_;
};

// The grid's text of a whole column of the shown rows.
inline QStringList columnTexts(const TableBrowser& b, qint64 column)
{
    QStringList out;
    for (qint64 r = 0; r < b.rowCount(); ++r)
        out.append(b.displayText(r, column).value_or(QStringLiteral("NULL")));
    return out;
}

// The result position of a shown column by name.
inline qint64 columnIndex(const TableBrowser& b, const QString& name)
{
    for (const GridColumn& c : b.gridColumns()) {
        if (c.name == name)
            return c.index;
    }
    ADD_FAILURE() << "no column " << name.toStdString();
    return -1;
}

// The page row whose column shows the text.
inline qint64 rowShowing(const TableBrowser& b, const QString& column, const QString& text)
{
    const qint64 index = columnIndex(b, column);
    for (qint64 row = 0; row < b.shownPage().rowCount(); ++row) {
        if (b.displayText(row, index) == text)
            return row;
    }
    ADD_FAILURE() << "no row shows " << text.toStdString() << " in " << column.toStdString();
    return -1;
}

// A table of the session's schema, named as the sidebar names it.
inline DBObject tableObject(const QString& name)
{
    DBObject object;
    object.name = name;
    return object;
}

// Bytes that differ from their neighbours and read otherwise with their nibbles swapped.
inline QByteArray variedBytes(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 37 + i / 256 + 1) & 0xFF);
    return out;
}

// SQLite: each row as "typeof:hex" of the given columns joined by "|", in rowid order.
inline QStringList storedForms(BrowserSession& session, const QString& table, const QStringList& columns,
                               const QString& where = QStringLiteral("1"))
{
    QStringList forms;
    for (const QString& column : columns)
        forms.append(QStringLiteral("typeof(\"%1\") || ':' || hex(\"%1\")").arg(column));
    return session.rows(QStringLiteral("SELECT %1 FROM \"%2\" WHERE %3 ORDER BY rowid")
                            .arg(forms.join(QStringLiteral(", ")), table, where));
}

// Commits and waits; gives the error, if any.
inline std::optional<EngineError> commitAndWait(TableBrowser& b)
{
    bool finished = false;
    std::optional<EngineError> error;
    b.commit([&](Expected<void, EngineError> saved) {
        if (!saved)
            error = std::move(saved).error();
        finished = true;
    });
    EXPECT_TRUE(waitFor([&] { return finished; })) << "commit never answered";
    return error;
}

inline std::optional<Expected<QStringList, EngineError>> previewAndWait(TableBrowser& b)
{
    std::optional<Expected<QStringList, EngineError>> outcome;
    b.previewChanges([&](Expected<QStringList, EngineError> r) { outcome = std::move(r); });
    EXPECT_TRUE(waitFor([&] { return outcome.has_value(); })) << "preview never answered";
    return outcome;
}
