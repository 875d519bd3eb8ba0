// The workspace model's rules, driven through a scripted engine: connect options and
// prompts, tabs, catalog loading and the saved query tabs. Files go to a fresh folder per
// test; secrets to an in-memory store.
#include "browser/TableBrowser.h"
#include "byte_codes.h"
#include "damaged_file_table.h"
#include "hostile_values.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "platform/AppPaths.h"
#include "platform/Bookmark.h"
#include "platform/MemorySecretStore.h"
#include "platform/OpenDatabaseFiles.h"
#include "platform/Settings.h"
#include "keychain_await.h"
#include "scripted_engine.h"
#include "special_files.h"
#include "ui/NameFilter.h"
#include "unprivileged_user.h"
#include "workspace_fixture.h"
#include "workspace/ConnectOptions.h"
#include "connections/SQLiteOpenName.h"
#include "workspace/SavedQueries.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failures.
void PrintTo(const ConnectPrompt& p, std::ostream* os)
{
    *os << "prompt " << int(p.kind) << " message=" << (p.message ? p.message->toStdString() : "(none)")
        << " fingerprint=" << p.fingerprint.toStdString() << " changed=" << p.changed;
}
// Google Test picks up a PrintTo overload for the value's type when it prints a failed comparison,
// so an unequal ConnectionState shows its kind as a number and its message instead of raw bytes.
void PrintTo(const ConnectionState& s, std::ostream* os)
{
    *os << "state " << int(s.kind) << " message=" << s.message.toStdString();
    // Only a state that carries a prompt prints one, through the ConnectPrompt overload above. The
    // message is printed even when empty, so a failed state and a connected one stay
    // distinguishable by kind alone.
    if (s.prompt) {
        *os << " ";
        PrintTo(*s.prompt, os);
    }
}

namespace {

using Kind = ConnectPrompt::Kind;
using Item = Keychain::Item;

// Builds a catalog entry from a name and a kind, defaulting to a table, with every other field
// left at its default. The tab tests need no oid or arguments, except
// OpenFunctionShowsItsDefinition, which sets them itself.
DBObject object(const QString& name, ObjectKind kind = ObjectKind::table)
{
    DBObject o;
    o.name = name;
    o.kind = kind;
    return o;
}

// One entry of a scripted "objects" reply: the name and the kind as text. A reply can add other
// keys such as "system", as VisibleObjectsFilterSystemAndText does.
QJsonObject objectJson(const QString& name, const QString& kind = QStringLiteral("table"))
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("kind"), kind}};
}

// True only when the open succeeds and every byte is written. WriteOnly truncates a file that is
// already there, and an empty array gives an empty file, since 0 equals 0.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as an empty array, just as an empty file does. A check
// against expected bytes therefore cannot tell those two apart.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets or clears APP_SANDBOX_CONTAINER_ID for one scope, so the code under test takes its
// sandboxed or unsandboxed branches. The value "test" only has to be present.
class Sandbox {
public:
    // On sets the variable and off removes it. Off is explicit, so a case that wants no sandbox is
    // not affected by whatever the process environment held.
    explicit Sandbox(bool on)
    {
        if (on)
            qputenv("APP_SANDBOX_CONTAINER_ID", "test");
        else
            qunsetenv("APP_SANDBOX_CONTAINER_ID");
    }
    // Clears the variable whatever the constructor chose, so a sandboxed case cannot leak into the
    // next loop pass or the next test. WorkspaceTest::SetUp starts from that same cleared state.
    ~Sandbox() { qunsetenv("APP_SANDBOX_CONTAINER_ID"); }
};

// Adds three things to the shared fixture: a clean sandbox variable, a short save delay for the
// query tabs, and helpers that script the engine's catalog and wait for connects.
class WorkspaceTest : public WorkspaceFixture {
protected:
    // Clears the variable before the base SetUp, so the workspace pieces made there never see a
    // sandbox left by an earlier test.
    void SetUp() override
    {
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
        WorkspaceFixture::SetUp();
    }
    void TearDown() override
    {
        // Let closed tabs and queued answers settle before the next test's engine reset.
        QTest::qWait(1);
    }

    // Hides the base version rather than overriding it, since it is not virtual. Calls made
    // through WorkspaceTest, including make(), get the shorter quiet time, while the store,
    // settings, engine calls and data folder come from the base.
    WorkspaceEnvironment environment()
    {
        WorkspaceEnvironment env = WorkspaceFixture::environment();
        // 200 ms sits well under the 400 ms pauses in NoWriteBeforeTheFileWasRead. If a write had
        // been scheduled it would have fired by then, so a file that is still unchanged shows that
        // none was made.
        env.saveQueriesDelay = std::chrono::milliseconds(200);
        return env;
    }

    // Each workspace gets this fixture's environment. The tests reset the returned pointer to
    // destroy a window mid-connect or to release its open-file hold.
    std::unique_ptr<Workspace> make(const ConnectionConfig& config)
    {
        return std::make_unique<Workspace>(config, environment());
    }

    // A fixed PostgreSQL record. pgBase in ConnectOptionsPerBranch repeats these values (port
    // 5433, require, the startup SQL), so a change here needs the same change there.
    static ConnectionConfig postgres()
    {
        ConnectionConfig c;
        c.kind = DatabaseKind::postgres;
        c.host = QStringLiteral("db.example");
        c.port = 5433;
        c.user = QStringLiteral("ann");
        c.database = QStringLiteral("shop");
        c.sslMode = SSLMode::require;
        c.startupSQL = QStringLiteral("SET x = 1");
        return c;
    }

    // Its file exists (empty): a missing file never reaches the engine.
    ConnectionConfig sqlite()
    {
        // Opening with Append creates the file when it is missing and leaves it as it is when
        // present. The QFile closes as it leaves scope. EXPECT is used instead of ASSERT because
        // ASSERT can only appear in a function returning void.
        ConnectionConfig c;
        c.kind = DatabaseKind::sqlite;
        c.sqlitePath = dir.path() + QStringLiteral("/db.sqlite");
        QFile file(c.sqlitePath);
        EXPECT_TRUE(file.open(QIODevice::Append));
        return c;
    }

    // Scripts the four replies a connect's catalog load asks for (server_info, databases, schemas,
    // objects). The defaults are server schema "public", schemas public and sales, databases shop
    // and stock, and objects orders (a table) and v_sales (a view). A test that calls
    // engine().reply for one of these afterwards gets its own answer, as
    // VisibleObjectsFilterSystemAndText relies on.
    void scriptCatalog(const QString& serverSchema = QStringLiteral("public"),
                       const QJsonArray& schemas = {QStringLiteral("public"), QStringLiteral("sales")})
    {
        engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("15.4")}, {QStringLiteral("database"), QStringLiteral("shop")}, {QStringLiteral("schema"), serverSchema}});
        engine().reply(QStringLiteral("databases"), QJsonArray{QStringLiteral("shop"), QStringLiteral("stock")});
        engine().reply(QStringLiteral("schemas"), schemas);
        engine().reply(QStringLiteral("objects"), QJsonArray{objectJson(QStringLiteral("orders")), objectJson(QStringLiteral("v_sales"), QStringLiteral("view"))});
    }

    // Runs connect and waits for the attempt to end.
    static void connectAndWait(Workspace& w)
    {
        // The flag is set by connect's completion callback, which runs when the attempt ends:
        // connected, failed or waiting on a prompt. qWaitFor keeps the event loop turning, so
        // queued answers from the engine's thread can arrive.
        bool finished = false;
        w.connect([&] { finished = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    }

    // The same wait for any step that reports its end through a callback, such as loadObjects,
    // refresh or restore. The 20 s limit leaves room on a slow machine.
    static void waitDone(const std::function<void(std::function<void()>)>& start)
    {
        bool finished = false;
        start([&] { finished = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    }
};

// --- promptFor ---

struct PromptCase {
    // Shown through SCOPED_TRACE, so a failure names its case.
    const char* name;
    // Chooses sqlite() or postgres() as the base record.
    DatabaseKind kind = DatabaseKind::postgres;
    SSHAuth sshAuth = SSHAuth::key;
    // Drives the Sandbox guard for this case, which decides whether the SQLite folder rules apply.
    bool sandboxed = false;
    // When set, the record gets a bookmark of the fixture folder, which holds db.sqlite, so there
    // is no folder left to ask for.
    bool folderBookmark = false;
    // Secrets submitted for the session only, before promptFor judges the error.
    std::vector<Item> typed;
    bool databaseSent = false;  // the last attempt sent a database password (from the keychain)
    // The engine error given to promptFor, or scripted through failConnect when databaseSent is
    // set.
    QString code;
    QString message;
    std::optional<QString> fingerprint;
    // nullopt means the error produces no prompt and passes on as a plain failure.
    std::optional<ConnectPrompt> expected;
    // Exactly the session secrets expected to remain after promptFor. An item typed but missing
    // here must have been dropped as wrong.
    std::vector<Item> typedAfter;
};

// Each case builds a fresh workspace, types its secrets and checks both the prompt and which typed
// secrets survive. For example, in "wrong passphrase" the SSH_KEY "Could not DECRYPT key" error
// with passphrase and ssh typed gives a passphrase prompt with a message and keeps only ssh.
TEST_F(WorkspaceTest, PromptForAppliesTheRulesInOrder)
{
    const QString fp = QStringLiteral("SHA256:abc");
    // The wording of a refused PostgreSQL login. The database-password cases use it to tell a
    // refusal apart from "connection refused" in the last case, which gives no prompt.
    const QString refused = QStringLiteral("password authentication failed for user \"ann\"");
    // The codes are the engine's own: a refused login and a file that will not open are CONNECT.
    const QString connectFailed = QStringLiteral("CONNECT");
    // Designated initializers leave every unnamed field at its default: PostgreSQL, key login, no
    // sandbox, nothing typed. A case therefore lists only what makes it differ.
    const std::vector<PromptCase> cases = {
        {.name = "unknown host key",
         .code = QStringLiteral("HOSTKEY_UNKNOWN"),
         .message = QStringLiteral("unknown"),
         .fingerprint = fp,
         .expected = ConnectPrompt::trustHostKey(fp, false)},
        {.name = "changed host key",
         .code = QStringLiteral("HOSTKEY_MISMATCH"),
         .message = QStringLiteral("changed"),
         .fingerprint = fp,
         .expected = ConnectPrompt::trustHostKey(fp, true)},
        {.name = "host key code without fingerprint stops even with a password message",
         .sshAuth = SSHAuth::password,
         .typed = {Item::database},
         .code = QStringLiteral("HOSTKEY_UNKNOWN"),
         .message = QStringLiteral("password"),
         .typedAfter = {Item::database}},
        {.name = "encrypted key", .typed = {Item::passphrase}, .code = QStringLiteral("SSH_KEY_PASSPHRASE"), .message = QStringLiteral("needs passphrase"), .expected = ConnectPrompt::passphrase(), .typedAfter = {Item::passphrase}},
        {.name = "wrong passphrase", .typed = {Item::passphrase, Item::ssh}, .code = QStringLiteral("SSH_KEY"), .message = QStringLiteral("Could not DECRYPT key"), .expected = ConnectPrompt::passphrase(QStringLiteral("Forkert adgangsfrase.")), .typedAfter = {Item::ssh}},
        {.name = "other key error passes on", .typed = {Item::passphrase}, .code = QStringLiteral("SSH_KEY"), .message = QStringLiteral("unsupported key type"), .typedAfter = {Item::passphrase}},
        {.name = "refused ssh password", .sshAuth = SSHAuth::password, .typed = {Item::ssh}, .code = QStringLiteral("SSH_AUTH"), .message = QStringLiteral("SSH: Access denied"), .expected = ConnectPrompt::sshPassword(QStringLiteral("SSH: Access denied"))},
        {.name = "ssh auth with key login passes on to the password rule", .typed = {Item::ssh}, .code = QStringLiteral("SSH_AUTH"), .message = QStringLiteral("no password accepted"), .expected = ConnectPrompt::databasePassword(), .typedAfter = {Item::ssh}},
        {.name = "database password not tried",
         .code = connectFailed,
         .message = refused,
         .expected = ConnectPrompt::databasePassword()},
        {.name = "typed database password refused", .typed = {Item::database, Item::ssh}, .code = connectFailed, .message = refused, .expected = ConnectPrompt::databasePassword(refused), .typedAfter = {Item::ssh}},
        {.name = "keychain database password refused", .databaseSent = true, .code = connectFailed, .message = refused, .expected = ConnectPrompt::databasePassword(refused)},
        {.name = "sqlite password text is no prompt", .kind = DatabaseKind::sqlite, .code = connectFailed, .message = QStringLiteral("password")},
        {.name = "sandboxed sqlite unable to open", .kind = DatabaseKind::sqlite, .sandboxed = true, .code = connectFailed, .message = QStringLiteral("Could not open db.sqlite: Unable to open database file"), .expected = ConnectPrompt::of(Kind::grantSQLiteFolder)},
        {.name = "sandboxed sqlite readonly", .kind = DatabaseKind::sqlite, .sandboxed = true, .code = connectFailed, .message = QStringLiteral("Could not open db.sqlite: attempt to write a readonly database"), .expected = ConnectPrompt::of(Kind::grantSQLiteFolder)},
        {.name = "sqlite with a folder bookmark", .kind = DatabaseKind::sqlite, .sandboxed = true, .folderBookmark = true, .code = connectFailed, .message = QStringLiteral("Could not open db.sqlite: unable to open database file")},
        {.name = "sqlite outside the sandbox", .kind = DatabaseKind::sqlite, .code = connectFailed, .message = QStringLiteral("Could not open db.sqlite: unable to open database file")},
        {.name = "anything else", .typed = {Item::database}, .code = connectFailed, .message = QStringLiteral("Could not connect to db.example:5433: connection refused"), .typedAfter = {Item::database}},
    };
    // Every case gets its own Sandbox, record and workspace. Nothing typed or stored in one case
    // reaches the next, apart from the keychain entry in the databaseSent case.
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of each pass, including on continue, so the variable is cleared
        // before the next case.
        Sandbox sandbox(c.sandboxed);
        ConnectionConfig config = c.kind == DatabaseKind::sqlite ? sqlite() : postgres();
        // SSH stays off in the keychain case. With SSH and key login but no key path, the options
        // would stop at a key prompt ("ssh key path missing" below) and the engine would never be
        // asked.
        config.useSSH = c.kind == DatabaseKind::postgres && !c.databaseSent;
        config.sshAuth = c.sshAuth;
        // Bookmark::create of the fixture folder, the same folder sqlite() uses, so the
        // grant-folder rule finds its folder already granted.
        if (c.folderBookmark)
            config.sqliteFolderBookmark = Bookmark::create(dir.path());
        auto w = make(config);
        // Submitted with save false: the secret is kept for this window's session and nothing goes
        // to the keychain.
        for (Item item : c.typed)
            w->sequence()->submitSecret(QStringLiteral("typed"), item, false);
        // Whether the refused password came from the keychain is known only to an attempt that
        // sent it. That is why this case runs a real connect instead of calling promptFor alone.
        if (c.databaseSent) {
            // The attempt takes the password from the keychain and the server refuses it.
            keychainSave(QStringLiteral("kept"), config.id, Item::database);
            engine().failConnect(c.code, c.message, c.fingerprint);
            connectAndWait(*w);
            // ASSERT, because the next line reads the keychain of a connect that must have ended
            // in the expected prompt. This case must set expected, since it is dereferenced.
            ASSERT_EQ(w->state(), ConnectionState::needs(*c.expected));
            // The refused keychain password is not deleted. A passing run shows that the refusal
            // only changes the prompt's message.
            EXPECT_EQ(keychainRead(config.id, Item::database), QStringLiteral("kept"));
            continue;
        }
        // promptFor judges the error directly, with no connect. The optionals compare equal when
        // both are empty, so a case without expected checks that no prompt comes.
        EXPECT_EQ(w->sequence()->promptFor(EngineError{c.code, c.message, c.fingerprint}), c.expected);
        // All three items are checked in every case. A secret is present exactly when typedAfter
        // lists it, which covers both the secrets kept and the secrets dropped.
        for (Item item : {Item::database, Item::ssh, Item::passphrase}) {
            const bool kept = std::find(c.typedAfter.begin(), c.typedAfter.end(), item) != c.typedAfter.end();
            // itemText names the item in a failure, since the loop runs three checks under one
            // trace.
            EXPECT_EQ(w->sequence()->sessionSecret(item).has_value(), kept) << Keychain::itemText(item).toStdString();
        }
    }
}

// --- Connect options ---

struct OptionsCase {
    // Shown through SCOPED_TRACE.
    const char* name;
    // Fills the build inputs. Each case starts from default Inputs, so anything it does not set
    // keeps its default.
    std::function<void(ConnectOptions::Inputs&)> setup;
    // When set, build must give this prompt kind and no options, and the expected keys are
    // skipped.
    std::optional<Kind> prompt;
    QJsonObject expected;  // checked key by key; "ssh" as a whole
    // How many paths build must report in accessedPaths. In these cases only the SQLite file and
    // folder bookmarks add to it, even when a prompt follows, as "folder not writable" counts 1.
    int accessed = 0;
};

// A port no connection can use (a record saved by hand, or before the editor checked the
// tunnel's) is told in words before the engine is called, which would refuse it as a value its
// reader cannot take ("invalid value: integer `65536`, expected u16").
TEST_F(WorkspaceTest, ConnectOptionsRefuseAPortOutOfRange)
{
    // qint64 lets a case hold values like 999999999 that a 16-bit port field could not.
    const struct {
        qint64 port, sshPort;
        const char* failure;  // empty: options are built
    } cases[] = {
        {65535, 65535, ""},
        {1, 1, ""},
        {65536, 22, "Porten 65536 er uden for området 1–65535."},
        {0, 22, "Porten 0 er uden for området 1–65535."},
        {5432, 65536, "SSH-porten 65536 er uden for området 1–65535."},
        {5432, 999999999, "SSH-porten 999999999 er uden for området 1–65535."},
        {5432, 0, "SSH-porten 0 er uden for området 1–65535."},
    };
    // Each case sets the same ports on a fresh Inputs; only the two numbers change.
    for (const auto& c : cases) {
        // Both ports go into the trace, since either one may be the refused value.
        SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.sshPort));
        ConnectOptions::Inputs in;
        in.config = postgres();
        in.config.port = c.port;
        in.config.useSSH = true;
        // A full password-login tunnel with its password supplied, so no prompt can stop the
        // build. A port out of range is then the only possible failure.
        in.config.sshHost = QStringLiteral("jump");
        in.config.sshUser = QStringLiteral("bob");
        in.config.sshAuth = SSHAuth::password;
        in.config.sshPort = c.sshPort;
        in.secrets[Keychain::Item::ssh] = QStringLiteral("pw");
        const ConnectOptions out = ConnectOptions::build(in);
        // An empty failure text marks a case whose options must be built. 65535 and 1 are the two
        // ends of the range that is taken.
        if (*c.failure == '\0') {
            EXPECT_TRUE(out.options);
            EXPECT_FALSE(out.failure);
        } else {
            EXPECT_FALSE(out.options);
            // The exact words are checked. They name the database port or the SSH port and the
            // refused value, for example 0 or 65536.
            EXPECT_EQ(out.failure, QString::fromUtf8(c.failure));
        }
    }
}

