// The workspace's whole connect road against the real engine: a SQLite file, the PostgreSQL
// test server with its password prompt answered, and the SSH tunnel fixture with its
// new-host-key prompt answered. Each ends connected with the catalog loaded.
#include "connections/ConnectionStore.h"
#include "engine_await.h"
#include "keychain_await.h"
#include "platform/MemorySecretStore.h"
#include "platform/Settings.h"
#include "workspace/PromptView.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"
#include "rekeying_server.h"
#include "test_servers.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class WorkspaceConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
        // The real Secret Service where the fixture runs one; otherwise secrets stay in memory.
        if (!qEnvironmentVariableIsSet("OVRIN_SECRET_SERVICE"))
            SecretStore::setShared(std::make_unique<MemorySecretStore>());
        store = std::make_unique<ConnectionStore>(dir.path());
        settings = std::make_unique<Settings>(dir.path() + QStringLiteral("/settings.ini"));
    }

    std::unique_ptr<Workspace> make(const ConnectionConfig& config)
    {
        WorkspaceEnvironment env;
        env.store = store.get();
        env.settings = settings.get();
        env.dataDirectory = dir.path();
        return std::make_unique<Workspace>(config, env);
    }

    static void connectAndWait(Workspace& w)
    {
        bool finished = false;
        w.connect([&] { finished = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 120000));
    }

    // Runs a query now and then until the window no longer counts itself connected: the call
    // that learns the session is over ends that.
    static bool queryUntilNotConnected(Workspace& w, int timeoutMs)
    {
        const EngineConnection::Pointer engine = w.engine();
        return engine && QTest::qWaitFor([&] {
                   if (w.state().kind != ConnectionState::Kind::connected)
                       return true;
                   awaitQuery(*engine, QStringLiteral("SELECT 1"));
                   return false;
               },
                                         timeoutMs);
    }

    static ConnectionConfig postgres()
    {
        ConnectionConfig c;
        c.name = QStringLiteral("Test server");
        c.kind = DatabaseKind::postgres;
        c.host = qEnvironmentVariable("OVRIN_PG_HOST");
        c.port = qEnvironmentVariable("OVRIN_PG_PORT").toLongLong();
        c.database = qEnvironmentVariable("OVRIN_PG_DATABASE");
        c.sslMode = SSLMode::prefer;
        return c;
    }

    static void expectPostgresCatalog(const Workspace& w)
    {
        EXPECT_EQ(w.state(), ConnectionState::connected());
        ASSERT_TRUE(w.catalog()->server());
        EXPECT_FALSE(w.catalog()->server()->version.isEmpty());
        EXPECT_TRUE(w.catalog()->databases().contains(qEnvironmentVariable("OVRIN_PG_DATABASE")));
        EXPECT_TRUE(w.catalog()->schemas().contains(QStringLiteral("public")));
        EXPECT_FALSE(w.currentSchema().isEmpty());
        EXPECT_FALSE(w.catalog()->objectsLoading());
        EXPECT_FALSE(w.catalog()->objectsError()) << w.catalog()->objectsError().value_or(QString()).toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<Settings> settings;
};

TEST_F(WorkspaceConnectTest, SQLiteFile)
{
    ConnectionConfig config;
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = dir.path() + QStringLiteral("/bøger.sqlite");
    // An empty file, as a new database starts (opening never makes one).
    QFile empty(config.sqlitePath);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // The startup SQL runs on every connect; here it gives the file its tables.
    config.startupSQL = QStringLiteral(
        "CREATE TABLE IF NOT EXISTS bog (id INTEGER PRIMARY KEY, titel TEXT);"
        "CREATE VIEW IF NOT EXISTS titler AS SELECT titel FROM bog;");
    ASSERT_TRUE(store->upsert(config).has_value());
    auto w = make(config);
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::connected());
    ASSERT_TRUE(w->catalog()->server());
    EXPECT_EQ(w->catalog()->server()->path, config.sqlitePath);
    EXPECT_TRUE(w->catalog()->databases().isEmpty());
    EXPECT_TRUE(w->catalog()->schemas().contains(QStringLiteral("main")));
    EXPECT_EQ(w->currentSchema(), QStringLiteral("main"));
    EXPECT_EQ(w->objectNames(), (QStringList{QStringLiteral("bog"), QStringLiteral("titler")}));
    EXPECT_TRUE(store->connection(config.id)->lastUsed.has_value());
    w->disconnect();
    EXPECT_FALSE(w->engine());
    EXPECT_EQ(w->objectNames().size(), 2);
}

