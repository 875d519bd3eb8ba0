// Connection URLs: the writer, the reader (as one table of pasted texts), and the two
// colour rules shared with the import.
#include "connections/ConnectionColors.h"
#include "connections/ConnectionUrl.h"

#include <gtest/gtest.h>

namespace {

// Builds a postgres config from the five fields the URL tests use most. Every other field keeps
// ConnectionConfig's defaults, so each test sets more fields on the returned copy.
ConnectionConfig pg(const char* name, const char* user, const char* host, qint64 port, const char* database)
{
    ConnectionConfig c;
    c.name = QString::fromUtf8(name);
    c.user = QString::fromUtf8(user);
    c.host = QString::fromUtf8(host);
    c.port = port;
    c.database = QString::fromUtf8(database);
    return c;
}

}  // namespace

// Each row pairs a config with the exact text connectionURL must produce. The expected strings fix
// the key order (name, then env, sslmode, usePrivateKey), the percent-encoding of each part, and
// which defaults are left out.
TEST(ConnectionUrl, Writer)
{
    // The startup SQL set here must not show up in the expected URL. The prefer mode is also never
    // written, so only require appears as sslmode.
    ConnectionConfig prod = pg("Prod", "dbuser", "fd00::5", 5432, "sales");
    prod.environment = ConnectionEnvironment::production;
    prod.sslMode = SSLMode::require;
    prod.startupSQL = QStringLiteral("SET x = 1");

    // The name is left empty, so the expected URL carries a generated name of the form "database @
    // host", here "app @ fd00::9". The default SSH port is written out as 22, and key auth appears
    // as usePrivateKey=true.
    ConnectionConfig tunnel = pg("", "", "fd00::9", 5432, "app");
    tunnel.useSSH = true;
    tunnel.sshUser = QStringLiteral("deploy");
    tunnel.sshHost = QStringLiteral("fd00::1");
    tunnel.sshAuth = SSHAuth::key;

    // The "@" in the user and the "/" in the database are encoded as %40 and %2F, because raw they
    // would end the user part and the database part early. Password auth with no SSH user gives
    // the bare ":@" before the bastion.
    ConnectionConfig passwordTunnel = pg("T", "u@x", "db", 6432, "a/b");
    passwordTunnel.useSSH = true;
    passwordTunnel.sshHost = QStringLiteral("bastion");
    passwordTunnel.sshPort = 2222;
    passwordTunnel.sshAuth = SSHAuth::password;
    passwordTunnel.environment = ConnectionEnvironment::development;

    // The name is set but left out of the expected sqlite URL. Reserved bytes and the UTF-8 bytes
    // of ø are percent-encoded, while "/" and "@" are kept as they are.
    ConnectionConfig lite;
    lite.kind = DatabaseKind::sqlite;
    lite.name = QStringLiteral("Ignored");
    lite.sqlitePath = QString::fromUtf8("/tmp/a b;#?%/ø@x.db");

    const struct {
        ConnectionConfig config;
        const char* url;
    } rows[] = {
        // IPv6 hosts are bracketed so that other tools read the port correctly.
        // A TLS mode other than prefer is written, so that the copy asks for as much.
        {prod, "postgresql://dbuser@[fd00::5]:5432/sales?name=Prod&env=production&sslmode=require"},
        {tunnel,
         "postgresql+ssh://deploy@[fd00::1]:22/[fd00::9]:5432/"
         "app?name=app%20@%20fd00::9&usePrivateKey=true"},
        // A password login carries an empty password, so that it reads back as one.
        {passwordTunnel, "postgresql+ssh://:@bastion:2222/u%40x@db:6432/a%2Fb?name=T&env=development"},
        // No brackets around a host that holds a "]": they would end it early on reading.
        {pg("", "", "a:]", 5432, ""), "postgresql://a:]:5432/?name=a:%5D"},
        {pg("A&B #1 %", "", "h", 5432, ""), "postgresql://h:5432/?name=A%26B%20%231%20%25"},
        {pg("x=y?", "a:b", "h", 70000, "d b"), "postgresql://a%3Ab@h:70000/d%20b?name=x=y?"},
        {lite, "sqlite:///tmp/a%20b%3B%23%3F%25/%C3%B8@x.db"},
    };
    // Compares as std::string so that a failure prints both the written text and the expected
    // text.
    for (const auto& row : rows)
        EXPECT_EQ(connectionURL(row.config).toStdString(), row.url);
}