// One case per branch of ConnectOptions::build. A case either expects a prompt kind or checks
// chosen keys of the built options, along with the count of accessed paths.
TEST_F(WorkspaceTest, ConnectOptionsPerBranch)
{
    const QString home = dir.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/.ssh"));
    QDir().mkpath(dir.path() + QStringLiteral("/files"));
    // The key file's text is expected verbatim as private_key, so the options carry the key's
    // contents rather than its path.
    ASSERT_TRUE(writeFile(home + QStringLiteral("/.ssh/id_test"), "KEY TEXT\n"));
    const QString file = dir.path() + QStringLiteral("/files/data.sqlite");
    ASSERT_TRUE(writeFile(file, ""));
    // Two bytes that cannot start any UTF-8 sequence. "ssh key file not UTF-8" uses them to get a
    // key prompt.
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/files/badkey"), QByteArray("\xff\xfe", 2)));
    // Makes a folderWritable test that ignores the path and always answers w.
    // RealFolderCheckAsAnUnprivilegedUser covers the real check.
    auto writable = [](bool w) { return [w](const QString&) { return w; }; };

    // The full expected options for the file outside the sandbox. startup_sql is an empty string
    // because sqlite() sets no startup SQL.
    const QJsonObject sqliteOptions{{QStringLiteral("kind"), QStringLiteral("sqlite")},
                                    {QStringLiteral("path"), file},
                                    {QStringLiteral("readonly"), false},
                                    {QStringLiteral("startup_sql"), QString()}};
    // The PostgreSQL options that postgres() yields, without a password key. The password cases
    // add it and the SSH cases add "ssh" through withSsh.
    const QJsonObject pgBase{{QStringLiteral("kind"), QStringLiteral("postgres")},
                             {QStringLiteral("host"), QStringLiteral("db.example")},
                             {QStringLiteral("port"), 5433},
                             {QStringLiteral("user"), QStringLiteral("ann")},
                             {QStringLiteral("database"), QStringLiteral("shop")},
                             {QStringLiteral("ssl_mode"), QStringLiteral("require")},
                             {QStringLiteral("startup_sql"), QStringLiteral("SET x = 1")}};
    // sqlite() still creates db.sqlite in the fixture folder, but the path is replaced by the file
    // under files/, which the bookmark cases also name.
    auto sqliteIn = [&](ConnectOptions::Inputs& in) {
        in.config = sqlite();
        in.config.sqlitePath = file;
    };
    // A tunnel to host "jump" on port 2222 as user bob. withSsh repeats those three values.
    auto sshIn = [&](ConnectOptions::Inputs& in, SSHAuth auth) {
        in.config = postgres();
        in.config.useSSH = true;
        in.config.sshHost = QStringLiteral("jump");
        in.config.sshPort = 2222;
        in.config.sshUser = QStringLiteral("bob");
        in.config.sshAuth = auth;
    };
    // Adds host, port and user to the auth-specific fields a case gives. The "ssh" key is compared
    // as a whole, so the built SSH object must hold exactly these keys and no others.
    auto withSsh = [&](QJsonObject ssh) {
        QJsonObject o = pgBase;
        ssh.insert(QStringLiteral("host"), QStringLiteral("jump"));
        ssh.insert(QStringLiteral("port"), 2222);
        ssh.insert(QStringLiteral("user"), QStringLiteral("bob"));
        o.insert(QStringLiteral("ssh"), ssh);
        return o;
    };

    // Each case is a name, a setup, an optional prompt kind, the expected keys and an
    // accessed-path count. Cases that leave the last two out expect no keys and zero paths.
    const std::vector<OptionsCase> cases = {
        {"sqlite outside the sandbox uses the stored path", [&](auto& in) { sqliteIn(in); }, {}, sqliteOptions},
        {"a sqlite path SQLite reads as a URI opens its file alone",
         [&](auto& in) {
             sqliteIn(in);
             // A "FILE:" URI with query parameters on the file's path. The expected path is
             // sqliteOpenName(file, false), which shows the parameters are not kept and only the
             // file itself is opened.
             in.config.sqlitePath = QStringLiteral("FILE:") + file + QStringLiteral("?mode=memory&vfs=unix-none");
         },
         {},
         {{QStringLiteral("path"), sqliteOpenName(file, false)}}},
        {"sandboxed sqlite without bookmark", [&](auto& in) { sqliteIn(in); in.sandboxed = true; }, Kind::chooseSQLiteFile, {}},
        {"sandboxed sqlite with a bookmark that no longer resolves",
         [&](auto& in) {
             sqliteIn(in);
             in.sandboxed = true;
             // A bookmark naming a path that does not exist. It does not resolve, so the file is
             // asked for again and no path is counted as accessed.
             in.config.sqliteBookmark = QByteArray("ovrin-bookmark:1\n/gone/file");
         },
         Kind::chooseSQLiteFile,
         {}},
        {"sandboxed sqlite, writable folder",
         [&](auto& in) {
             sqliteIn(in);
             in.sandboxed = true;
             // The stored path points elsewhere while the bookmark names the real file. The
             // expected path is the file's, so in the sandbox the bookmark decides the path.
             in.config.sqlitePath = QStringLiteral("/elsewhere");
             in.config.sqliteBookmark = Bookmark::create(file);
             // With the folder writable, the options are built from the file bookmark alone, and
             // that bookmark is the one accessed path.
             in.folderWritable = writable(true);
         },
         {},
         sqliteOptions,
         1},
        {"sandboxed sqlite, folder not writable",
         [&](auto& in) {
             sqliteIn(in);
             in.sandboxed = true;
             in.config.sqliteBookmark = Bookmark::create(file);
             // The file bookmark is resolved and counted (1) before the folder test refuses, so a
             // prompt can still come with an accessed path.
             in.folderWritable = writable(false);
         },
         Kind::grantSQLiteFolder,
         {},
         1},
        {"sandboxed read-only sqlite skips the folder test",
         [&](auto& in) {
             sqliteIn(in);
             in.sandboxed = true;
             // A read-only open needs no writable folder, so the failing folder test is never
             // consulted and readonly comes out true.
             in.config.readOnly = true;
             in.config.sqliteBookmark = Bookmark::create(file);
             in.folderWritable = writable(false);
         },
         {},
         QJsonObject{{QStringLiteral("readonly"), true}},
         1},
        {"sandboxed sqlite with a folder bookmark",
         [&](auto& in) {
             sqliteIn(in);
             in.sandboxed = true;
             in.config.sqliteBookmark = Bookmark::create(file);
             // A folder bookmark grants the folder, so even folderWritable false leads to options.
             // Both bookmarks are counted, which gives 2.
             in.config.sqliteFolderBookmark = Bookmark::create(dir.path() + QStringLiteral("/files"));
             in.folderWritable = writable(false);
         },
         {},
         sqliteOptions,
         2},
        {"postgres without a password", [&](auto& in) { in.config = postgres(); }, {}, pgBase},
        {"postgres with a password",
         [&](auto& in) {
             in.config = postgres();
             // A database secret becomes the "password" option. Without one, the key is left out
             // entirely, as the check at the end of the loop requires.
             in.secrets[Item::database] = QStringLiteral("pw");
         },
         {},
         QJsonObject{{QStringLiteral("password"), QStringLiteral("pw")}}},
        {"ssh password missing", [&](auto& in) { sshIn(in, SSHAuth::password); }, Kind::sshPassword, {}},
        {"ssh password known",
         [&](auto& in) {
             sshIn(in, SSHAuth::password);
             in.secrets[Item::ssh] = QStringLiteral("sp");
             // A host key trusted earlier is passed through to the tunnel options as
             // trusted_host_key.
             in.config.sshTrustedHostKey = QStringLiteral("SHA256:k");
         },
         {},
         withSsh({{QStringLiteral("password"), QStringLiteral("sp")},
                  {QStringLiteral("trusted_host_key"), QStringLiteral("SHA256:k")}})},
        {"ssh key from a path under the home folder",
         [&](auto& in) {
             sshIn(in, SSHAuth::key);
             in.homeDirectory = home;
             // "~/" expands against homeDirectory, so the key read is home/.ssh/id_test. The
             // passphrase from the secrets travels with it.
             in.config.sshKeyPath = QStringLiteral("~/.ssh/id_test");
             in.secrets[Item::passphrase] = QStringLiteral("pp");
         },
         {},
         withSsh({{QStringLiteral("private_key"), QStringLiteral("KEY TEXT\n")},
                  {QStringLiteral("passphrase"), QStringLiteral("pp")}})},
        {"ssh key path of another user's home is not the own home",
         [&](auto& in) {
             sshIn(in, SSHAuth::key);
             // With a home of dir plus "/", replacing "~" as plain text in "~home/.ssh/id_test"
             // would reach dir/home/.ssh/id_test, a file that exists. The key prompt shows that
             // the other-user form is not expanded that way.
             in.homeDirectory = dir.path() + QStringLiteral("/");
             in.config.sshKeyPath = QStringLiteral("~home/.ssh/id_test");
         },
         Kind::chooseSSHKey,
         {}},
        {"ssh key path missing", [&](auto& in) { sshIn(in, SSHAuth::key); }, Kind::chooseSSHKey, {}},
        {"ssh key file not UTF-8",
         [&](auto& in) {
             sshIn(in, SSHAuth::key);
             // The badkey file holds no UTF-8 text, so its contents cannot be passed as key text
             // and the key is asked for.
             in.config.sshKeyPath = dir.path() + QStringLiteral("/files/badkey");
         },
         Kind::chooseSSHKey,
         {}},
        {"sandboxed key path without a bookmark",
         [&](auto& in) {
             // The key file exists at the path, yet in the sandbox a path without a bookmark is
             // not used and the key is asked for.
             sshIn(in, SSHAuth::key);
             in.sandboxed = true;
             in.homeDirectory = home;
             in.config.sshKeyPath = QStringLiteral("~/.ssh/id_test");
         },
         Kind::chooseSSHKey,
         {}},
        {"sandboxed key through its bookmark",
         [&](auto& in) {
             sshIn(in, SSHAuth::key);
             in.sandboxed = true;
             // In the sandbox the key is read through its bookmark, with no homeDirectory or key
             // path set.
             in.config.sshKeyBookmark = Bookmark::create(home + QStringLiteral("/.ssh/id_test"));
         },
         {},
         withSsh({{QStringLiteral("private_key"), QStringLiteral("KEY TEXT\n")}})},
    };
    // Each case runs build once on fresh Inputs.
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectOptions::Inputs in;
        c.setup(in);
        const ConnectOptions out = ConnectOptions::build(in);
        // The path count is checked before the prompt branch, so prompting cases are held to their
        // count too.
        EXPECT_EQ(out.accessedPaths.size(), c.accessed);
        if (c.prompt) {
            ASSERT_TRUE(out.prompt);
            EXPECT_EQ(out.prompt->kind, *c.prompt);
            EXPECT_FALSE(out.options);
            continue;
        }
        // When options are missing, the failure shows the prompt kind that came instead, or -1
        // when there was none.
        ASSERT_TRUE(out.options) << int(out.prompt ? int(out.prompt->kind) : -1);
        // Only the listed keys are compared, so a case names only what it is about.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(out.options->value(it.key()), it.value()) << it.key().toStdString();
        // build sets no connect_timeout in any case.
        EXPECT_FALSE(out.options->contains(QLatin1String("connect_timeout")));
        // Each kind carries only its own location key: no host for SQLite and no path for
        // PostgreSQL.
        if (in.config.kind == DatabaseKind::sqlite)
            EXPECT_FALSE(out.options->contains(QLatin1String("host")));
        else
            EXPECT_FALSE(out.options->contains(QLatin1String("path")));
        // A password key appears only where a case expects one, so a missing secret is never sent
        // as an empty password.
        if (!c.expected.contains(QLatin1String("password"))) {
            EXPECT_FALSE(out.options->contains(QLatin1String("password")));
        }
    }
}