TEST_F(WorkspaceConnectTest, PostgresWithPasswordPromptAnswered)
{
    SKIP_WITHOUT_POSTGRES();
    ConnectionConfig config = postgres();
    config.user = qEnvironmentVariable("OVRIN_PG_SCRAM_USER");
    ASSERT_TRUE(store->upsert(config).has_value());
    keychainRemoveAll(config.id);

    auto w = make(config);
    connectAndWait(*w);
    ASSERT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::databasePassword()));

    w->sequence()->submitSecret(QStringLiteral("not the password"), Keychain::Item::database, false);
    connectAndWait(*w);
    ASSERT_EQ(w->state().kind, ConnectionState::Kind::needs);
    EXPECT_EQ(w->state().prompt->kind, ConnectPrompt::Kind::databasePassword);
    EXPECT_TRUE(w->state().prompt->message.has_value());

    w->sequence()->submitSecret(qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"), Keychain::Item::database, true);
    connectAndWait(*w);
    expectPostgresCatalog(*w);
    w->disconnect();

    // The saved password lets the next window connect without asking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keychainRead(config.id, Keychain::Item::database).has_value(); },
                                30000));
    auto next = make(config);
    connectAndWait(*next);
    expectPostgresCatalog(*next);
    next->disconnect();
    keychainRemoveAll(config.id);
}

// The window's password prompt against the real server and keyring: a wrong password typed
// with "Gem i nøgleringen" on never reaches the keyring; the right one typed next is kept only
// when the toggle is still on, and the next window connects with it or asks afresh.
TEST_F(WorkspaceConnectTest, ThePasswordPromptKeepsOnlyAPasswordThatWorkedAndWasToBeKept)
{
    SKIP_WITHOUT_POSTGRES();
    WorkspaceEnvironment env;
    env.store = store.get();
    env.settings = settings.get();
    env.dataDirectory = dir.path();
    auto prompted = [](WorkspaceWindow& window) {
        return qobject_cast<PromptView*>(window.view() ? window.view()->pageWidget() : nullptr);
    };
    auto settled = [](WorkspaceWindow& window) {
        return QTest::qWaitFor(
            [&] {
                const auto kind = window.workspace()->state().kind;
                return kind == ConnectionState::Kind::needs || kind == ConnectionState::Kind::failed
                    || (kind == ConnectionState::Kind::connected && !window.workspace()->catalog()->objectsLoading());
            },
            120000);
    };
    auto answer = [&](WorkspaceWindow& window, const QString& password, bool keep) {
        PromptView* prompt = prompted(window);
        ASSERT_TRUE(prompt && prompt->secretField());
        prompt->saveToggle()->setChecked(keep);
        QTest::keyClicks(prompt->secretField(), password);
        // The answer starts the connect at once: the state is connecting until it ends.
        prompt->primaryButton()->click();
        ASSERT_TRUE(settled(window));
    };

    for (const bool keepRight : {false, true}) {
        SCOPED_TRACE(keepRight ? "right one kept" : "right one not kept");
        ConnectionConfig config = postgres();
        config.user = qEnvironmentVariable("OVRIN_PG_SCRAM_USER");
        ASSERT_TRUE(store->upsert(config).has_value());
        keychainRemoveAll(config.id);

        auto window = std::make_unique<WorkspaceWindow>(config.id, *store, env);
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->workspace(); }, 10000));
        ASSERT_TRUE(settled(*window));
        ASSERT_EQ(window->workspace()->state(), ConnectionState::needs(ConnectPrompt::databasePassword()));
        answer(*window, QStringLiteral("not the password"), true);
        ASSERT_EQ(window->workspace()->state().kind, ConnectionState::Kind::needs);
        ASSERT_TRUE(window->workspace()->state().prompt->message) << "the server refused the typed one";
        EXPECT_FALSE(keychainRead(config.id, Keychain::Item::database)) << "a refused password is never kept";

        answer(*window, qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"), keepRight);
        ASSERT_EQ(window->workspace()->state(), ConnectionState::connected());
        EXPECT_EQ(store->connection(config.id)->savePassword, keepRight);
        if (keepRight)
            EXPECT_TRUE(QTest::qWaitFor([&] { return keychainRead(config.id, Keychain::Item::database).has_value(); }, 30000));
        else
            QTest::qWait(200);
        EXPECT_EQ(keychainRead(config.id, Keychain::Item::database),
                  keepRight ? std::optional<QString>(qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD")) : std::nullopt);
        window->close();
        window.reset();

        // The next window connects with the kept password, or asks without having tried one.
        auto next = std::make_unique<WorkspaceWindow>(config.id, *store, env);
        next->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return next->workspace(); }, 10000));
        ASSERT_TRUE(settled(*next));
        EXPECT_EQ(next->workspace()->state(),
                  keepRight ? ConnectionState::connected() : ConnectionState::needs(ConnectPrompt::databasePassword()));
        next->close();
        next.reset();
        keychainRemoveAll(config.id);
    }
}