// Writes configs with connectionURL and reads them back with parseConnectionURL. Every field a URL
// can hold must survive, including characters the writer has to encode.
TEST(ConnectionUrl, WrittenUrlsReadBack)
{
    // The name holds &, #, :, %, = and ?, the user holds ":", and the database holds "/". Left
    // unencoded, each of these would split the URL at the wrong place or cut it short.
    ConnectionConfig c = pg("Navn & mere #1: 100% = 1+1?", "bruger:1", "fd00::5", 6543, "db/x");
    c.environment = ConnectionEnvironment::staging;
    // No writer row carries a colour key. Orange is therefore expected back through env=staging,
    // whose environmentColor is orange (checked at the end of the file).
    c.color = ConnectionColor::orange;
    const auto back = parseConnectionURL(connectionURL(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->config.name, c.name);
    EXPECT_EQ(back->config.user, c.user);
    EXPECT_EQ(back->config.host, "fd00::5");
    EXPECT_EQ(back->config.port, 6543);
    EXPECT_EQ(back->config.database, c.database);
    EXPECT_EQ(back->config.environment, ConnectionEnvironment::staging);
    EXPECT_EQ(back->config.color, ConnectionColor::orange);
    // No password was set, so the read-back password must be absent rather than an empty string.
    EXPECT_FALSE(back->password);
    // Each of the four modes must survive a write followed by a read. textValue names the mode in
    // the failure message.
    for (const SSLMode mode : {SSLMode::disable, SSLMode::prefer, SSLMode::require, SSLMode::verifyFull}) {
        ConnectionConfig tls = c;
        tls.sslMode = mode;
        const auto read = parseConnectionURL(connectionURL(tls));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->config.sslMode, mode) << textValue(mode).toStdString();
    }

    // sshAuth is left at its default here, and the reader must still give key auth back. The IPv6
    // bastion "::1" is written in brackets, so its port 2200 stays readable.
    c.useSSH = true;
    c.sshHost = QStringLiteral("::1");
    c.sshPort = 2200;
    c.sshUser = QStringLiteral("me");
    const auto ssh = parseConnectionURL(connectionURL(c));
    ASSERT_TRUE(ssh);
    EXPECT_EQ(ssh->config.sshHost, "::1");
    EXPECT_EQ(ssh->config.sshPort, 2200);
    EXPECT_EQ(ssh->config.sshAuth, SSHAuth::key);
    // The database host and database must still be found after the SSH part. This also checks that
    // the "/" inside "db/x" is not taken for a boundary.
    EXPECT_EQ(ssh->config.host, "fd00::5");
    EXPECT_EQ(ssh->config.database, "db/x");

    // Each was read back differently before: password login as key login, and a host holding
    // a "]" cut at the brackets the writer put around it.
    c.sshAuth = SSHAuth::password;
    // With "]" in both hosts the writer uses no brackets. The reader must then take each port
    // after the last colon: 6543 for "x:]" and 2200 for "b]:1".
    c.host = QStringLiteral("x:]");
    c.sshHost = QStringLiteral("b]:1");
    const auto passwordLogin = parseConnectionURL(connectionURL(c));
    ASSERT_TRUE(passwordLogin);
    EXPECT_EQ(passwordLogin->config.sshAuth, SSHAuth::password);
    // The empty SSH password written as ":@" reads back as present but empty. That is how password
    // auth survives the round trip, and the database password stays absent.
    EXPECT_EQ(passwordLogin->sshPassword, QString());
    EXPECT_FALSE(passwordLogin->password);
    EXPECT_EQ(passwordLogin->config.host, "x:]");
    EXPECT_EQ(passwordLogin->config.port, 6543);
    EXPECT_EQ(passwordLogin->config.sshHost, "b]:1");
    EXPECT_EQ(passwordLogin->config.sshPort, 2200);
    EXPECT_EQ(passwordLogin->config.sshUser, "me");

    // A sqlite path with non-ASCII and reserved characters must come back unchanged. The name is
    // empty because the writer leaves it out, and the colour is gray.
    ConnectionConfig lite;
    lite.kind = DatabaseKind::sqlite;
    lite.sqlitePath = QString::fromUtf8("/tmp/æ ø;#?.db");
    const auto liteBack = parseConnectionURL(connectionURL(lite));
    ASSERT_TRUE(liteBack);
    EXPECT_EQ(liteBack->config.sqlitePath, lite.sqlitePath);
    EXPECT_EQ(liteBack->config.name, "");
    EXPECT_EQ(liteBack->config.color, ConnectionColor::gray);
}