// A key file is read as every outside file is: a device (/dev/zero, which never ends), a pipe
// (which waits for a writer), a folder, or a file larger than any key is not read, nor is one
// that is no UTF-8 text. The options are built at once, and the key prompt says why, naming
// the file; the engine is never called. Tried through the path and through a bookmark.
TEST_F(WorkspaceTest, AKeyFileThatCannotBeReadAsksForTheKeyAtOnceSayingWhy)
{
    // All the unreadable keys of this test are made in their own folder, next to the fixture's
    // files.
    const QString files = dir.path() + QStringLiteral("/keys");
    ASSERT_TRUE(QDir().mkpath(files));
    // Makes one kind of special file at a path under keys/ and returns that path. The EXPECT
    // reports a kind that could not be made without stopping the table's construction.
    const auto special = [&](const char* name, const SpecialFile& kind) {
        const QString path = files + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(kind.make(QFile::encodeName(path)));
        return path;
    };
    // The reason shared by every case that is not a regular file: a device, a link to one, a pipe,
    // a link to a pipe and a folder.
    const QString notRegular = QStringLiteral("Ikke en almindelig fil");
    const QString large = files + QStringLiteral("/large");
    // 2 MiB of 'k', twice the 1 MB the expected reason names.
    ASSERT_TRUE(writeFile(large, QByteArray(2 * 1024 * 1024, 'k')));
    const QString latin1 = files + QStringLiteral("/latin1");
    // 0xF8 is never valid in UTF-8, so this file gives the "not UTF-8" reason rather than the size
    // or file-type reason.
    ASSERT_TRUE(writeFile(latin1, "n\xf8gle"));
    const struct {
        const char* what;
        QString path;
        QString why;
    } cases[] = {
        {"/dev/zero", QStringLiteral("/dev/zero"), notRegular},
        {"a link to /dev/zero", special("zero", deviceLinks().front()), notRegular},
        {"a named pipe", special("pipe", specialFiles()[0]), notRegular},
        {"a link to a named pipe", special("pipe-link", specialFiles()[1]), notRegular},
        {"a folder", special("folder", specialFiles()[2]), notRegular},
        {"a 2 MB file", large, QStringLiteral("Filen fylder mere end 1 MB, og en SSH-nøgle fylder nogle få KB.")},
        {"no UTF-8 text", latin1, QStringLiteral("Filen er ikke tekst i UTF-8.")},
        {"a missing file", files + QStringLiteral("/gone"), QString::fromLocal8Bit(std::strerror(ENOENT))},
    };
    for (const auto& c : cases) {
        // A bookmark of a file that is gone no longer resolves: that asks without a reason.
        std::vector<bool> ways{false};
        // Every made file exists, as does /dev/zero, so only the missing file is tried by its path
        // alone.
        if (QFileInfo::exists(c.path))
            ways.push_back(true);
        for (const bool bookmarked : ways) {
            SCOPED_TRACE(std::string(c.what) + (bookmarked ? ", through its bookmark" : ", by its path"));
            ConnectOptions::Inputs in;
            in.config = postgres();
            in.config.useSSH = true;
            in.config.sshHost = QStringLiteral("jump");
            in.config.sshAuth = SSHAuth::key;
            if (bookmarked) {
                in.sandboxed = true;
                // The bookmark bytes are written out directly from the path, so a link, pipe or
                // device is named exactly as given.
                in.config.sshKeyBookmark = QByteArray("ovrin-bookmark:1\n") + QFile::encodeName(c.path);
            } else {
                in.config.sshKeyPath = c.path;
            }
            // Watches the path for five seconds. build runs on this thread, so a read blocked on a
            // pipe would stall here, and waited() reports afterwards whether that happened.
            PipeWatch watch(c.path, std::chrono::seconds(5));
            const ConnectOptions out = ConnectOptions::build(in);
            EXPECT_FALSE(watch.waited()) << "the key was read from a pipe";
            EXPECT_FALSE(out.options);
            ASSERT_TRUE(out.prompt);
            EXPECT_EQ(out.prompt->kind, Kind::chooseSSHKey);
            // The message puts the path and the reason into one sentence. The path is c.path in
            // both ways of reaching the key, bookmark or path.
            EXPECT_EQ(out.prompt->message, QStringLiteral("SSH-nøglen %1 kunne ikke læses: %2").arg(c.path, c.why));
        }
    }

    // Through the window's connect: the key prompt at once, and no connect.
    ConnectionConfig config = postgres();
    config.useSSH = true;
    config.sshHost = QStringLiteral("jump");
    config.sshAuth = SSHAuth::key;
    // /dev/zero as the key path takes the same route through the window's connect that the first
    // case took through build.
    config.sshKeyPath = QStringLiteral("/dev/zero");
    auto w = make(config);
    connectAndWait(*w);
    ConnectPrompt asked = ConnectPrompt::of(Kind::chooseSSHKey);
    asked.message = QStringLiteral("SSH-nøglen /dev/zero kunne ikke læses: ") + notRegular;
    EXPECT_EQ(w->state(), ConnectionState::needs(asked));
    // No connect options were recorded, so the prompt came before the engine was asked.
    EXPECT_TRUE(engine().connectOptions().empty());
}

// The real writable test, as a user who may not write the folder (tests run as root, for whom
// every folder is writable).
TEST_F(WorkspaceTest, RealFolderCheckAsAnUnprivilegedUser)
{
    // A process that is not root cannot switch to another user, so the test is skipped there.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const QString folder = dir.path() + QStringLiteral("/ro");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/data.sqlite");
    ASSERT_TRUE(writeFile(file, ""));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    ::chmod(QFile::encodeName(file).constData(), 0644);

    // A sandboxed record whose file bookmark lies in the 0555 folder. Only the real writable test
    // can find that folder read-only.
    ConnectOptions::Inputs in;
    in.config = sqlite();
    in.config.sqliteBookmark = Bookmark::create(file);
    in.sandboxed = true;
    // The switch of user cannot be undone in a process, so it happens in a child and the test
    // runner stays root.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, since after setuid the process may no longer change its
        // group. Exit code 3 marks a switch that failed.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const ConnectOptions readWrite = ConnectOptions::build(in);
        in.config.readOnly = true;
        const ConnectOptions readOnly = ConnectOptions::build(in);
        // Success needs both: the read-write build asks for the folder, and the read-only build
        // gets options from the same inputs.
        const bool asked = readWrite.prompt && readWrite.prompt->kind == Kind::grantSQLiteFolder;
        // _exit leaves the child without running the test framework's exit handlers inherited from
        // the parent.
        _exit(asked && readOnly.options ? 0 : 1);
    }
    int status = 0;
    // Reaps the child and requires a normal exit with code 0. A crash or a failed switch shows up
    // as a failure here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

// The first connect takes the database password from the keychain. After a password typed for the
// session, the next connect sends that one instead and leaves the keychain entry unchanged.
TEST_F(WorkspaceTest, SecretsComeFromTheWindowBeforeTheKeychain)
{
    ConnectionConfig config = postgres();
    keychainSave(QStringLiteral("from keychain"), config.id, Item::database);
    scriptCatalog();
    auto w = make(config);
    connectAndWait(*w);
    ASSERT_EQ(engine().connectOptions().size(), 1u);
    EXPECT_EQ(engine().connectOptions().back().value(QLatin1String("password")).toString(),
              QStringLiteral("from keychain"));

    // Disconnect first, so the next connect starts a new attempt that reads the secrets again.
    w->disconnect();
    w->sequence()->submitSecret(QStringLiteral("typed"), Item::database, false);
    connectAndWait(*w);
    EXPECT_EQ(engine().connectOptions().back().value(QLatin1String("password")).toString(), QStringLiteral("typed"));
    EXPECT_EQ(keychainRead(config.id, Item::database), QStringLiteral("from keychain"));
}