TEST_F(WorkspaceConnectTest, ASessionTheServerEndsShowsTheFailureUntilConnectedAgain)
{
    SKIP_WITHOUT_POSTGRES();
    if (qEnvironmentVariableIsEmpty("OVRIN_PG_SUPER_USER") || qEnvironmentVariableIsEmpty("OVRIN_PG_PLAIN_PORT"))
        GTEST_SKIP() << "no superuser of the test server to end the session with";
    // The superuser belongs to the server on the plain port, so the session lives there too.
    ConnectionConfig config = postgres();
    config.port = qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toLongLong();
    config.sslMode = SSLMode::disable;
    config.user = qEnvironmentVariable("OVRIN_PG_SCRAM_USER");
    auto w = make(config);
    w->sequence()->submitSecret(qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"), Keychain::Item::database, false);
    connectAndWait(*w);
    ASSERT_EQ(w->state(), ConnectionState::connected());
    auto admin = awaitConnect(testServers::postgresOptions("OVRIN_PG_SUPER_USER"),
                              Dialect::postgres);
    ASSERT_TRUE(admin.outcome && admin.outcome->has_value());
    EngineConnection& superuser = *admin.outcome->value();
    auto backendOf = [](Workspace& ws) {
        auto pid = awaitQuery(*ws.engine(), QStringLiteral("SELECT pg_backend_pid()"));
        return pid.outcome && pid.outcome->has_value() ? pid.outcome->value()->value(0, 0).value_or(QString()) : QString();
    };
    auto terminate = [&](const QString& backend) {
        auto ended = awaitQuery(superuser, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend));
        return ended.outcome && ended.outcome->has_value() && ended.outcome->value()->value(0, 0) == QStringLiteral("true");
    };
    const ConnectionState lost = ConnectionState::failed(QStringLiteral("The connection to the server was closed"));

    // Ended while idle: the next call learns that the session is gone, and the window says so.
    ASSERT_TRUE(terminate(backendOf(*w)));
    ASSERT_TRUE(queryUntilNotConnected(*w, 60000));
    EXPECT_EQ(w->state(), lost);
    EXPECT_FALSE(w->engine());

    // "Prøv igen" connects anew.
    connectAndWait(*w);
    ASSERT_EQ(w->state(), ConnectionState::connected());

    // Ended in the middle of a query: that query fails and the window says so at once.
    const QString backend = backendOf(*w);
    std::optional<Expected<std::shared_ptr<const QueryResult>, EngineError>> sleeping;
    w->engine()->query(QStringLiteral("SELECT pg_sleep(60)"), 10, MainThread::Receiver(w.get()),
                       [&](Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) { sleeping = outcome; });
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto active = awaitQuery(superuser,
                                 QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1 AND state = 'active'").arg(backend));
        return active.outcome && active.outcome->has_value() && active.outcome->value()->value(0, 0) == QStringLiteral("1");
    },
                                30000));
    ASSERT_TRUE(terminate(backend));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping.has_value(); }, 30000));
    EXPECT_FALSE(sleeping->has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->state().kind != ConnectionState::Kind::connected; }, 5000))
        << sleeping->error().code.toStdString() << ": " << sleeping->error().message.toStdString();
    EXPECT_EQ(w->state().kind, ConnectionState::Kind::failed);
    superuser.close();
}