// Each row is one pasted text. It gives either the exact refusal message, or every field the text
// must read to; a refusal row's other fields are unused. The checks after the loop apply to every
// row that reads.
TEST(ConnectionUrl, Reader)
{
    const struct {
        const char* text;
        const char* refusal;  // nullptr: the text reads
        const char* host;
        // Ports are read as qint64 with no range check, so 99999999999 and -1 are accepted. Only a
        // value past 64 bits is refused, as is one with a second sign, a space, or any trailing or
        // leading non-digit; one leading "+" is allowed.
        qint64 port;
        // The first ":" splits user from password, and the last "@" ends the user part. So
        // "u:p@q@[fd00::5]" gives password "p@q", and "u:a:b@h" gives "a:b".
        const char* user;
        const char* password;  // "<none>" for absent
        // The database is everything after the first "/" of the path, decoded, so "a/b" and
        // "sales%2F2024" both keep a slash. An escape that is not valid hex, such as %ZZ, is kept
        // literally.
        const char* database;
        // The last name= wins, and connectionName= is used only when no name= is present; an empty
        // name= still beats it. A "+" stays a plus, and a value with a bad escape reads as empty.
        const char* name;
    } rows[] = {
        {"  PostgreSQL://dbuser@[fd00::5]/sales \n", nullptr, "fd00::5", 5432, "dbuser", "<none>", "sales", ""},
        {"fd00::5:5432", "Kan ikke læse URL’en", "", 0, "", "", "", ""},
        {"mysql://[fd00::5]/x", "Kan ikke læse URL’en", "", 0, "", "", "", ""},
        {"postgresql+ssh://[fd00::1]", "Kan ikke læse URL’en", "", 0, "", "", "", ""},
        {"postgresql+ssh://[fd00::1]/", nullptr, "127.0.0.1", 5432, "", "<none>", "", ""},
        {"postgresql://", nullptr, "127.0.0.1", 5432, "", "<none>", "", ""},
        {"postgresql://u:p@q@[fd00::5]/db", nullptr, "fd00::5", 5432, "u", "p@q", "db", ""},
        {"postgresql://u:a:b@h/db", nullptr, "h", 5432, "u", "a:b", "db", ""},
        {"postgresql://u:@h/db", nullptr, "h", 5432, "u", "", "db", ""},
        {"postgresql://%C3%A6%3A:p%40ss@h/db", nullptr, "h", 5432, "\xC3\xA6:", "p@ss", "db", ""},
        {"postgresql://%zz@h/%ZZ", nullptr, "h", 5432, "%zz", "<none>", "%ZZ", ""},
        {"postgresql://[::1]:6543/db", nullptr, "::1", 6543, "", "<none>", "db", ""},
        {"postgresql://[::1]/db", nullptr, "::1", 5432, "", "<none>", "db", ""},
        {"postgresql://::1:5432/db?name=x", nullptr, "::1", 5432, "", "<none>", "db", "x"},
        {"postgresql://[fd00::5]:/db", nullptr, "fd00::5", 5432, "", "<none>", "db", ""},
        {"postgresql://[fd00::5]:abc/db", "Kan ikke læse porten “abc” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://10.0.0.5:abc/db", "Kan ikke læse porten “abc” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://h:+6543/db", nullptr, "h", 6543, "", "<none>", "db", ""},
        {"postgresql://h:99999999999/db", nullptr, "h", 99999999999, "", "<none>", "db", ""},
        {"postgresql://h:-1/db", nullptr, "h", -1, "", "<none>", "db", ""},
        {"postgresql://h:99999999999999999999/db", "Kan ikke læse porten “99999999999999999999” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://h:1-2/db", "Kan ikke læse porten “1-2” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://h:+-5/db", "Kan ikke læse porten “+-5” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://u@db.example:6432x/prod", "Kan ikke læse porten “6432x” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://u@db.example: 6432/prod", "Kan ikke læse porten “ 6432” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://u@[::1]x:6432/prod", "Kan ikke læse porten “x:6432” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://[::1]x/db", "Kan ikke læse porten “x” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://h:-+5/db", "Kan ikke læse porten “-+5” i URL’en", "", 0, "", "", "", ""},
        {"postgresql://us\xF0\x9F\x98\x80r:p\xF0\x9F\x90\x98@h/d\xF0\x9F\x98\x80"
         "b%20x",
         nullptr, "h", 5432,
         "us\xF0\x9F\x98\x80r", "p\xF0\x9F\x90\x98", "d\xF0\x9F\x98\x80"
                                                     "b x",
         ""},
        {"postgresql://[fd00::5]/sales%2F2024", nullptr, "fd00::5", 5432, "", "<none>", "sales/2024", ""},
        {"postgresql://[fd00::5]/a/b", nullptr, "fd00::5", 5432, "", "<none>", "a/b", ""},
        {"postgres://h?name=A&name=B", nullptr, "h", 5432, "", "<none>", "", "B"},
        {"postgres://h?connectionName=C", nullptr, "h", 5432, "", "<none>", "", "C"},
        {"postgres://h?name=&connectionName=C", nullptr, "h", 5432, "", "<none>", "", ""},
        {"postgres://h?name=a+b%20c", nullptr, "h", 5432, "", "<none>", "", "a+b c"},
        {"postgres://h?name=x%zz", nullptr, "h", 5432, "", "<none>", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = parseConnectionURL(QString::fromUtf8(row.text));
        // Stops the row as soon as readability differs from the table, so that error() and the
        // field checks are never run on the wrong alternative.
        ASSERT_EQ(parsed.has_value(), !row.refusal);
        if (!parsed) {
            EXPECT_EQ(parsed.error().toStdString(), row.refusal);
            continue;
        }
        const ConnectionConfig& c = parsed->config;
        EXPECT_EQ(c.kind, DatabaseKind::postgres);
        // Every URL that reads is marked as imported from "URL", and no row yields a group name.
        EXPECT_EQ(c.importedFrom, "URL");
        EXPECT_EQ(c.host.toStdString(), row.host);
        EXPECT_EQ(c.port, row.port);
        EXPECT_EQ(c.user.toStdString(), row.user);
        EXPECT_EQ(parsed->password ? parsed->password->toStdString() : "<none>", row.password);
        EXPECT_EQ(c.database.toStdString(), row.database);
        EXPECT_EQ(c.name.toStdString(), row.name);
        EXPECT_FALSE(parsed->groupName);
    }
}

// Covers three things: tunnel URLs, refusals that name the bad port of either end, and the sqlite
// and file forms.
TEST(ConnectionUrl, ReaderSshAndSqliteForms)
{
    // In a tunnel URL the authority is the SSH server, and the path begins with the database's own
    // user, host and port, followed by its database. usePrivateKey=true picks key auth only in
    // that lowercase spelling. Otherwise a present SSH password, even an empty one, means password
    // auth, and an absent one means key auth.
    const struct {
        const char* text;
        const char* sshUser;
        const char* sshPassword;  // "<none>" for absent
        const char* sshHost;
        // 22 is expected whenever the SSH server gives no port.
        qint64 sshPort;
        SSHAuth sshAuth;
        const char* host;
        qint64 port;
        // This is the database password. It comes from the part after the first "/", as in
        // "u:pw@db:6000", never from the SSH user part.
        const char* password;  // "<none>" for absent
        const char* database;
    } tunnels[] = {
        {"postgresql+ssh://me:@[fd00::1]/[fd00::9]/db", "me", "", "fd00::1", 22, SSHAuth::password, "fd00::9",
         5432, "<none>", "db"},
        {"postgresql+ssh://me:@[fd00::1]/[fd00::9]/db?usePrivateKey=true", "me", "", "fd00::1", 22,
         SSHAuth::key, "fd00::9", 5432, "<none>", "db"},
        {"postgres+ssh://me:@[fd00::1]/[fd00::9]/db?usePrivateKey=TRUE", "me", "", "fd00::1", 22,
         SSHAuth::password, "fd00::9", 5432, "<none>", "db"},
        {"postgresql+ssh://bastion:2200/u:pw@db:6000", "", "<none>", "bastion", 2200, SSHAuth::key, "db", 6000,
         "pw", ""},
        {"postgresql+ssh://a%40b:p%3Aw@[::1]:2222/h/x/y%2Fz", "a@b", "p:w", "::1", 2222, SSHAuth::password, "h",
         5432, "<none>", "x/y/z"},
        {"postgresql+ssh:///h/d", "", "<none>", "", 22, SSHAuth::key, "h", 5432, "<none>", "d"},
        {"postgresql+ssh://[fd00::1]/", "", "<none>", "fd00::1", 22, SSHAuth::key, "127.0.0.1", 5432, "<none>",
         ""},
    };
    for (const auto& row : tunnels) {
        SCOPED_TRACE(row.text);
        const auto parsed = parseConnectionURL(QString::fromUtf8(row.text));
        ASSERT_TRUE(parsed);
        const ConnectionConfig& c = parsed->config;
        EXPECT_TRUE(c.useSSH);
        EXPECT_EQ(c.kind, DatabaseKind::postgres);
        EXPECT_EQ(c.sshUser.toStdString(), row.sshUser);
        EXPECT_EQ(parsed->sshPassword ? parsed->sshPassword->toStdString() : "<none>", row.sshPassword);
        EXPECT_EQ(c.sshHost.toStdString(), row.sshHost);
        EXPECT_EQ(c.sshPort, row.sshPort);
        EXPECT_EQ(c.sshAuth, row.sshAuth);
        EXPECT_EQ(c.host.toStdString(), row.host);
        EXPECT_EQ(c.port, row.port);
        EXPECT_EQ(parsed->password ? parsed->password->toStdString() : "<none>", row.password);
        EXPECT_EQ(c.database.toStdString(), row.database);
    }

    // A port of either end that is no whole number is named, never read as the default; the
    // SSH server's comes first.
    const struct {
        // The SSH port is checked first, so a URL where both ports are bad names only the SSH one,
        // as the last row shows.
        const char* text;
        const char* refusal;
    } unreadable[] = {
        {"postgresql+ssh://me@bastion:22x/db:6432/x", "Kan ikke læse SSH-porten “22x” i URL’en"},
        {"postgresql+ssh://bastion:99999999999999999999/h/d", "Kan ikke læse SSH-porten “99999999999999999999” i URL’en"},
        {"postgresql+ssh://[fd00::1]:/[fd00::9]x/d", "Kan ikke læse porten “x” i URL’en"},
        {"postgresql+ssh://bastion:2200/db:6432x/x", "Kan ikke læse porten “6432x” i URL’en"},
        {"postgresql+ssh://bastion: 22/db:6432x/x", "Kan ikke læse SSH-porten “ 22” i URL’en"},
    };
    for (const auto& row : unreadable) {
        SCOPED_TRACE(row.text);
        const auto parsed = parseConnectionURL(QString::fromUtf8(row.text));
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().toStdString(), row.refusal);
    }

    const struct {
        const char* text;
        const char* path;
        const char* name;
    } lite[] = {
        {"sqlite://data.db", "/data.db", ""},
        {"sqlite:///tmp/a%20b.db", "/tmp/a b.db", ""},
        {"file:///tmp/x.db?name=X", "/tmp/x.db", "X"},
        {"SQLite3:///tmp/x.db", "/tmp/x.db", ""},
        {"sqlite://bad%zz.db", "bad%zz.db", ""},
        {"sqlite:///tmp/%FF.db", "/tmp/%FF.db", ""},
        {"file://localhost/tmp/x.db", "/tmp/x.db", ""},
        {"file://LocalHost/tmp/a%20b.db?name=L", "/tmp/a b.db", "L"},
        {"sqlite://localhost/x.db", "/localhost/x.db", ""},
    };
    for (const auto& row : lite) {
        SCOPED_TRACE(row.text);
        const auto parsed = parseConnectionURL(QString::fromUtf8(row.text));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->config.kind, DatabaseKind::sqlite);
        EXPECT_EQ(parsed->config.sqlitePath.toStdString(), row.path);
        EXPECT_EQ(parsed->config.name.toStdString(), row.name);
        EXPECT_EQ(parsed->config.host, "127.0.0.1");
        EXPECT_EQ(parsed->config.color, ConnectionColor::gray);
    }
}