// A keychain that cannot be read is no reason to fail: the prompt asks, and says why.
TEST_F(WorkspaceTest, LockedKeychainIsNamedInThePrompt)
{
    // From here on every keychain access fails as locked, until it is cleared at the end.
    secretStore->setFailure(SecretStatus::locked);
    ConnectionConfig config = postgres();
    config.useSSH = true;
    config.sshAuth = SSHAuth::password;
    auto w = make(config);
    // A password tunnel needs the SSH password. The keychain cannot give it, so the prompt appears
    // before the engine is called, with the locked reason and the store's own text joined by a
    // newline.
    connectAndWait(*w);
    ASSERT_EQ(w->state().kind, ConnectionState::Kind::needs);
    EXPECT_EQ(w->state().prompt->kind, Kind::sshPassword);
    EXPECT_EQ(w->state().prompt->message, QStringLiteral("SSH-adgangskoden kunne ikke hentes fra nøgleringen, fordi "
                                                         "nøgleringen er låst.\n"
                                                         "The secret store refused the operation."));
    EXPECT_TRUE(engine().connectOptions().empty());

    // With the SSH password typed, the attempt reaches the engine without a database password. The
    // scripted refusal then asks for one, naming why the keychain gave none.
    w->sequence()->submitSecret(QStringLiteral("sp"), Item::ssh, false);
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("password authentication failed"));
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::databasePassword(QStringLiteral("Adgangskoden kunne ikke hentes fra nøgleringen, fordi nøgleringen er låst."
                                                                                                "\nThe secret store refused the operation."))));
    // The refused attempt sent no password key at all, because the locked keychain supplied
    // nothing.
    EXPECT_FALSE(engine().connectOptions().back().contains(QLatin1String("password")));

    // The keychain reads again but holds no database password. The scripted CONNECT failure still
    // applies, since no succeedConnect came in between, so the prompt returns without a keychain
    // reason.
    secretStore->setFailure(std::nullopt);
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::databasePassword()));
}

// Choosing to save changes the record's savePassword at once, in the window and in the store. The
// secret itself goes to the keychain only after a connect accepted it, and only for the database
// item.
TEST_F(WorkspaceTest, SubmitSecretSavesWhenAskedOnceItWorkedAndRecordsTheChoice)
{
    ConnectionConfig config = postgres();
    ASSERT_TRUE(store->upsert(config).has_value());
    scriptCatalog();
    auto w = make(config);
    // Saving requires a record already in the store, which upsert put there above.
    w->sequence()->submitSecret(QStringLiteral("s3cret"), Item::database, true);
    EXPECT_TRUE(w->config().savePassword);
    EXPECT_TRUE(store->connection(config.id)->savePassword);
    EXPECT_FALSE(keychainRead(config.id, Item::database)) << "kept only once a connect took it";
    connectAndWait(*w);
    ASSERT_EQ(w->state(), ConnectionState::connected());
    // The keychain write follows the successful connect asynchronously, so the check waits for it
    // to appear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keychainRead(config.id, Item::database).has_value(); }, 10000));
    EXPECT_EQ(keychainRead(config.id, Item::database), QStringLiteral("s3cret"));
    w->disconnect();

    // Typing with save off turns savePassword off in both places, while the keychain keeps
    // "s3cret". The connect and the session use "other".
    w->sequence()->submitSecret(QStringLiteral("other"), Item::database, false);
    EXPECT_FALSE(w->config().savePassword);
    EXPECT_FALSE(store->connection(config.id)->savePassword);
    connectAndWait(*w);
    EXPECT_EQ(keychainRead(config.id, Item::database), QStringLiteral("s3cret"));
    EXPECT_EQ(w->sequence()->sessionSecret(Item::database), QStringLiteral("other"));
    w->disconnect();

    // A passphrase submission leaves savePassword alone. Only the database item's choice changes
    // that flag.
    w->sequence()->submitSecret(QStringLiteral("pp"), Item::passphrase, false);
    EXPECT_FALSE(store->connection(config.id)->savePassword);

    // A refused password asked to be kept is not; nor is the right one typed next with
    // saving off: the keychain keeps what it held.
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("password authentication failed for user \"ann\""));
    // The engine refuses this attempt, so "wrong" never reaches the keychain even though saving
    // was asked for.
    w->sequence()->submitSecret(QStringLiteral("wrong"), Item::database, true);
    connectAndWait(*w);
    ASSERT_EQ(w->state().kind, ConnectionState::Kind::needs);
    engine().succeedConnect();
    // The right password with save off connects, and savePassword ends off.
    w->sequence()->submitSecret(QStringLiteral("right"), Item::database, false);
    connectAndWait(*w);
    ASSERT_EQ(w->state(), ConnectionState::connected());
    // Gives any late keychain write time to land before the check shows none was made.
    QTest::qWait(50);
    EXPECT_EQ(keychainRead(config.id, Item::database), QStringLiteral("s3cret"));
    EXPECT_FALSE(store->connection(config.id)->savePassword);
    w->disconnect();

    // A keychain that refuses the secret is reported; the typed value still serves the window.
    secretStore->setFailure(SecretStatus::locked);
    // The spy records the notice that saving failed, which arrives after the successful connect.
    QSignalSpy notSaved(w.get(), &Workspace::secretNotSaved);
    w->sequence()->submitSecret(QStringLiteral("third"), Item::database, true);
    connectAndWait(*w);
    // The notice comes asynchronously, once the keychain has refused the write.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notSaved.count() == 1; }, 10000));
    EXPECT_EQ(notSaved.value(0).value(0).toString(),
              QStringLiteral("Adgangskoden blev ikke gemt i nøgleringen, fordi nøgleringen er låst.\n"
                             "The secret store refused the operation."));
    EXPECT_EQ(w->sequence()->sessionSecret(Item::database), QStringLiteral("third"));
}

// --- The connect sequence ---

TEST_F(WorkspaceTest, ConnectLoadsTheCatalogAndStampsTheStore)
{
    // After a connect the stored record gets a last-use stamp and loses its imported-from mark,
    // while the open window's copy keeps the mark.
    ConnectionConfig config = postgres();
    config.importedFrom = QStringLiteral("TablePlus");
    ASSERT_TRUE(store->upsert(config).has_value());
    scriptCatalog();
    auto w = make(config);
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::connected());
    ASSERT_TRUE(w->engine());
    // The engine's queue label is built from the connection's id, so each connection gets its own
    // queue.
    EXPECT_EQ(w->engine()->queueLabel(), QStringLiteral("ovrin.connection.") + uuidText(config.id));
    EXPECT_EQ(w->catalog()->server()->version, QStringLiteral("15.4"));
    EXPECT_EQ(w->catalog()->databases(), (QStringList{QStringLiteral("shop"), QStringLiteral("stock")}));
    EXPECT_EQ(w->currentSchema(), QStringLiteral("public"));
    EXPECT_EQ(w->objectNames(), (QStringList{QStringLiteral("orders"), QStringLiteral("v_sales")}));
    EXPECT_FALSE(w->catalog()->objectsLoading());
    // A connect asks for the catalog in this exact order, and nothing else is requested.
    EXPECT_EQ(engine().ops(), (std::vector<QString>{QStringLiteral("server_info"), QStringLiteral("databases"), QStringLiteral("schemas"), QStringLiteral("objects")}));
    const ConnectionConfig stored = *store->connection(config.id);
    EXPECT_TRUE(stored.lastUsed.has_value());
    EXPECT_FALSE(stored.importedFrom.has_value());
    EXPECT_EQ(w->config().importedFrom, QStringLiteral("TablePlus"));
    // A store read again from the folder also has the stamp, so it was written to the file and not
    // only held in memory.
    const ConnectionStore reread(dir.path());
    EXPECT_TRUE(reread.connection(config.id)->lastUsed.has_value());
}

TEST_F(WorkspaceTest, ConnectOfAnUnsavedRecordWritesNoConnectionsFile)
{
    // A record that was never upserted gets no last-use stamp written, and the connections file is
    // never created.
    scriptCatalog();
    auto w = make(postgres());
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::connected());
    EXPECT_FALSE(QFile::exists(store->filePath()));
}

// A plain refusal fails with the engine's message and no engine. A password refusal asks for a
// password with no message. A refused typed password asks again with the server's words and drops
// the typed value from the session.
TEST_F(WorkspaceTest, ConnectFailuresEndInPromptOrMessage)
{
    auto w = make(postgres());
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("connection refused"));
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::failed(QStringLiteral("connection refused")));
    EXPECT_FALSE(w->engine());

    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("password authentication failed"));
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::databasePassword()));

    w->sequence()->submitSecret(QStringLiteral("wrong"), Item::database, false);
    connectAndWait(*w);
    EXPECT_EQ(w->state(),
              ConnectionState::needs(ConnectPrompt::databasePassword(QStringLiteral("password authentication failed"))));
    EXPECT_FALSE(w->sequence()->sessionSecret(Item::database));
}

// The gate holds the first attempt at the engine. A connect while that one runs starts no second
// attempt: both callbacks run, exactly one set of options reaches the engine, and the window ends
// connected.
TEST_F(WorkspaceTest, ConnectWhileConnectingReturnsAtOnce)
{
    scriptCatalog();
    engine().closeGate();
    auto w = make(postgres());
    bool first = false;
    bool second = false;
    w->connect([&] { first = true; });
    // Waiting until exactly one attempt is parked at the gate makes the second connect come while
    // the first is in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().waitingAtGate() == 1; }, 10000));
    w->connect([&] { second = true; });
    EXPECT_EQ(w->state(), ConnectionState::connecting());
    engine().openGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, 10000));
    EXPECT_EQ(engine().connectOptions().size(), 1u);
    EXPECT_EQ(w->state(), ConnectionState::connected());
}

// Refusing the unknown host key fails the window and stores nothing. Trusting it writes the
// fingerprint into the stored record, and the next connect sends it as trusted_host_key.
TEST_F(WorkspaceTest, HostKeyPromptThenTrustSendsTheFingerprint)
{
    ConnectionConfig config = postgres();
    config.useSSH = true;
    config.sshAuth = SSHAuth::password;
    ASSERT_TRUE(store->upsert(config).has_value());
    auto w = make(config);
    w->sequence()->submitSecret(QStringLiteral("sp"), Item::ssh, false);
    engine().failConnect(QStringLiteral("HOSTKEY_UNKNOWN"), QStringLiteral("unknown host"), QStringLiteral("SHA256:zz"));
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::trustHostKey(QStringLiteral("SHA256:zz"), false)));
    w->refuseHostKey();
    EXPECT_EQ(w->state(), ConnectionState::failed(QStringLiteral("Værtsnøglen blev ikke godkendt.")));
    EXPECT_FALSE(store->connection(config.id)->sshTrustedHostKey);

    w->sequence()->trustHostKey(QStringLiteral("SHA256:zz"));
    EXPECT_EQ(store->connection(config.id)->sshTrustedHostKey, QStringLiteral("SHA256:zz"));
    // Ends the scripted host-key failure, so the next connect succeeds.
    engine().succeedConnect();
    scriptCatalog();
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::connected());
    EXPECT_EQ(engine().connectOptions().back()[QStringLiteral("ssh")].toObject().value(QLatin1String("trusted_host_key")),
              QStringLiteral("SHA256:zz"));
}

// A call on the open connection that finds its session over (the server closed it, its SSH
// tunnel met another host key mid-session) leaves the window showing that failure with its
// connection closed, never a healthy state; a failure that leaves the session as it was
// changes nothing. Trying again after a changed host key asks about the new key.
TEST_F(WorkspaceTest, ACallThatFindsTheSessionOverShowsItsFailure)
{
    // A changed-key text naming the configured tunnel host.
    const char* mismatch = "The SSH host key for bastion.example has changed. This could mean someone is intercepting the connection.";
    // ends tells whether the failure on the objects call must close the session. The cases where
    // ends is false keep the window connected with its engine.
    const struct {
        const char* code;
        const char* message;
        bool ends;
    } cases[] = {
        {"CLOSED", "The connection to the server was closed", true},
        {"HOSTKEY_MISMATCH", mismatch, true},
        {"HOSTKEY_UNKNOWN", "The authenticity of SSH host bastion.example can't be established.", true},
        {"SSH_CONNECT", "SSH: the server's host key could not be read after a new key exchange", true},
        {"QUERY", "relation \"x\" does not exist", false},
        {"CONNECT", "COPY FROM STDIN and COPY TO STDOUT are not supported", false},
        {"SSH_CHANNEL", "SSH: could not reach db.example:5433 from the SSH server: refused", false},
        {"CANCELLED", "Query cancelled", false},
    };
    // A stored password tunnel with a host key already trusted, so each case connects first and
    // then meets its failure on a later call.
    ConnectionConfig config = postgres();
    config.useSSH = true;
    config.sshHost = QStringLiteral("bastion.example");
    config.sshAuth = SSHAuth::password;
    config.sshTrustedHostKey = QStringLiteral("SHA256:shown");
    ASSERT_TRUE(store->upsert(config).has_value());
    const QString changedKey = QStringLiteral("SHA256:other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh engine for each case, so closedCount counts only this case's connection. The
        // catalog replies must then be scripted again.
        engine().reset();
        scriptCatalog();
        auto w = make(config);
        w->sequence()->submitSecret(QStringLiteral("sp"), Item::ssh, false);
        connectAndWait(*w);
        ASSERT_EQ(w->state(), ConnectionState::connected());
        const QString code = QString::fromLatin1(c.code);
        // Only the host-key codes carry a fingerprint: the changed key, which the later retry is
        // expected to ask about.
        engine().fail(QStringLiteral("objects"), code, QString::fromUtf8(c.message),
                      code.startsWith(QLatin1String("HOSTKEY")) ? std::optional(changedKey) : std::nullopt);
        waitDone([&](auto done) { w->catalog()->loadObjects(done); });
        if (!c.ends) {
            EXPECT_EQ(w->state(), ConnectionState::connected());
            EXPECT_TRUE(w->engine());
            continue;
        }
        // The failure reaches the window asynchronously, so the check waits for the state to leave
        // connected before comparing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->state().kind != ConnectionState::Kind::connected; }, 5000));
        EXPECT_EQ(w->state(), ConnectionState::failed(QString::fromUtf8(c.message)));
        EXPECT_FALSE(w->engine());
        // The session found over is closed too, and exactly one connection is counted as closed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return engine().closedCount() == 1; }, 5000));
        if (code == QLatin1String("HOSTKEY_MISMATCH")) {
            // A retry that meets the same mismatch at connect asks to trust the new key, marked as
            // changed.
            engine().failConnect(code, QString::fromUtf8(c.message), changedKey);
            connectAndWait(*w);
            EXPECT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::trustHostKey(changedKey, true)));
        }
    }
}