TEST_F(WorkspaceConnectTest, PostgresThroughSSHWithNewHostKeyAnswered)
{
    SKIP_WITHOUT_POSTGRES();
    SKIP_WITHOUT_SSH();
    ConnectionConfig config = postgres();
    config.user = qEnvironmentVariable("OVRIN_PG_TRUST_USER");
    config.useSSH = true;
    config.sshHost = qEnvironmentVariable("OVRIN_SSH_HOST");
    config.sshPort = qEnvironmentVariable("OVRIN_SSH_PORT").toLongLong();
    config.sshUser = qEnvironmentVariable("OVRIN_SSH_USER");
    config.sshAuth = SSHAuth::password;
    ASSERT_TRUE(store->upsert(config).has_value());

    auto w = make(config);
    connectAndWait(*w);
    ASSERT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::sshPassword()));
    w->sequence()->submitSecret(qEnvironmentVariable("OVRIN_SSH_PASSWORD"), Keychain::Item::ssh, false);

    connectAndWait(*w);
    ASSERT_EQ(w->state().kind, ConnectionState::Kind::needs);
    const ConnectPrompt prompt = *w->state().prompt;
    ASSERT_EQ(prompt.kind, ConnectPrompt::Kind::trustHostKey);
    EXPECT_FALSE(prompt.changed);
    const QStringList known{qEnvironmentVariable("OVRIN_SSH_HOSTKEY_ED25519_FP"),
                            qEnvironmentVariable("OVRIN_SSH_HOSTKEY_ECDSA_FP"),
                            qEnvironmentVariable("OVRIN_SSH_HOSTKEY_RSA_FP")};
    EXPECT_TRUE(known.contains(prompt.fingerprint)) << prompt.fingerprint.toStdString();

    w->sequence()->trustHostKey(prompt.fingerprint);
    EXPECT_EQ(store->connection(config.id)->sshTrustedHostKey, prompt.fingerprint);
    connectAndWait(*w);
    expectPostgresCatalog(*w);
    w->disconnect();

    // A key other than the trusted one is a changed key.
    ConnectionConfig changed = *store->connection(config.id);
    changed.sshTrustedHostKey = QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    auto other = make(changed);
    other->sequence()->submitSecret(qEnvironmentVariable("OVRIN_SSH_PASSWORD"), Keychain::Item::ssh, false);
    connectAndWait(*other);
    EXPECT_EQ(other->state(), ConnectionState::needs(ConnectPrompt::trustHostKey(prompt.fingerprint, true)));
}

// A tunnel whose SSH server starts a new key exchange signed by another host key than the one
// trusted: the engine ends the session, and the window says why at the first call that learns
// of it instead of staying connected.
TEST_F(WorkspaceConnectTest, ATunnelThatMeetsAnotherHostKeyShowsTheMismatch)
{
    SKIP_WITHOUT_POSTGRES();
    using ovrin::ssh::testing::RekeyingSshServer;
    RekeyingSshServer server(RekeyingSshServer::Rekey::other_key);
    ConnectionConfig config = postgres();
    config.user = qEnvironmentVariable("OVRIN_PG_TRUST_USER");
    config.useSSH = true;
    config.sshHost = QStringLiteral("127.0.0.1");
    config.sshPort = server.port();
    config.sshUser = QStringLiteral("tester");
    config.sshAuth = SSHAuth::password;
    config.sshTrustedHostKey = QString::fromStdString(server.shown_fingerprint());
    ASSERT_TRUE(store->upsert(config).has_value());
    auto w = make(config);
    w->sequence()->submitSecret(QStringLiteral("secret"), Keychain::Item::ssh, false);
    connectAndWait(*w);
    ASSERT_EQ(w->state(), ConnectionState::connected());

    // The new exchange comes a second after the login.
    ASSERT_TRUE(queryUntilNotConnected(*w, 20000));
    EXPECT_EQ(w->state(), ConnectionState::failed(QStringLiteral("The SSH host key for 127.0.0.1 has changed. This could mean someone is intercepting the connection.")));
    EXPECT_FALSE(w->engine());
}

}  // namespace