// Appends each query to one fixed URL and checks the three settings a query can change:
// environment, colour and TLS mode.
TEST(ConnectionUrl, EnvironmentColourAndSslItems)
{
    // The keys env, environment and enviroment are all read, and the last one wins. Values match
    // whole names in any case, so "prod" is ignored. The colour is statusColor when it reads and
    // the environment's colour otherwise. A raw "#" starts the fragment, which cuts the rest of
    // that query off.
    const struct {
        const char* query;
        ConnectionEnvironment environment;
        ConnectionColor color;
        SSLMode sslMode;
    } rows[] = {
        {"", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::prefer},
        {"?env=Production", ConnectionEnvironment::production, ConnectionColor::red, SSLMode::prefer},
        {"?env=prod", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::prefer},
        {"?enviroment=testing", ConnectionEnvironment::testing, ConnectionColor::purple, SSLMode::prefer},
        {"?environment=development&enviroment=local", ConnectionEnvironment::local, ConnectionColor::gray,
         SSLMode::prefer},
        {"?env=staging&statusColor=%2300FF00", ConnectionEnvironment::staging, ConnectionColor::green,
         SSLMode::prefer},
        {"?statusColor=#FF0000&env=production", ConnectionEnvironment::none, ConnectionColor::gray,
         SSLMode::prefer},
        {"?statusColor=nonsense&env=development", ConnectionEnvironment::development, ConnectionColor::green,
         SSLMode::prefer},
        {"?sslmode=verify-full", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::verifyFull},
        // A mode that asks for TLS or a checked certificate is never read as less.
        {"?sslmode=verify-ca", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::verifyFull},
        {"?sslmode=Verify-Full", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::verifyFull},
        {"?sslmode=Require", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::require},
        {"?sslmode=DISABLE", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::prefer},
        {"?sslmode=allow", ConnectionEnvironment::none, ConnectionColor::gray, SSLMode::prefer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        const auto parsed = parseConnectionURL(QStringLiteral("postgresql://h/db") + QString::fromUtf8(row.query));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->config.environment, row.environment);
        EXPECT_EQ(parsed->config.color, row.color);
        EXPECT_EQ(parsed->config.sslMode, row.sslMode);
    }
}