// While a window has its SQLite file open, no export is saved over it; two windows of one file
// hold it until both let go.
TEST_F(WorkspaceTest, AnOpenDatabaseFileIsHeldFromExports)
{
    // Two windows hold the same path. The hold ends only when neither has the file open, whether
    // through disconnect or destruction, and a reconnect takes it again.
    scriptCatalog();
    const ConnectionConfig config = sqlite();
    auto first = make(config);
    auto second = make(config);
    EXPECT_FALSE(OpenDatabaseFiles::holds(config.sqlitePath));
    connectAndWait(*first);
    connectAndWait(*second);
    EXPECT_TRUE(OpenDatabaseFiles::holds(config.sqlitePath));
    first->disconnect();
    EXPECT_TRUE(OpenDatabaseFiles::holds(config.sqlitePath));
    second.reset();
    EXPECT_FALSE(OpenDatabaseFiles::holds(config.sqlitePath));
    connectAndWait(*first);
    EXPECT_TRUE(OpenDatabaseFiles::holds(config.sqlitePath));
    first.reset();
    EXPECT_FALSE(OpenDatabaseFiles::holds(config.sqlitePath));
}

// Each attempt starts access to the file bookmark and then the folder bookmark. After a failed
// attempt and a successful one the list holds both pairs, and disconnect stops them all, leaving
// the list empty.
TEST_F(WorkspaceTest, SandboxedAccessIsStoppedOncePerStart)
{
    Sandbox sandbox(true);
    ConnectionConfig config = sqlite();
    ASSERT_TRUE(writeFile(config.sqlitePath, ""));
    config.sqliteBookmark = Bookmark::create(config.sqlitePath);
    config.sqliteFolderBookmark = Bookmark::create(dir.path());
    scriptCatalog();
    auto w = make(config);
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("disk I/O error"));
    connectAndWait(*w);
    engine().succeedConnect();
    connectAndWait(*w);
    EXPECT_EQ(w->sequence()->accessedPaths(), (QStringList{config.sqlitePath, dir.path(), config.sqlitePath, dir.path()}));
    // The options use the file's path as resolved from its bookmark.
    EXPECT_EQ(engine().connectOptions().back().value(QLatin1String("path")).toString(), config.sqlitePath);
    w->disconnect();
    EXPECT_TRUE(w->sequence()->accessedPaths().isEmpty());
    EXPECT_EQ(w->state(), ConnectionState::idle());
}

// Under the sandbox: no file bookmark asks for the file; a folder it may not write asks for
// the folder, or to open the file read-only in this window only.
TEST_F(WorkspaceTest, SandboxedSQLitePromptsAndTheirAnswers)
{
    // The folder is never writable here, so only a folder bookmark or a read-only open can get
    // past the folder rule.
    Sandbox sandbox(true);
    ConnectionConfig config = sqlite();
    ASSERT_TRUE(writeFile(config.sqlitePath, ""));
    ASSERT_TRUE(store->upsert(config).has_value());
    scriptCatalog();
    WorkspaceEnvironment env = environment();
    env.folderWritable = [](const QString&) { return false; };
    auto w = std::make_unique<Workspace>(config, env);

    connectAndWait(*w);
    // Sandboxed, with no file bookmark, the first connect asks for the file. Answering stores a
    // bookmark of it in the record.
    EXPECT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::of(Kind::chooseSQLiteFile)));
    w->sequence()->setSQLiteFile(config.sqlitePath);
    EXPECT_EQ(store->connection(config.id)->sqliteBookmark, Bookmark::create(config.sqlitePath));

    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::needs(ConnectPrompt::of(Kind::grantSQLiteFolder)));
    // The read-only answer lets this window connect with readonly true, while the stored record
    // stays read-write.
    w->sequence()->openReadOnly();
    connectAndWait(*w);
    EXPECT_EQ(w->state(), ConnectionState::connected());
    EXPECT_EQ(engine().connectOptions().back().value(QLatin1String("readonly")), true);
    EXPECT_FALSE(store->connection(config.id)->readOnly);
    w->disconnect();

    // A second window made from the stored record lacks the first window's read-only choice, so it
    // asks for the folder again.
    auto other = std::make_unique<Workspace>(*store->connection(config.id), env);
    connectAndWait(*other);
    EXPECT_EQ(other->state(), ConnectionState::needs(ConnectPrompt::of(Kind::grantSQLiteFolder)));
    // The folder answer is stored as a bookmark, and the connect that follows is read-write.
    other->sequence()->setSQLiteFolder(dir.path());
    connectAndWait(*other);
    EXPECT_EQ(other->state(), ConnectionState::connected());
    EXPECT_EQ(engine().connectOptions().back().value(QLatin1String("readonly")), false);
    EXPECT_EQ(store->connection(config.id)->sqliteFolderBookmark, Bookmark::create(dir.path()));
}

// A window closed while its connect runs: the late success closes the new connection and
// changes nothing (no engine, no catalog requests, no last-use stamp, no store write).
TEST_F(WorkspaceTest, LateConnectSuccessAfterDisconnectChangesNothing)
{
    // The store's bytes are taken before the connect, so any write that a late success made would
    // show as a difference at the end.
    ConnectionConfig config = postgres();
    ASSERT_TRUE(store->upsert(config).has_value());
    const QByteArray before = readFile(store->filePath());
    scriptCatalog();
    engine().closeGate();
    auto w = make(config);
    bool finished = false;
    w->connect([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().waitingAtGate() == 1; }, 10000));
    // Disconnect while the attempt waits at the gate ends the connect at once: its callback has
    // already run.
    w->disconnect();
    EXPECT_TRUE(finished);
    QSignalSpy engineChanges(w.get(), &Workspace::engineChanged);
    engine().openGate();
    // Opening the gate lets the engine finish opening. The window then closes that connection, so
    // closedCount reaches 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().closedCount() == 1; }, 10000));
    // Leaves time for anything still queued before the checks that nothing happened.
    QTest::qWait(50);
    EXPECT_EQ(engine().openedCount(), 1);
    EXPECT_FALSE(w->engine());
    EXPECT_EQ(engineChanges.count(), 0);
    EXPECT_EQ(w->state(), ConnectionState::idle());
    EXPECT_TRUE(engine().requests().empty());
    EXPECT_FALSE(store->connection(config.id)->lastUsed.has_value());
    EXPECT_EQ(readFile(store->filePath()), before);
}

// The workspace is destroyed while its connect waits. The connection that opens later is still
// closed, so it is not left open.
TEST_F(WorkspaceTest, LateConnectAnswerForADestroyedWorkspaceClosesTheConnection)
{
    engine().closeGate();
    auto w = make(postgres());
    w->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().waitingAtGate() == 1; }, 10000));
    w.reset();
    engine().openGate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine().closedCount() == 1; }, 10000));
}

// An answer to a prompt writes only the field it changed into the stored record: edits made
// meanwhile in the connection editor survive, and a read-only choice stays in this window.
TEST_F(WorkspaceTest, PromptAnswersMergeOnlyTheirFieldIntoTheStore)
{
    // The store gets an edited copy after the window was made, so the window holds an older copy
    // of the record.
    ConnectionConfig config = sqlite();
    ASSERT_TRUE(writeFile(config.sqlitePath, ""));
    config.useSSH = false;
    ASSERT_TRUE(store->upsert(config).has_value());
    auto w = make(config);

    ConnectionConfig edited = *store->connection(config.id);
    edited.name = QStringLiteral("Renamed in the editor");
    edited.startupSQL = QStringLiteral("PRAGMA foreign_keys = ON");
    ASSERT_TRUE(store->upsert(edited).has_value());

    // The read-only answer changes the window's copy only. Each of the other answers writes its
    // own field into the stored record.
    w->sequence()->openReadOnly();
    EXPECT_TRUE(w->config().readOnly);
    w->sequence()->setSQLiteFolder(dir.path());
    w->sequence()->trustHostKey(QStringLiteral("SHA256:new"));
    const QString other = dir.path() + QStringLiteral("/other.sqlite");
    ASSERT_TRUE(writeFile(other, ""));
    w->sequence()->setSQLiteFile(other);

    // A ConnectionStore read from the folder, so the check sees what was written to the file.
    const ConnectionConfig stored = *ConnectionStore(dir.path()).connection(config.id);
    EXPECT_EQ(stored.name, QStringLiteral("Renamed in the editor"));
    EXPECT_EQ(stored.startupSQL, QStringLiteral("PRAGMA foreign_keys = ON"));
    EXPECT_FALSE(stored.readOnly);
    EXPECT_EQ(stored.sqliteFolderBookmark, Bookmark::create(dir.path()));
    EXPECT_EQ(stored.sshTrustedHostKey, QStringLiteral("SHA256:new"));
    EXPECT_EQ(stored.sqlitePath, other);
    EXPECT_EQ(stored.sqliteBookmark, Bookmark::create(other));
    EXPECT_EQ(w->config().sqlitePath, other);
    // The window keeps the name it was made with: the store's merged record does not flow back
    // into the open window.
    EXPECT_EQ(w->config().name, config.name);
}

// A key picked under the real home folder is stored in the "~/" form, in the window and in the
// store. A key outside the home is kept as given.
TEST_F(WorkspaceTest, PickedKeyUnderHomeIsStoredWithTilde)
{
    ConnectionConfig config = postgres();
    ASSERT_TRUE(store->upsert(config).has_value());
    auto w = make(config);
    const QString home = AppPaths::realHomeDirectory();
    w->sequence()->setSSHKey(home + QStringLiteral("/.ssh/id_none"));
    EXPECT_EQ(w->config().sshKeyPath, QStringLiteral("~/.ssh/id_none"));
    EXPECT_EQ(store->connection(config.id)->sshKeyPath, QStringLiteral("~/.ssh/id_none"));
    w->sequence()->setSSHKey(QStringLiteral("/opt/keys/k"));
    EXPECT_EQ(w->config().sshKeyPath, QStringLiteral("/opt/keys/k"));
    // Outside the sandbox, picking a key makes no bookmark.
    EXPECT_FALSE(w->config().sshKeyBookmark.has_value());
}

// --- Tabs ---

TEST_F(WorkspaceTest, PreviewTabRules)
{
    auto w = make(postgres());
    const DBObject a = object(QStringLiteral("a"));
    const DBObject b = object(QStringLiteral("b"));
    const DBObject c = object(QStringLiteral("c"));

    // A single-click open gives a preview tab and selects it.
    w->openTable(a, false);
    ASSERT_EQ(w->tabList()->tabs().size(), 1);
    EXPECT_TRUE(w->tabList()->tabs()[0]->isPreview());
    EXPECT_EQ(w->tabList()->selectedTabID(), w->tabList()->tabs()[0]->id());

    // A second preview replaces the first in its place, leaving one tab.
    w->openTable(b, false);  // b takes a's place
    ASSERT_EQ(w->tabList()->tabs().size(), 1);
    EXPECT_EQ(w->tabList()->tabs()[0]->table()->ref().name, QStringLiteral("b"));

    // Opening an already-open table as permanent turns that same tab permanent instead of adding a
    // tab.
    w->openTable(b, true);  // already open: made permanent in place
    ASSERT_EQ(w->tabList()->tabs().size(), 1);
    EXPECT_FALSE(w->tabList()->tabs()[0]->isPreview());

    w->newQuery();
    // With the table tab selected, the order is [b, query]. The new preview c goes right after the
    // selection, at index 1.
    w->tabList()->setSelectedTabID(w->tabList()->tabs()[0]->id());
    w->openTable(c, false);  // after the selected tab
    ASSERT_EQ(w->tabList()->tabs().size(), 3);
    EXPECT_EQ(w->tabList()->tabs()[1]->table()->ref().name, QStringLiteral("c"));
    EXPECT_EQ(w->tabList()->selectedTabID(), w->tabList()->tabs()[1]->id());

    // A permanent open replaces the preview c at index 1, giving [b, a, query].
    w->openTable(a, true);  // a permanent open also takes the preview's place
    ASSERT_EQ(w->tabList()->tabs().size(), 3);
    EXPECT_EQ(w->tabList()->tabs()[1]->table()->ref().name, QStringLiteral("a"));
    EXPECT_FALSE(w->tabList()->tabs()[1]->isPreview());

    // A preview with pending edits is never replaced.
    w->openTable(b, false);  // selects the existing b tab
    w->openTable(c, false);
    WorkspaceTab* edited = w->tabList()->selectedTab();
    ASSERT_TRUE(edited->isPreview());
    EditSession edits;
    edits.inserts.resize(1);  // an empty new row counts
    edited->table()->setEdits(edits);
    EXPECT_TRUE(edited->hasUnsavedEdits());
    // c holds edits, so d is inserted after it instead of replacing it. That makes five tabs.
    w->openTable(object(QStringLiteral("d")), false);
    ASSERT_EQ(w->tabList()->tabs().size(), 5);
    EXPECT_EQ(w->tabList()->tabs()[w->tabList()->tabs().indexOf(edited) + 1]->table()->ref().name, QStringLiteral("d"));

    // No selection, no preview: appended.
    w->tabList()->keepSelected();
    // An id no tab has leaves nothing selected, so there is no selected position to insert after.
    w->tabList()->setSelectedTabID(QUuid::createUuid());
    w->openTable(object(QStringLiteral("e")), false);
    EXPECT_EQ(w->tabList()->tabs().last()->table()->ref().name, QStringLiteral("e"));

    // The schema of a table tab is the current schema; kind takes part in identity.
    w->catalog()->setCurrentSchema(QStringLiteral("sales"));
    w->openTable(object(QStringLiteral("e")), true);
    EXPECT_EQ(w->tabList()->selectedTab()->table()->ref().schema, QStringLiteral("sales"));
    // A view with the same name as an open table is a different object and gets its own tab.
    const qsizetype before = w->tabList()->tabs().size();
    w->openTable(object(QStringLiteral("e"), ObjectKind::view), true);
    EXPECT_EQ(w->tabList()->tabs().size(), before + 1);
}

