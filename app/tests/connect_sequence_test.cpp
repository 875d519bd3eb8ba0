// The connect sequence on its own, through a scripted engine: which attempt's end counts, what
// becomes of the answers to its prompts with and without a keeper, and the connection
// editor's Test, which runs a sequence of its own and writes nothing.
#include "connections/ConnectionStore.h"
#include "keychain_await.h"
#include "platform/AppPaths.h"
#include "platform/Bookmark.h"
#include "platform/MemorySecretStore.h"
#include "scripted_engine.h"
#include "shell/ConnectionFormModel.h"
#include "workspace/ConnectSequence.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

// Readable failures.
void PrintTo(const ConnectionFormModel::TestState& t, std::ostream* os)
{
    *os << "test state " << int(t.kind) << " \"" << t.message.toStdString() << '"';
}
void PrintTo(const ConnectionState& s, std::ostream* os)
{
    *os << "state " << int(s.kind) << " \"" << s.message.toStdString() << '"';
}

namespace {

using Item = Keychain::Item;
using TestState = ConnectionFormModel::TestState;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ConnectSequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine().reset();
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
        auto secrets = std::make_unique<MemorySecretStore>();
        secretStore = secrets.get();
        SecretStore::setShared(std::move(secrets));
        store = std::make_unique<ConnectionStore>(dir.path());
    }
    void TearDown() override
    {
        // Queued answers and deletions settle before the next test's engine reset.
        QTest::qWait(1);
        SecretStore::setShared(nullptr);
    }

    static ScriptedEngine& engine() { return ScriptedEngine::instance(); }
    static ConnectSequence::Environment scripted() { return {ScriptedEngine::calls(), {}}; }

    static ConnectionConfig postgres()
    {
        ConnectionConfig c;
        c.name = QStringLiteral("Shop");
        c.kind = DatabaseKind::postgres;
        c.host = QStringLiteral("db.example");
        c.port = 5433;
        c.user = QStringLiteral("ann");
        c.database = QStringLiteral("shop");
        return c;
    }

    QTemporaryDir dir;
    std::unique_ptr<ConnectionStore> store;
    MemorySecretStore* secretStore = nullptr;
};

struct Ending {
    int count = 0;
    ConnectionState state;
    EngineConnection::Pointer connection;
};

ConnectSequence::Ended recordInto(Ending& ending)
{
    return [&ending](const ConnectionState& state, EngineConnection::Pointer connection) {
        ++ending.count;
        ending.state = state;
        ending.connection = std::move(connection);
    };
}

// Only the newest attempt ends; a connection an abandoned attempt still opens is closed.
TEST_F(ConnectSequenceTest, OnlyTheNewestAttemptEnds)
{
    ConnectSequence sequence(postgres(), scripted(), {});
    engine().closeGate();
    Ending first;
    Ending second;
    sequence.start(recordInto(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().waitingAtGate() == 1; }, 10000));
    sequence.start(recordInto(second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().waitingAtGate() == 2; }, 10000));
    engine().openGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.count == 1 && engine().closedCount() == 1; }, 10000));
    QTest::qWait(20);
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(second.state, ConnectionState::connected());
    ASSERT_TRUE(second.connection);
    EXPECT_FALSE(second.connection->isClosed());
    EXPECT_EQ(engine().openedCount(), 2);

    // Abandoned while the engine connects: no end, and the late connection is closed.
    engine().closeGate();
    Ending third;
    sequence.start(recordInto(third));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().waitingAtGate() == 1; }, 10000));
    sequence.abandon();
    engine().openGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().closedCount() == 2; }, 10000));
    QTest::qWait(20);
    EXPECT_EQ(third.count, 0);
    second.connection->close();
}