// Six hex digits give a named colour, with or without "#", and spaces and tabs around them are
// trimmed. A newline is not trimmed, and three-digit forms and non-hex digits give nothing. The
// pink and red rows fix the boundary between them: #FF0040 is already pink, #FF0020 still red.
TEST(ConnectionUrl, ColourFromHex)
{
    const struct {
        // Optional text, so that an absent value can be tested apart from an empty string. Both
        // must give no colour.
        std::optional<const char*> text;
        std::optional<ConnectionColor> color;
    } rows[] = {
        {"#FF0000", ConnectionColor::red},
        {"ff8800", ConnectionColor::orange},
        {"#FFD700", ConnectionColor::yellow},
        {"#00FFFF", ConnectionColor::teal},
        {"#1E90FF", ConnectionColor::blue},
        {"#8000FF", ConnectionColor::purple},
        {"#FF00FF", ConnectionColor::pink},
        {"#FF0040", ConnectionColor::pink},
        {"#FF0020", ConnectionColor::red},
        {"#808080", ConnectionColor::gray},
        {" \t#00FF00 ", ConnectionColor::green},
        {"#FF000080", ConnectionColor::red},
        {"+FF000", ConnectionColor::green},
        {"#F00", std::nullopt},
        {"#GGGGGG", std::nullopt},
        {"#-FFFFF", std::nullopt},
        {"\n#FF0000", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // Converts only the texts that are present, and passes std::nullopt through for an absent
        // one.
        const std::optional<QString> text = row.text ? std::optional<QString>(QString::fromUtf8(*row.text)) : std::nullopt;
        EXPECT_EQ(colorForHex(text), row.color) << (row.text ? *row.text : "<absent>");
    }

    // These are the fallback colours the URL reader uses when no statusColor reads. none and local
    // share gray.
    EXPECT_EQ(environmentColor(ConnectionEnvironment::none), ConnectionColor::gray);
    EXPECT_EQ(environmentColor(ConnectionEnvironment::local), ConnectionColor::gray);
    EXPECT_EQ(environmentColor(ConnectionEnvironment::development), ConnectionColor::green);
    EXPECT_EQ(environmentColor(ConnectionEnvironment::testing), ConnectionColor::purple);
    EXPECT_EQ(environmentColor(ConnectionEnvironment::staging), ConnectionColor::orange);
    EXPECT_EQ(environmentColor(ConnectionEnvironment::production), ConnectionColor::red);
}