// Table tabs are not counted in the default titles: with two tables open, the first query is still
// numbered 1.
TEST_F(WorkspaceTest, NewQueryNumbersQueryTabsOnly)
{
    auto w = make(postgres());
    w->openTable(object(QStringLiteral("a")), true);
    w->openTable(object(QStringLiteral("b")), true);
    EXPECT_EQ(w->newQuery()->title(), QStringLiteral("Forespørgsel 1"));
    QueryDocument* second = w->newQuery(QStringLiteral("SELECT 2"));
    EXPECT_EQ(second->title(), QStringLiteral("Forespørgsel 2"));
    EXPECT_EQ(second->text(), QStringLiteral("SELECT 2"));
    EXPECT_EQ(w->tabList()->selectedTab()->query(), second);
    // A title that is given is used as it is, in place of the default.
    EXPECT_EQ(w->newQuery(QString(), QStringLiteral("Mine"))->title(), QStringLiteral("Mine"));
    w->closeTab(w->tabList()->tabs()[2]);
    // The title after one tab is closed comes out 3.
    EXPECT_EQ(w->newQuery()->title(), QStringLiteral("Forespørgsel 3"));
}

TEST_F(WorkspaceTest, QueryTableQuotesNames)
{
    auto sq = make(sqlite());
    sq->catalog()->setCurrentSchema(QStringLiteral("main"));
    // The embedded quotes are doubled: my "t" becomes "my ""t""". SQLite gets the bare name with
    // no schema and LIMIT 100.
    sq->queryTable(object(QStringLiteral("my \"t\"")));
    EXPECT_EQ(sq->tabList()->selectedTab()->query()->text(), QStringLiteral("SELECT * FROM \"my \"\"t\"\"\" LIMIT 100;"));

    auto pg = make(postgres());
    pg->catalog()->setCurrentSchema(QStringLiteral("public"));
    pg->queryTable(object(QStringLiteral("orders")));
    // On PostgreSQL the current schema prefixes the name, each part quoted.
    EXPECT_EQ(pg->tabList()->selectedTab()->query()->text(), QStringLiteral("SELECT * FROM \"public\".\"orders\" LIMIT 100;"));

    // A name comes byte-coded (U+10FF00 plus a byte that is not UTF-8): the query names what
    // it stands for, a character U+10FF80–U+10FFFF as itself; a name holding such a byte, which
    // no query text can name, opens no tab.
    pg->queryTable(object(QStringLiteral("r") + byteCoded({0xF4, 0x8F, 0xBE, 0x80})));
    EXPECT_EQ(pg->tabList()->selectedTab()->query()->text(),
              QStringLiteral("SELECT * FROM \"public\".\"r") + QString::fromUcs4(U"\U0010FF80") + QStringLiteral("\" LIMIT 100;"));
    const qsizetype tabs = pg->tabList()->tabs().size();
    // A name holding a byte with no text form opens no tab, and the tab count stays the same.
    pg->queryTable(object(QStringLiteral("t") + byteCoded({0xE6})));
    EXPECT_EQ(pg->tabList()->tabs().size(), tabs);
}

TEST_F(WorkspaceTest, VisibleObjectsFilterSystemAndText)
{
    scriptCatalog();
    // Replaces the objects reply scriptCatalog set: two plain tables and a view marked as a system
    // object.
    engine().reply(QStringLiteral("objects"),
                   QJsonArray{objectJson(QStringLiteral("Ordrer")),
                              QJsonObject{{QStringLiteral("name"), QStringLiteral("pg_stat")},
                                          {QStringLiteral("kind"), QStringLiteral("view")},
                                          {QStringLiteral("system"), true}},
                              objectJson(QStringLiteral("kunder"))});
    auto w = make(postgres());
    connectAndWait(*w);
    auto names = [](const QList<DBObject>& list) {
        QStringList n;
        for (const DBObject& o : list)
            n.append(o.name);
        return n;
    };
    // The system view is hidden while showSystemSchemas is off, and the other entries keep the
    // server's order.
    EXPECT_EQ(names(w->catalog()->visibleObjects()), (QStringList{QStringLiteral("Ordrer"), QStringLiteral("kunder")}));
    w->catalog()->setSidebarFilter(QStringLiteral("ORD"));
    EXPECT_EQ(names(w->catalog()->visibleObjects()), QStringList{QStringLiteral("Ordrer")});
    // The setting is read again when the filter changes, so the next filter finds the system view.
    settings->setValue(QStringLiteral("showSystemSchemas"), true);
    w->catalog()->setSidebarFilter(QStringLiteral("PG_"));
    EXPECT_EQ(names(w->catalog()->visibleObjects()), QStringList{QStringLiteral("pg_stat")});
}

// What the sidebar's filter (and every filter of names) finds.
TEST(NameFilter, FindsWholeCharactersWithCaseIgnoredAndCanonicallyEqualFormsEqual)
{
    // found tells whether NameFilter built from typed accepts name. For example, a typed space
    // matches "a b" but not "Ordrer", and an empty filter matches everything.
    const struct {
        QString name;
        QString typed;
        bool found;
    } cases[] = {
        {QStringLiteral("Ordrer"), QStringLiteral("ORD"), true},
        {QStringLiteral("Ordrer"), QString(), true},
        {QStringLiteral("Ordrer"), QStringLiteral(" "), false},
        {QStringLiteral("a b"), QStringLiteral(" "), true},
        {QStringLiteral("Æble"), QStringLiteral("æB"), true},
        // Composed and decomposed forms are one letter; its accent is part of it.
        {QString::fromUtf16(u"cafe\u0301"), QString::fromUtf16(u"caf\u00E9"), true},
        {QString::fromUtf16(u"cafe\u0301"), QString::fromUtf16(u"CAF\u00C9"), true},
        {QString::fromUtf16(u"caf\u00E9"), QString::fromUtf16(u"CAFE\u0301"), true},
        {QString::fromUtf16(u"cafe\u0301"), QStringLiteral("cafe"), false},
        {QString::fromUtf16(u"cafe\u0301"), QStringLiteral("caf"), true},
        // A letter without a composed form, a CR LF and an emoji sequence are whole characters too.
        {QString::fromUtf16(u"q\u0307x"), QStringLiteral("q"), false},
        {QString::fromUtf16(u"q\u0307x"), QString::fromUtf16(u"Q\u0307"), true},
        {QStringLiteral("a\r\nb"), QStringLiteral("\r"), false},
        {QString::fromUtf16(u"\U0001F469\u200D\U0001F4BBdev"), QString::fromUtf16(u"\U0001F469"), false},
        {QString::fromUtf16(u"\U0001F469\u200D\U0001F4BBdev"), QStringLiteral("DEV"), true},
    };
    // The failure shows both strings, since the cases differ only in small marks.
    for (const auto& c : cases)
        EXPECT_EQ(NameFilter(c.typed).matches(c.name), c.found) << c.name.toStdString() << " / " << c.typed.toStdString();
}

TEST_F(WorkspaceTest, OpenFunctionShowsItsDefinition)
{
    // A function entry opened through openTable shows its definition in a query tab instead of a
    // table tab.
    scriptCatalog();
    auto w = make(postgres());
    DBObject f = object(QStringLiteral("total"), ObjectKind::function);
    f.arguments = QStringLiteral("integer");
    // Before connecting there is no engine to ask, so nothing opens.
    w->openTable(f, true);  // not connected: nothing
    connectAndWait(*w);
    // With no oid there is nothing to ask for, so nothing opens and the list stays empty.
    w->openTable(f, true);  // no oid: nothing
    EXPECT_TRUE(w->tabList()->tabs().isEmpty());

    f.oid = QStringLiteral("16401");
    engine().reply(QStringLiteral("function_definition"),
                   QJsonObject{{QStringLiteral("definition"), QStringLiteral("CREATE FUNCTION total()")}});
    w->openTable(f, true);
    // The definition arrives asynchronously, so the check waits for the tab. Its title is the
    // function's name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->tabList()->tabs().size() == 1; }, 10000));
    EXPECT_EQ(w->tabList()->tabs()[0]->query()->title(), QStringLiteral("total"));
    EXPECT_EQ(w->tabList()->tabs()[0]->query()->text(), QStringLiteral("CREATE FUNCTION total()"));
    // The request carries the oid, so the server can look the function up exactly.
    EXPECT_EQ(engine().requests().back().value(QLatin1String("oid")), QStringLiteral("16401"));

    // A failed definition still opens a tab, with empty text.
    engine().fail(QStringLiteral("function_definition"), QStringLiteral("QUERY"), QStringLiteral("gone"));
    w->openFunction(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->tabList()->tabs().size() == 2; }, 10000));
    EXPECT_EQ(w->tabList()->tabs()[1]->query()->text(), QString());

    // A definition comes byte-coded: a byte that is not UTF-8 reads as its code, never as a
    // character that would save another byte; a character U+10FF80–U+10FFFF as itself.
    engine().reply(QStringLiteral("function_definition"),
                   QJsonObject{{QStringLiteral("definition"), QStringLiteral("SELECT 'caf") + byteCoded({0xE9}) + byteCoded({0xF4, 0x8F, 0xBE, 0x80}) + QStringLiteral("'")}});
    w->openFunction(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->tabList()->tabs().size() == 3; }, 10000));
    // The byte that is not UTF-8 is spelled as the text <0xE9>, while the other code stays one
    // character.
    EXPECT_EQ(w->tabList()->tabs()[2]->query()->text(), QStringLiteral("SELECT 'caf<0xE9>") + QString::fromUcs4(U"\U0010FF80") + QStringLiteral("'"));
}

// The views ask this before closing a tab or switching database.
TEST_F(WorkspaceTest, PendingEditsInNamesTheTabsAStepWouldDrop)
{
    // Three permanent table tabs and a query tab. Tabs a and c hold a pending new row.
    auto w = make(postgres());
    w->openTable(object(QStringLiteral("a")), true);
    w->openTable(object(QStringLiteral("b")), true);
    w->openTable(object(QStringLiteral("c")), true);
    w->newQuery();
    const QList<WorkspaceTab*> t = w->tabList()->tabs();
    EditSession edits;
    edits.inserts.resize(1);
    t[0]->table()->setEdits(edits);
    t[2]->table()->setEdits(edits);

    using Step = TabList::EditDroppingStep;
    // Closing a tab names only that tab, and only when it has edits: b and the query tab name
    // none.
    EXPECT_EQ(w->tabList()->pendingEditsIn(Step::closeTab, t[0]), QList<WorkspaceTab*>{t[0]});
    EXPECT_TRUE(w->tabList()->pendingEditsIn(Step::closeTab, t[1]).isEmpty());
    EXPECT_TRUE(w->tabList()->pendingEditsIn(Step::closeTab, t[3]).isEmpty());
    // A database switch names every table tab with edits, in tab order.
    EXPECT_EQ(w->tabList()->pendingEditsIn(Step::switchDatabase), (QList<WorkspaceTab*>{t[0], t[2]}));
    EXPECT_FALSE(t[3]->hasUnsavedEdits());
}

// --- Catalog loading ---

struct SchemaCase {
    const char* name;
    DatabaseKind kind;
    // The server's schema, or absent when server_info is to fail.
    std::optional<QString> serverSchema;  // absent: server_info fails
    QJsonValue schemas;                   // undefined: the request fails
    // The schema set before connecting, or empty when none was set.
    QString current;
    // The schema the connect must end on, which is also the one the objects request uses.
    QString expected;
};