// An answer changes the sequence's copy of the record; only a sequence with a keeper hands the
// changed field on (a window's keeper writes it into the store). A secret given with
// useSecret serves the attempt and reaches neither the keychain nor the record.
TEST_F(ConnectSequenceTest, AnswersReachTheKeeperOnlyWhenThereIsOne)
{
    const QString file = dir.filePath(QStringLiteral("other.sqlite"));
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    created.close();
    const QString home = AppPaths::realHomeDirectory();
    struct AnswerCase {
        const char* name;
        std::function<void(ConnectSequence&)> answer;
        std::function<bool(const ConnectionConfig&)> changed;  // the field is in this record
        bool kept;                                             // handed to the keeper
    };
    const std::vector<AnswerCase> cases = {
        {"database password, not saved", [](ConnectSequence& s) { s.submitSecret(QStringLiteral("pw"), Item::database, false); },
         [](const ConnectionConfig& c) { return !c.savePassword; }, true},
        {"trusted host key", [](ConnectSequence& s) { s.trustHostKey(QStringLiteral("SHA256:zz")); },
         [](const ConnectionConfig& c) { return c.sshTrustedHostKey == QStringLiteral("SHA256:zz"); }, true},
        {"SQLite file", [&](ConnectSequence& s) { s.setSQLiteFile(file); },
         [&](const ConnectionConfig& c) { return c.sqlitePath == file && c.sqliteBookmark == Bookmark::create(file); }, true},
        {"SQLite folder", [&](ConnectSequence& s) { s.setSQLiteFolder(dir.path()); },
         [&](const ConnectionConfig& c) { return c.sqliteFolderBookmark == Bookmark::create(dir.path()); }, true},
        {"SSH key under home", [&](ConnectSequence& s) { s.setSSHKey(home + QStringLiteral("/.ssh/id_none")); },
         [](const ConnectionConfig& c) { return c.sshKeyPath == QStringLiteral("~/.ssh/id_none"); }, true},
        {"read-only", [](ConnectSequence& s) { s.openReadOnly(); },
         [](const ConnectionConfig& c) { return c.readOnly; }, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionConfig config = postgres();
        config.savePassword = true;
        ConnectionConfig kept = config;
        int keeperCalls = 0;
        ConnectSequence window(config, scripted(), [&](const ConnectSequence::FieldChange& change) {
            ++keeperCalls;
            change(kept);
        });
        c.answer(window);
        EXPECT_TRUE(c.changed(window.config()));
        EXPECT_EQ(keeperCalls, c.kept ? 1 : 0);
        EXPECT_EQ(c.changed(kept), c.kept);

        ConnectSequence test(config, scripted(), {});
        c.answer(test);
        EXPECT_TRUE(c.changed(test.config()));
    }

    ConnectionConfig config = postgres();
    config.savePassword = true;
    ConnectSequence test(config, scripted(), {});
    test.useSecret(Item::database, QStringLiteral("typed"));
    EXPECT_EQ(test.config(), config);
    EXPECT_EQ(test.sessionSecret(Item::database), QStringLiteral("typed"));
    engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("15.4")}});
    Ending ending;
    test.start(recordInto(ending));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ending.count == 1; }, 10000));
    EXPECT_EQ(engine().connectOptions().back().value(QLatin1String("password")).toString(), QStringLiteral("typed"));
    EXPECT_FALSE(keychainRead(config.id, Item::database));
    ending.connection->close();
}

// The editor's Test: the typed secrets are used, the server's version is all it reads, its
// connection is closed afterwards, and nothing is written: not the stored record, not the
// keychain, not the form's record.
TEST_F(ConnectSequenceTest, TheEditorsTestReadsTheVersionClosesAndWritesNothing)
{
    ConnectionConfig config = postgres();
    config.savePassword = true;
    ASSERT_TRUE(store->upsert(config).has_value());
    const QByteArray storedBefore = readFile(store->filePath());
    engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("15.4")}});

    ConnectionFormModel model(config, false, *store);
    model.setTestEnvironment(scripted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.secretsLoaded(); }, 10000));
    model.setSecret(Item::database, QStringLiteral("typed"));
    model.testConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.testState().kind != TestState::Kind::testing; }, 10000));
    EXPECT_EQ(model.testState(), TestState::ok(QStringLiteral("15.4")));
    EXPECT_EQ(engine().connectOptions().back().value(QLatin1String("password")).toString(), QStringLiteral("typed"));
    EXPECT_EQ(engine().ops(), std::vector<QString>{QStringLiteral("server_info")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine().closedCount() == 1; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.findChild<ConnectSequence*>(); }, 10000));
    EXPECT_EQ(readFile(store->filePath()), storedBefore);
    EXPECT_FALSE(store->connection(config.id)->lastUsed);
    EXPECT_FALSE(keychainRead(config.id, Item::database));
    EXPECT_EQ(model.config(), config);
}