TEST_F(WorkspaceTest, SchemaChoice)
{
    // The list holds main as well, so the SQLite case that expects main and the PostgreSQL cases
    // share one list.
    const QJsonArray listed{QStringLiteral("alpha"), QStringLiteral("public"), QStringLiteral("main")};
    const std::vector<SchemaCase> cases = {
        {"postgres takes the server's schema", DatabaseKind::postgres, QStringLiteral("main"), listed, {}, QStringLiteral("main")},
        {"server schema missing from the list gives the first listed", DatabaseKind::postgres, QStringLiteral("gone"), listed, {}, QStringLiteral("alpha")},
        {"failed server info gives public", DatabaseKind::postgres, std::nullopt, listed, {}, QStringLiteral("public")},
        {"current schema still listed stays", DatabaseKind::postgres, QStringLiteral("public"), listed,
         QStringLiteral("alpha"), QStringLiteral("alpha")},
        {"failed schemas keeps the candidate", DatabaseKind::postgres, QStringLiteral("sales"), QJsonValue(), {}, QStringLiteral("sales")},
        {"sqlite works in main", DatabaseKind::sqlite, std::nullopt, listed, {}, QStringLiteral("main")},
        {"sqlite without main takes the first", DatabaseKind::sqlite, std::nullopt, QJsonArray{QStringLiteral("temp"), QStringLiteral("aux")}, {}, QStringLiteral("temp")},
    };
    // Each case resets the engine and scripts its own server_info and schemas replies over the
    // defaults.
    for (const SchemaCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine().reset();
        scriptCatalog();
        if (c.serverSchema)
            engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("x")}, {QStringLiteral("schema"), *c.serverSchema}});
        else
            engine().fail(QStringLiteral("server_info"), QStringLiteral("QUERY"), QStringLiteral("no"));
        if (c.schemas.isUndefined())
            engine().fail(QStringLiteral("schemas"), QStringLiteral("QUERY"), QStringLiteral("no"));
        else
            engine().reply(QStringLiteral("schemas"), c.schemas);
        auto w = make(c.kind == DatabaseKind::sqlite ? sqlite() : postgres());
        // Set before the connect, so the case "current schema still listed stays" starts with a
        // choice for the connect to respect.
        w->catalog()->setCurrentSchema(c.current);
        connectAndWait(*w);
        EXPECT_EQ(w->currentSchema(), c.expected);
        // The last request is the objects request, and it asks in the schema that was chosen.
        EXPECT_EQ(engine().requests().back().value(QLatin1String("schema")).toString(), c.expected);
        const std::vector<QString> ops = engine().ops();
        // The database list is asked for on PostgreSQL only, since a SQLite file has no databases
        // to choose from.
        EXPECT_EQ(std::count(ops.begin(), ops.end(), QStringLiteral("databases")),
                  c.kind == DatabaseKind::postgres ? 1 : 0);
    }
}

TEST_F(WorkspaceTest, ObjectsFailureKeepsTheListAndOnlyTheNewestAnswerCounts)
{
    scriptCatalog();
    auto w = make(postgres());
    connectAndWait(*w);
    // A copy of the loaded list, to compare after the failed reload.
    const QList<DBObject> loaded = w->catalog()->objects();
    engine().fail(QStringLiteral("objects"), QStringLiteral("QUERY"), QStringLiteral("permission denied"));
    // A failed reload keeps the previous list and shows the server's message as the error.
    waitDone([&](auto done) { w->catalog()->loadObjects(done); });
    EXPECT_EQ(w->catalog()->objects(), loaded);
    EXPECT_EQ(w->catalog()->objectsError(), QStringLiteral("permission denied"));
    EXPECT_FALSE(w->catalog()->objectsLoading());

    engine().reply(QStringLiteral("objects"), QJsonArray{objectJson(QStringLiteral("x"))});
    int answered = 0;
    w->catalog()->loadObjects([&] { ++answered; });
    // Starting a load sets loading and clears the previous error at once, before any answer
    // arrives.
    EXPECT_TRUE(w->catalog()->objectsLoading());
    EXPECT_FALSE(w->catalog()->objectsError());
    w->catalog()->loadObjects([&] { ++answered; });
    // Both callbacks run, but only the newest answer is applied, and loading ends after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, 10000));
    EXPECT_EQ(w->objectNames(), QStringList{QStringLiteral("x")});
    EXPECT_FALSE(w->catalog()->objectsLoading());

    // An entry of kind "index" makes the whole answer an error. The list stays as it was.
    engine().reply(QStringLiteral("objects"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("y")}, {QStringLiteral("kind"), QStringLiteral("index")}}});
    waitDone([&](auto done) { w->catalog()->loadObjects(done); });
    EXPECT_EQ(w->objectNames(), QStringList{QStringLiteral("x")});
    EXPECT_TRUE(w->catalog()->objectsError());
}

TEST_F(WorkspaceTest, DatabaseSwitch)
{
    scriptCatalog();
    auto w = make(postgres());
    connectAndWait(*w);
    w->openTable(object(QStringLiteral("orders")), true);
    QueryDocument* query = w->newQuery(QStringLiteral("SELECT 1"));
    w->openTable(object(QStringLiteral("v_sales"), ObjectKind::view), true);
    // The table tabs' first loads have had their answers.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The table tabs' first loads have finished, so their requests cannot mix with the switch
        // requests counted below.
        return std::none_of(w->tabList()->tabs().cbegin(), w->tabList()->tabs().cend(),
                            [](const WorkspaceTab* t) { return t->table() && t->table()->loading(); });
    },
                                10000));
    // All switch_database requests so far, read fresh on each call.
    const auto switches = [] { return engine().requestsOf(QStringLiteral("switch_database")); };

    w->selectDatabase(QStringLiteral("shop"));  // the current one: nothing sent
    // Gives a request that should not exist a moment to show up.
    QTest::qWait(20);
    EXPECT_TRUE(switches().empty());

    // A failed switch shows its message as the catalog error and keeps all three tabs.
    engine().fail(QStringLiteral("switch_database"), QStringLiteral("CONNECT"), QStringLiteral("no such database"));
    w->selectDatabase(QStringLiteral("stock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->catalog()->objectsError().has_value(); }, 10000));
    EXPECT_EQ(w->catalog()->objectsError(), QStringLiteral("no such database"));
    EXPECT_EQ(w->tabList()->tabs().size(), 3);

    // A switch that succeeds. The new database's server_info names the schema sales, which the
    // switch then takes.
    engine().reply(QStringLiteral("switch_database"), QJsonValue());
    engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("15")}, {QStringLiteral("database"), QStringLiteral("stock")}, {QStringLiteral("schema"), QStringLiteral("sales")}});
    w->selectDatabase(QStringLiteral("stock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->currentSchema() == QStringLiteral("sales") && !w->catalog()->objectsLoading(); },
                                10000));
    // Only the query tab survives the switch, and it is selected.
    ASSERT_EQ(w->tabList()->tabs().size(), 1);
    EXPECT_EQ(w->tabList()->tabs()[0]->query(), query);
    EXPECT_EQ(w->tabList()->selectedTabID(), w->tabList()->tabs()[0]->id());
    EXPECT_EQ(w->currentSchema(), QStringLiteral("sales"));
    // The failed switch and the successful one were both sent, and the last one names stock.
    ASSERT_EQ(switches().size(), 2u);
    EXPECT_EQ(switches().back().value(QLatin1String("database")), QStringLiteral("stock"));
}

TEST_F(WorkspaceTest, RefreshReloadsSchemasAndUneditedTables)
{
    scriptCatalog();
    auto w = make(postgres());
    connectAndWait(*w);
    // A schema other than the server's "public", to show that refresh keeps the current choice.
    w->catalog()->setCurrentSchema(QStringLiteral("sales"));
    w->openTable(object(QStringLiteral("a")), true);
    w->openTable(object(QStringLiteral("b")), true);
    const QList<WorkspaceTab*> t = w->tabList()->tabs();
    const QList<ColumnInfo> columns{ColumnInfo{QStringLiteral("id")}};
    for (WorkspaceTab* tab : t) {
        // Fills in columns and a structure, as a finished load would, so a refresh can be seen to
        // clear them.
        tab->table()->setColumns(columns);
        tab->table()->structureLoader()->setStructure(TableStructure{});
    }
    EditSession edits;
    edits.inserts.resize(1);
    t[1]->table()->setEdits(edits);

    const size_t schemasBefore = engine().requestsOf(QStringLiteral("schemas")).size();
    const size_t objectsBefore = engine().requestsOf(QStringLiteral("objects")).size();
    // One refresh sends one schemas request and one objects request. The unedited tab loses its
    // columns and structure, while the edited tab keeps its columns, structure and edits.
    waitDone([&](auto done) { w->refresh(done); });
    EXPECT_EQ(w->currentSchema(), QStringLiteral("sales"));
    EXPECT_TRUE(t[0]->table()->shownPage().columns().isEmpty());
    EXPECT_FALSE(t[0]->table()->structureLoader()->structure());
    EXPECT_EQ(t[1]->table()->shownPage().columns(), columns);
    EXPECT_TRUE(t[1]->table()->structureLoader()->structure());
    EXPECT_TRUE(t[1]->hasUnsavedEdits()) << "a refresh drops no pending edit";
    EXPECT_EQ(engine().requestsOf(QStringLiteral("schemas")).size(), schemasBefore + 1);
    EXPECT_EQ(engine().requestsOf(QStringLiteral("objects")).size(), objectsBefore + 1);

    // Disconnected: nothing is sent, the catalog stays, the unedited tabs still lose their columns.
    w->disconnect();
    // The close runs on the connection's queue after the reloads the first refresh sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine().closedCount() == 1; }, 10000));
    // Columns are filled again, so the reset by the disconnected refresh can be seen.
    t[0]->table()->setColumns(columns);
    // The request count before the disconnected refresh, which must not grow.
    const qsizetype sent = engine().requests().size();
    waitDone([&](auto done) { w->refresh(done); });
    EXPECT_EQ(engine().requests().size(), sent);
    EXPECT_TRUE(t[0]->table()->shownPage().columns().isEmpty());
    // The catalog still lists the two objects it had.
    EXPECT_EQ(w->objectNames().size(), 2);
}

// --- Saved query tabs ---

class SavedTabsTest : public WorkspaceTest {
protected:
    // Where a workspace keeps the query tabs of one connection: Queries/<id>.json under the data
    // folder.
    QString queriesFile(const ConnectionConfig& c) const
    {
        return dir.path() + QStringLiteral("/Queries/") + uuidText(c.id) + QStringLiteral(".json");
    }
};

TEST_F(SavedTabsTest, ChangesAreWrittenOnceAfterTheQuietTime)
{
    scriptCatalog();
    const ConnectionConfig config = postgres();
    // A quiet time far longer than the pause between the changes, so a slow machine cannot
    // split the burst.
    WorkspaceEnvironment env = environment();
    // 1500 ms is far longer than the 100 ms pause below, so both edits fall into one quiet time
    // and make one write.
    env.saveQueriesDelay = std::chrono::milliseconds(1500);
    auto w = std::make_unique<Workspace>(config, env);
    connectAndWait(*w);
    QSignalSpy saved(w->savedQueries(), &SavedQueryTabs::saved);
    QueryDocument* doc = w->newQuery(QStringLiteral("  SELECT 1\n"));
    // A blank query and a table tab are not written. The file holds only the one query, its text
    // kept with its spaces and newline.
    w->newQuery(QStringLiteral(" \n\t"));
    w->openTable(object(QStringLiteral("orders")), true);
    QTest::qWait(100);
    doc->setText(QStringLiteral("  SELECT 2\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() == 1; }, 10000));
    // A further 400 ms with no second write shows that the burst was written only once.
    QTest::qWait(400);
    EXPECT_EQ(saved.count(), 1);
    const Expected<QList<SavedQuery>, QString> file = SavedQueries::decode(readFile(queriesFile(config)));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, (QList<SavedQuery>{{doc->id(), QStringLiteral("Forespørgsel 1"), QStringLiteral("  SELECT 2\n")}}));

    // With that query closed, only the blank tab is left, and it is not written, so the file
    // becomes an empty array.
    w->closeTab(w->tabList()->tabs()[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() == 2; }, 10000));
    EXPECT_EQ(readFile(queriesFile(config)), QByteArray("[]"));
}

TEST_F(SavedTabsTest, RestoreReopensTheSavedTabs)
{
    const ConnectionConfig config = postgres();
    const QList<SavedQuery> saved{{QUuid::createUuid(), QStringLiteral("Rapport"), QStringLiteral("SELECT 1")},
                                  {QUuid::createUuid(), QStringLiteral("Tom"), QStringLiteral("  ")}};
    QDir().mkpath(dir.path() + QStringLiteral("/Queries"));
    ASSERT_TRUE(writeFile(queriesFile(config), SavedQueries::encode(saved)));
    scriptCatalog();
    auto w = make(config);
    connectAndWait(*w);
    ASSERT_EQ(w->tabList()->tabs().size(), 2);
    EXPECT_EQ(w->tabList()->tabs()[0]->query()->id(), saved[0].id);
    EXPECT_EQ(w->tabList()->tabs()[0]->query()->title(), QStringLiteral("Rapport"));
    EXPECT_EQ(w->tabList()->tabs()[1]->query()->text(), QStringLiteral("  "));
    // The restored query keeps its saved id, while the tab gets a fresh id of its own.
    EXPECT_NE(w->tabList()->tabs()[0]->id(), saved[0].id);
    EXPECT_EQ(w->tabList()->selectedTabID(), w->tabList()->tabs()[0]->id());

    // A second connect of the same window does not open them again.
    w->disconnect();
    connectAndWait(*w);
    // The saved tabs are restored once per window, so a second connect adds nothing.
    EXPECT_EQ(w->tabList()->tabs().size(), 2);

    // A restored tab's edits are saved like those of a new one.
    w->tabList()->tabs()[0]->query()->setText(QStringLiteral("SELECT 2"));
    // The restored tab's edit is written after the quiet time, through the same path as a new
    // tab's.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const Expected<QList<SavedQuery>, QString> file = SavedQueries::decode(readFile(queriesFile(config)));
        return file && !file->isEmpty() && file->first().text == QLatin1String("SELECT 2");
    },
                                10000));
}

TEST_F(SavedTabsTest, EmptyOrDamagedFilesOpenNothing)
{
    QDir().mkpath(dir.path() + QStringLiteral("/Queries"));
    // An empty array reads fine. The other three cannot be read, each for a different reason: a
    // missing field, a bad id, no JSON.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty array", "[]"},
        {"entry without title", "[{\"id\":\"6F1B1E7A-1D7B-4E8F-9C1A-1A2B3C4D5E6F\",\"text\":\"x\"}]"},
        {"id that is no UUID", "[{\"id\":\"nope\",\"title\":\"t\",\"text\":\"x\"}]"},
        {"not JSON", "SELECT"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const ConnectionConfig config = postgres();
        ASSERT_TRUE(writeFile(queriesFile(config), bytes));
        scriptCatalog();
        auto w = make(config);
        connectAndWait(*w);
        EXPECT_TRUE(w->tabList()->tabs().isEmpty());
        EXPECT_FALSE(w->tabList()->selectedTabID());
        // A damaged file is kept aside, never silently replaced.
        w->newQuery(QStringLiteral("SELECT 9"));
        w->disconnect();
        QTest::qWait(20);
        const QStringList aside = QDir(dir.path() + QStringLiteral("/Queries"))
                                      .entryList({uuidText(config.id) + QStringLiteral(".json.unreadable-*")});
        // An empty array reads fine and so is not set aside.
        EXPECT_EQ(aside.size(), QByteArray(name) == "empty array" ? 0 : 1);
    }
}

// A workspace that never read the file (a connection test, a connect that failed, tabs made
// before the first connect) never writes it; restore keeps open tabs and adds the saved ones.
TEST_F(SavedTabsTest, NoWriteBeforeTheFileWasRead)
{
    const ConnectionConfig config = postgres();
    const QList<SavedQuery> saved{{QUuid::createUuid(), QStringLiteral("Vigtig"), QStringLiteral("SELECT 42")}};
    QDir().mkpath(dir.path() + QStringLiteral("/Queries"));
    const QByteArray original = SavedQueries::encode(saved);
    ASSERT_TRUE(writeFile(queriesFile(config), original));

    {
        // A workspace made as for the connection editor's test, whose connect fails, so it never
        // reads the file.
        auto tester = make(config);  // the connection editor's test, connect fails
        engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("refused"));
        connectAndWait(*tester);
        tester->newQuery(QStringLiteral("SELECT 'early'"));
        // Twice the 200 ms quiet time, so any write that had been scheduled would have happened by
        // now.
        QTest::qWait(400);
        tester->disconnect();
    }
    QTest::qWait(100);
    EXPECT_EQ(readFile(queriesFile(config)), original);

    engine().succeedConnect();
    scriptCatalog();
    auto w = make(config);
    // A tab made before the first connect. The connect's restore keeps it first and selected, and
    // adds the saved tab after it.
    QueryDocument* early = w->newQuery(QStringLiteral("SELECT 'before connect'"));
    QTest::qWait(400);
    EXPECT_EQ(readFile(queriesFile(config)), original);
    QSignalSpy written(w->savedQueries(), &SavedQueryTabs::saved);
    connectAndWait(*w);
    ASSERT_EQ(w->tabList()->tabs().size(), 2);
    EXPECT_EQ(w->tabList()->tabs()[0]->query(), early);
    EXPECT_EQ(w->tabList()->selectedTab()->query(), early);
    EXPECT_EQ(w->tabList()->tabs()[1]->query()->id(), saved[0].id);
    // The write after the restore holds both tabs, the file's tab unchanged at index 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return written.count() >= 1; }, 10000));
    const Expected<QList<SavedQuery>, QString> file = SavedQueries::decode(readFile(queriesFile(config)));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 2);
    EXPECT_EQ(file->at(1), saved[0]);
}

TEST_F(SavedTabsTest, DamagedFileIsReadOrSetAsideButNeverOverwritten)
{
    const ConnectionConfig config = postgres();
    const QList<SavedQuery> valid{
        {QUuid::createUuid(), QStringLiteral("Forespørgsel 1"), QStringLiteral("SELECT *\n  FROM \"ordre\";\n")},
        {QUuid::createUuid(), QStringLiteral("Rapport \"å\""), QStringLiteral("  ")}};
    // Only the explicit saves below write: the quiet time never ends within the test.
    WorkspaceEnvironment env = environment();
    env.saveQueriesDelay = std::chrono::hours(1);
    std::unique_ptr<Workspace> w;
    // The path, relative to the data folder, and the bytes of a valid file. The two callbacks load
    // the damaged copy and then save over the result.
    expectSurvivesDamage({QStringLiteral("Queries/") + uuidText(config.id) + QStringLiteral(".json"),
                          SavedQueries::encode(valid),
                          [&](const QString& folder) {
                              // Each load destroys the previous workspace first, then makes one on
                              // the given folder and restores from it.
                              w.reset();
                              env.dataDirectory = folder;
                              w = std::make_unique<Workspace>(config, env);
                              waitDone([&](std::function<void()> done) { w->savedQueries()->restore(std::move(done)); });
                              // A file the restore could not read is no longer where it was: it was set aside.
                              return QFileInfo::exists(w->savedQueries()->path()) ? DamagedFileCase::Read::loaded
                                                                                  : DamagedFileCase::Read::unreadable;
                          },
                          [&] {
                              // A save counts as done only when saved came and saveFailed did not.
                              QSignalSpy saved(w->savedQueries(), &SavedQueryTabs::saved);
                              QSignalSpy failed(w.get(), &Workspace::saveFailed);
                              w->newQuery(QStringLiteral("SELECT 9"));
                              w->savedQueries()->save();
                              return QTest::qWaitFor([&] { return !saved.isEmpty() || !failed.isEmpty(); }, 20000) && failed.isEmpty();
                          }});
    w.reset();
}

// A saved-tabs file that is no regular file is set aside unread (its reader, on the window's
// file queue, would wait on a pipe for good and no tab would come back or be saved again); the
// next save writes a new file.
TEST_F(SavedTabsTest, WhatIsNoSavedTabsFileIsSetAsideUnread)
{
    const ConnectionConfig config = postgres();
    WorkspaceEnvironment env = environment();
    // Saved once, by the quiet time's end: none is left for the window's end to write into a
    // folder already gone.
    env.saveQueriesDelay = std::chrono::milliseconds(10);
    // Covers every kind of special file in turn, each in a fresh data folder of its own.
    for (const SpecialFile& special : specialFiles()) {
        SCOPED_TRACE(special.what);
        QTemporaryDir data;
        env.dataDirectory = data.path();
        const QString path = data.path() + QStringLiteral("/Queries/") + uuidText(config.id) + QStringLiteral(".json");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(special.make(QFile::encodeName(path)));
        // Notes whether the restore blocks waiting for a writer on a pipe at the path.
        PipeWatch watch(path);
        auto w = std::make_unique<Workspace>(config, env);
        waitDone([&](std::function<void()> done) { w->savedQueries()->restore(std::move(done)); });
        EXPECT_FALSE(watch.waited()) << "the saved tabs' reader waited for a writer";
        // Pipes and devices are listed only with QDir::System, so without it the entry set aside
        // would not be found.
        const QStringList aside = QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        // The entry set aside is still the same kind of file. It was moved, not read or copied.
        EXPECT_TRUE(special.is(QFile::encodeName(QFileInfo(path).path() + QLatin1Char('/') + aside[0])));

        QSignalSpy saved(w->savedQueries(), &SavedQueryTabs::saved);
        w->newQuery(QStringLiteral("SELECT 9"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !saved.isEmpty(); }, 20000));
        // With the special file gone, the next save creates a regular file that holds the new tab.
        EXPECT_EQ(SavedQueries::decode(readFile(path))->size(), 1);
    }
}

// A data folder the user may not write: the notice gives that reason, not that a file is missing
// from the folder that could not be made.
TEST_F(SavedTabsTest, AFolderThatCannotBeMadeIsTheReasonGiven)
{
    scriptCatalog();
    const ConnectionConfig config = postgres();
    QTemporaryDir data;
    WorkspaceEnvironment env = environment();
    env.dataDirectory = data.path();
    env.saveQueriesDelay = std::chrono::milliseconds(10);
    auto w = std::make_unique<Workspace>(config, env);
    connectAndWait(*w);
    QSignalSpy failed(w->savedQueries(), &SavedQueryTabs::notSaved);
    const QByteArray folder = QFile::encodeName(data.path());
    // The data folder becomes read-only, so Queries cannot be created in it. Root would ignore
    // this, hence the unprivileged user below.
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    {
        const UnprivilegedUser user;
        ASSERT_TRUE(user.ok());
        w->newQuery(QStringLiteral("SELECT 1"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 20000));
    }
    ::chmod(folder.constData(), 0700);
    // The notice names the Queries folder and the permission error, rather than a missing file
    // inside it.
    EXPECT_EQ(failed.at(0).at(0).toString(), data.path() + QStringLiteral("/Queries: ") + QString::fromLocal8Bit(std::strerror(EACCES)));
}

// The file is made off the GUI thread from the tabs as they stood when the save was asked:
// byte for byte what SavedQueries::encode makes of them there (blank tabs left out), hostile
// texts and a long CR LF script included, whatever the tabs hold by the time it is written.
TEST_F(SavedTabsTest, TheFileIsTheTabsAsTheyStoodAtTheSave)
{
    scriptCatalog();
    const ConnectionConfig config = postgres();
    WorkspaceEnvironment env = environment();
    // An hour's quiet time, so only the two explicit saves write.
    env.saveQueriesDelay = std::chrono::hours(1);
    auto w = std::make_unique<Workspace>(config, env);
    connectAndWait(*w);
    QString hostile, script;
    // Hostile values that do not apply to SQLite only, joined with CR LF. They serve as both the
    // title and the text of the first tab.
    for (const HostileValue& v : hostileValues) {
        if (!v.sqliteOnly)
            hostile += v.text() + QStringLiteral("\r\n");
    }
    // A CR LF script of at least 3,000,000 characters.
    while (script.size() < 3'000'000)
        script += QStringLiteral("SELECT o.id, 'it''s' FROM orders o; -- \u00e6\u00f8\u00e5\r\n");
    QueryDocument* first = w->newQuery(hostile, hostile);
    w->newQuery(QStringLiteral(" \r\n\t"));
    QueryDocument* third = w->newQuery(script);
    // Builds what the file should hold now: the query tabs whose text is not blank once trimmed,
    // with their ids, titles and texts.
    const auto asTheyStand = [&] {
        QList<SavedQuery> queries;
        for (const WorkspaceTab* t : w->tabList()->tabs()) {
            if (t->query() && !t->query()->text().trimmed().isEmpty())
                queries.append({t->query()->id(), t->query()->title(), t->query()->text()});
        }
        return SavedQueries::encode(queries);
    };
    QSignalSpy saved(w->savedQueries(), &SavedQueryTabs::saved);
    // The expected bytes are taken before save() is asked for, and the edits right after it must
    // not reach the file.
    const QByteArray expected = asTheyStand();
    w->savedQueries()->save();
    first->setText(QStringLiteral("changed"));
    third->setText(script + QStringLiteral("x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() == 1; }, 20000));
    EXPECT_TRUE(readFile(queriesFile(config)) == expected);
    const QByteArray later = asTheyStand();
    w->savedQueries()->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() == 2; }, 20000));
    EXPECT_TRUE(readFile(queriesFile(config)) == later);
    // Index 1 is the third tab, because the blank second tab is left out.
    EXPECT_EQ(SavedQueries::decode(later)->at(1).text, script + QStringLiteral("x"));
}

TEST_F(SavedTabsTest, DisconnectWritesAtOnce)
{
    scriptCatalog();
    const ConnectionConfig config = postgres();
    auto w = make(config);
    connectAndWait(*w);
    QSignalSpy saved(w->savedQueries(), &SavedQueryTabs::saved);
    // A new query made just before disconnect. Its write happens without waiting out the 200 ms
    // quiet time.
    w->newQuery(QStringLiteral("SELECT 7"));
    w->disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() >= 1; }, 10000));
    EXPECT_EQ(SavedQueries::decode(readFile(queriesFile(config)))->size(), 1);
}

// A file that cannot be written is reported, never taken for saved.
TEST_F(SavedTabsTest, AFailedWriteIsReported)
{
    scriptCatalog();
    const ConnectionConfig config = postgres();
    auto w = make(config);
    connectAndWait(*w);
    // A folder at the file's path, so opening the file for writing fails.
    ASSERT_TRUE(QDir().mkpath(queriesFile(config)));  // a folder where the file should go
    QSignalSpy failed(w.get(), &Workspace::saveFailed);
    QSignalSpy saved(w->savedQueries(), &SavedQueryTabs::saved);
    w->newQuery(QStringLiteral("SELECT 1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 10000));
    // The reported failure names the connection's file by its id, and saved never fires.
    EXPECT_TRUE(failed.at(0).at(0).toString().contains(uuidText(config.id)));
    EXPECT_EQ(saved.count(), 0);
}

}  // namespace