// The Test opens no window model: a history file it cannot read (a newer version's, or
// damaged) stays where it is, and the Test does not read it at all.
TEST_F(ConnectSequenceTest, TheEditorsTestLeavesTheQueryHistoryAlone)
{
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const QString history = AppPaths::dataDirectory() + QStringLiteral("/history.json");
    ASSERT_TRUE(history.startsWith(dir.path()));
    {
        QFile damaged(history);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("{ not json");
    }
    engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("15.4")}});
    ConnectionFormModel model(postgres(), true, *store);
    model.setTestEnvironment(scripted());
    model.testConnection();
    const bool ended = QTest::qWaitFor([&] { return model.testState().kind != TestState::Kind::testing; }, 10000);
    if (home.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", home);
    ASSERT_TRUE(ended);
    EXPECT_EQ(model.testState(), TestState::ok(QStringLiteral("15.4")));
    EXPECT_EQ(readFile(history), QByteArray("{ not json"));
    EXPECT_EQ(QDir(QFileInfo(history).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("history.json")});
}

// The editor's Test of a key login whose key file cannot be read says why at once, naming the
// file; one without a key file asks for one.
TEST_F(ConnectSequenceTest, TheEditorsTestSaysWhyTheKeyFileCannotBeRead)
{
    ConnectionConfig config = postgres();
    config.useSSH = true;
    config.sshHost = QStringLiteral("jump.example");
    config.sshUser = QStringLiteral("ann");
    config.sshAuth = SSHAuth::key;
    const struct {
        QString keyPath;
        QString outcome;
    } cases[] = {
        {QStringLiteral("/dev/zero"), QStringLiteral("SSH-nøglen /dev/zero kunne ikke læses: Ikke en almindelig fil")},
        {QString(), QStringLiteral("Vælg en privat SSH-nøgle.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyPath.toStdString());
        config.sshKeyPath = c.keyPath;
        ConnectionFormModel model(config, true, *store);
        model.setTestEnvironment(scripted());
        model.testConnection();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.testState().kind != TestState::Kind::testing; }, 10000));
        EXPECT_EQ(model.testState(), TestState::failed(c.outcome));
        EXPECT_TRUE(engine().connectOptions().empty());
    }
}

// The files a connect reads may lie on a drive that does not answer (a hung network mount),
// where even looking at them waits: the attempt fails in time saying so, and what the files
// give afterwards changes nothing. The next attempt goes on.
TEST_F(ConnectSequenceTest, FilesThatDoNotAnswerFailTheAttemptInTime)
{
    std::promise<void> answer;
    ConnectSequence::Environment environment = scripted();
    environment.filesTimeout = std::chrono::seconds(2);
    environment.buildOptions = [released = answer.get_future().share()](const ConnectOptions::Inputs& in) {
        released.wait();
        return ConnectOptions::build(in);
    };
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("connection refused"));
    ConnectSequence sequence(postgres(), environment, nullptr);
    Ending ending;
    QElapsedTimer waited;
    waited.start();
    sequence.start(recordInto(ending));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ending.count == 1; }, 10000));
    EXPECT_LT(waited.elapsed(), 6000);
    EXPECT_EQ(ending.state, ConnectionState::failed(QStringLiteral("Filerne, forbindelsen bruger (SSH-nøglen eller databasefilen), svarede ikke inden for 2 "
                                                                   "sekunder. Drevet, de ligger på, svarer måske ikke.")));

    answer.set_value();
    QTest::qWait(300);
    EXPECT_EQ(ending.count, 1);
    EXPECT_TRUE(engine().connectOptions().empty());

    sequence.start(recordInto(ending));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ending.count == 2; }, 10000));
    EXPECT_EQ(ending.state, ConnectionState::failed(QStringLiteral("connection refused")));
    EXPECT_EQ(engine().connectOptions().size(), 1u);
}

// A Test started again while the earlier one still waits on the server: the earlier one's late
// answer must not replace the newer outcome (nor its connection stay open).
TEST_F(ConnectSequenceTest, ANewerTestDropsTheOlderOnesAnswer)
{
    ConnectionConfig config = postgres();
    engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("15.4")}});
    ConnectionFormModel model(config, true, *store);
    model.setTestEnvironment(scripted());
    engine().closeGate();
    model.testConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().waitingAtGate() == 1; }, 10000));

    // The newer test needs the SSH password, which nobody typed: it ends before the engine.
    config.useSSH = true;
    config.sshHost = QStringLiteral("jump.example");
    config.sshUser = QStringLiteral("ann");
    config.sshAuth = SSHAuth::password;
    model.setConfig(config);
    model.testConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.testState().kind != TestState::Kind::testing; }, 10000));
    const TestState newer = model.testState();
    EXPECT_EQ(newer, TestState::failed(QStringLiteral("Skriv SSH-adgangskoden.")));

    engine().openGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().closedCount() == 1; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(model.testState(), newer);
}

}  // namespace
