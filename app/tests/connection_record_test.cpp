// The saved connection record: defaults, the two texts lists show, enumeration texts,
// equality and hashing.
#include "connections/ConnectionConfig.h"
#include "connections/ConnectionGroup.h"
#include "engine/EngineError.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <ovrin/engine.h>

// Unit tests for ConnectionConfig and its helper functions. They cover the defaults of a new
// record, the display name and subtitle texts, the enumeration texts and badges, field-by-field
// equality and hashing, uuid texts, and dates stored as reference seconds. The last test builds
// engine_connect options from a record that has an out-of-range port, then parses the engine's
// error with EngineError. Each test builds its own records, so no test depends on state left by
// another.
TEST(ConnectionRecord, NewRecordDefaults)
{
    const ConnectionConfig a;
    const ConnectionConfig b;
    // Each new record draws its own id, so two defaults differ and neither id is null.
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_EQ(a.kind, DatabaseKind::postgres);
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 5432);
    EXPECT_EQ(a.sslMode, SSLMode::prefer);
    EXPECT_TRUE(a.savePassword);
    EXPECT_EQ(a.sshPort, 22);
    EXPECT_EQ(a.sshAuth, SSHAuth::key);
    EXPECT_EQ(a.environment, ConnectionEnvironment::none);
    EXPECT_EQ(a.color, ConnectionColor::gray);
    // All the optional fields start absent.
    EXPECT_FALSE(a.groupID || a.sqliteBookmark || a.sqliteFolderBookmark || a.sshKeyBookmark
                 || a.sshTrustedHostKey || a.lastUsed || a.importedFrom);
    // With no name and no database, both texts fall back to the host alone.
    EXPECT_EQ(a.displayName(), "127.0.0.1");
    EXPECT_EQ(a.subtitle(QStringLiteral("/home/reader")), "127.0.0.1");
}

TEST(ConnectionRecord, DisplayNameAndSubtitle)
{
    ConnectionConfig pg;
    pg.database = QStringLiteral("shop");
    pg.host = QStringLiteral("dbhost");
    // With a database set, displayName joins database and host with " @ ", while subtitle writes
    // the host first and the database after a slash.
    EXPECT_EQ(pg.displayName(), "shop @ dbhost");
    EXPECT_EQ(pg.subtitle(QString()), "dbhost/shop");
    pg.user = QStringLiteral("reader");
    pg.port = 6543;
    pg.useSSH = true;
    pg.sshHost = QStringLiteral("bastion");
    // subtitle adds "user@", a port that differs from the default, and "· SSH" plus the tunnel
    // host. Here that gives "reader@dbhost:6543/shop · SSH bastion".
    EXPECT_EQ(pg.subtitle(QString()), QString::fromUtf8("reader@dbhost:6543/shop \u00B7 SSH bastion"));
    pg.port = 5432;
    pg.useSSH = false;
    // Back at port 5432 with SSH off, the port and the SSH part both drop out.
    EXPECT_EQ(pg.subtitle(QString()), "reader@dbhost/shop");
    pg.name = QStringLiteral("Shop");
    // An explicit name takes over from the derived text.
    EXPECT_EQ(pg.displayName(), "Shop");

    ConnectionConfig lite;
    lite.kind = DatabaseKind::sqlite;
    lite.sqlitePath = QStringLiteral("/data/x/library.sqlite");
    lite.database = QStringLiteral("ignored");
    // For sqlite the display name is the file name from sqlitePath, and the database field is not
    // used.
    EXPECT_EQ(lite.displayName(), "library.sqlite");

    const QString home = QStringLiteral("/Users/reader");
    // Only a path inside the home folder is shortened to "~". "/Users/readers" shares the home
    // text but not its folder boundary, and the home folder itself is left as written.
    const struct {
        const char* path;
        const char* subtitle;
    } homes[] = {
        {"/Users/reader/db/x.sqlite", "~/db/x.sqlite"},
        {"/Users/readers/x.sqlite", "/Users/readers/x.sqlite"},
        {"/Users/reader", "/Users/reader"},
        {"/tmp/a.db", "/tmp/a.db"},
    };
    for (const auto& row : homes) {
        lite.sqlitePath = QString::fromUtf8(row.path);
        EXPECT_EQ(lite.subtitle(home), QString::fromUtf8(row.subtitle)) << row.path;
    }
}

TEST(ConnectionRecord, EnumerationTexts)
{
    EXPECT_EQ(caseFromText<SSLMode>(u"verify-full"), SSLMode::verifyFull);
    EXPECT_EQ(textValue(SSLMode::verifyFull), "verify-full");
    // Parsing needs the exact text: the camelCase case name, a capitalised value and an empty
    // string are all refused.
    for (const char16_t* wrong : {u"verifyFull", u"Prefer", u""})
        EXPECT_FALSE(caseFromText<SSLMode>(wrong).has_value());
    EXPECT_EQ(allCases<ConnectionColor>().size(), 9);
    EXPECT_EQ(allCases<ConnectionEnvironment>().front(), ConnectionEnvironment::none);
    // Every colour's text parses back to the same colour.
    for (ConnectionColor c : allCases<ConnectionColor>())
        EXPECT_EQ(caseFromText<ConnectionColor>(textValue(c)), c);

    // The none environment has no badge text, so a list can show nothing for it.
    EXPECT_EQ(badgeText(ConnectionEnvironment::none), "");
    EXPECT_EQ(badgeText(ConnectionEnvironment::local), "LOKAL");
    EXPECT_EQ(badgeText(ConnectionEnvironment::development), "UDVIKLING");
    EXPECT_EQ(badgeText(ConnectionEnvironment::testing), "TEST");
    EXPECT_EQ(badgeText(ConnectionEnvironment::staging), "STAGING");
    EXPECT_EQ(badgeText(ConnectionEnvironment::production), "PRODUKTION");
}

TEST(ConnectionRecord, EqualityCoversEveryFieldAndHashFollowsIt)
{
    ConnectionConfig a;
    // The bookmark is set so that the "sqliteBookmark absent" change below has something to
    // remove.
    a.sqliteBookmark = QByteArray("bm");
    ConnectionConfig b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    // Each field changed alone makes a record that is not equal and hashes apart.
    using Change = std::pair<const char*, std::function<void(ConnectionConfig&)>>;
    const std::vector<Change> changes = {
        {"id", [](ConnectionConfig& c) { c.id = QUuid::createUuid(); }},
        {"name", [](ConnectionConfig& c) { c.name = QStringLiteral("Shop"); }},
        {"kind", [](ConnectionConfig& c) { c.kind = DatabaseKind::sqlite; }},
        {"environment", [](ConnectionConfig& c) { c.environment = ConnectionEnvironment::production; }},
        {"color", [](ConnectionConfig& c) { c.color = ConnectionColor::teal; }},
        {"groupID", [](ConnectionConfig& c) { c.groupID = QUuid::createUuid(); }},
        {"host", [](ConnectionConfig& c) { c.host = QStringLiteral("db.example"); }},
        {"port", [](ConnectionConfig& c) { c.port = 5433; }},
        {"user", [](ConnectionConfig& c) { c.user = QStringLiteral("ann"); }},
        {"database", [](ConnectionConfig& c) { c.database = QStringLiteral("shop"); }},
        {"sslMode", [](ConnectionConfig& c) { c.sslMode = SSLMode::verifyFull; }},
        {"savePassword", [](ConnectionConfig& c) { c.savePassword = false; }},
        {"sqlitePath", [](ConnectionConfig& c) { c.sqlitePath = QStringLiteral("/tmp/a.db"); }},
        {"sqliteBookmark", [](ConnectionConfig& c) { c.sqliteBookmark = QByteArray("bm2"); }},
        {"sqliteBookmark absent", [](ConnectionConfig& c) { c.sqliteBookmark.reset(); }},
        {"sqliteFolderBookmark", [](ConnectionConfig& c) { c.sqliteFolderBookmark = QByteArray("f"); }},
        {"readOnly", [](ConnectionConfig& c) { c.readOnly = true; }},
        {"useSSH", [](ConnectionConfig& c) { c.useSSH = true; }},
        {"sshHost", [](ConnectionConfig& c) { c.sshHost = QStringLiteral("bastion"); }},
        {"sshPort", [](ConnectionConfig& c) { c.sshPort = 2222; }},
        {"sshUser", [](ConnectionConfig& c) { c.sshUser = QStringLiteral("ann"); }},
        {"sshAuth", [](ConnectionConfig& c) { c.sshAuth = SSHAuth::password; }},
        {"sshKeyPath", [](ConnectionConfig& c) { c.sshKeyPath = QStringLiteral("~/.ssh/id"); }},
        {"sshKeyBookmark", [](ConnectionConfig& c) { c.sshKeyBookmark = QByteArray("k"); }},
        // Present but empty differs from absent.
        {"sshTrustedHostKey", [](ConnectionConfig& c) { c.sshTrustedHostKey = QString(); }},
        {"startupSQL", [](ConnectionConfig& c) { c.startupSQL = QStringLiteral("SET x = 1"); }},
        {"lastUsed", [](ConnectionConfig& c) { c.lastUsed = 10.25; }},
        {"importedFrom", [](ConnectionConfig& c) { c.importedFrom = QStringLiteral("TablePlus"); }},
    };
    for (const auto& [field, change] : changes) {
        // b is reset from a on each pass, so each record differs from a in exactly one field.
        b = a;
        change(b);
        EXPECT_NE(a, b) << field;
        // The test also requires a different hash for every single-field change, which is stricter
        // than hashing itself needs.
        EXPECT_NE(qHash(a), qHash(b)) << field;
    }

    // The set uses both == and qHash, so two copies of one record collapse to a single entry.
    QSet<ConnectionConfig> set{a, a};
    EXPECT_EQ(set.size(), 1);

    const ConnectionGroup g{QUuid::createUuid(), QStringLiteral("Prod")};
    ConnectionGroup h = g;
    EXPECT_EQ(g, h);
    // Group names are compared with case, so "Prod" and "prod" differ.
    h.name = QStringLiteral("prod");
    EXPECT_NE(g, h);
}

TEST(ConnectionRecord, UuidTextsAndReferenceDates)
{
    const QUuid id = QUuid::createUuid();
    const QString text = uuidText(id);
    // 36 characters means 32 hex digits plus 4 hyphens, written in upper case.
    EXPECT_EQ(text.size(), 36);
    EXPECT_EQ(text, text.toUpper());
    EXPECT_EQ(uuidFromText(text), id);
    // Parsing accepts lower case even though uuidText writes upper case.
    EXPECT_EQ(uuidFromText(text.toLower()), id);
    // Empty text, free text, the braced form, text of the wrong length and a non-hex digit are all
    // refused.
    for (const char16_t* bad : {u"", u"not-a-uuid", u"{00000000-0000-0000-0000-000000000000}",
                                u"0000000000000000000000000000000000000", u"G0000000-0000-0000-0000-000000000000"})
        EXPECT_FALSE(uuidFromText(bad).has_value()) << QString::fromUtf16(bad).toStdString();

    // This fixes the instant that reference seconds count from, read in UTC.
    EXPECT_EQ(dateFromReferenceSeconds(0).toUTC(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    const QDateTime t(QDate(2026, 9, 1), QTime(12, 30, 15, 250), Qt::UTC);
    // The 250 ms part of t appears as the .25 fraction of the seconds value.
    EXPECT_DOUBLE_EQ(referenceSeconds(t), 809958615.25);
    EXPECT_EQ(dateFromReferenceSeconds(referenceSeconds(t)), t);
    // Every millisecond reads back as written, including those whose seconds times 1000
    // fall just short of them, up to the edge of the range.
    for (const qint64 ms : {qint64(-1048572), qint64(-1048571), qint64(1048573), qint64(999999999999999),
                            qint64(-999999999999999), qint64(812345678123)}) {
        // Each offset is measured in milliseconds from the reference origin, so the list covers
        // both sides of zero.
        const QDateTime at = dateFromReferenceSeconds(0).addMSecs(ms);
        EXPECT_EQ(dateFromReferenceSeconds(referenceSeconds(at)), at) << ms;
    }
    // The sweep takes every 7th millisecond across ±1.1 million ms. ASSERT stops at the first
    // failing value, so a fault does not flood the output.
    for (qint64 ms = -1100000; ms < 1100000; ms += 7) {
        const QDateTime at = dateFromReferenceSeconds(0).addMSecs(ms);
        ASSERT_EQ(dateFromReferenceSeconds(referenceSeconds(at)), at) << ms;
    }
    // Values that are not finite or lie beyond the range give an invalid QDateTime and not some
    // clamped date.
    for (double nowhere : {1e300, -1e20, 1e12, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(dateFromReferenceSeconds(nowhere).isValid()) << nowhere;
}

TEST(ConnectionRecord, PortOutsideTheRangeReachesTheEngineWholeAndIsRefused)
{
    for (const bool throughSsh : {false, true}) {
        // 65536 + 5432 is 70968. Cut to 16 bits it would wrap to 5432, the default port, and look
        // valid. So the check that the message quotes the original number shows the value reached
        // the engine uncut.
        for (const qint64 port : {qint64(70000), qint64(-1), qint64(65536 + 5432)}) {
            SCOPED_TRACE(std::string(throughSsh ? "SSH port " : "database port ") + std::to_string(port));
            ConnectionConfig c;
            (throughSsh ? c.sshPort : c.port) = port;
            QJsonObject options{{QStringLiteral("kind"), textValue(c.kind)}, {QStringLiteral("host"), c.host}, {QStringLiteral("port"), c.port}, {QStringLiteral("connect_timeout"), 1}};
            if (throughSsh) {
                // In the SSH case the database port keeps its default 5432, so sshPort is the only
                // value out of range.
                options.insert(QStringLiteral("ssh"),
                               QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                           {QStringLiteral("port"), c.sshPort},
                                           {QStringLiteral("user"), QStringLiteral("u")}});
            }
            char* error = nullptr;
            // The options go to the engine as compact JSON in a C string, and any error comes back
            // through the out-parameter.
            OvrinConn* conn = engine_connect(QJsonDocument(options).toJson(QJsonDocument::Compact).constData(), &error);
            EXPECT_EQ(conn, nullptr);
            engine_close(conn);
            ASSERT_NE(error, nullptr);
            // The error text is copied into a QByteArray and parsed before engine_string_free
            // releases it.
            const EngineError refused = EngineError::parse(QByteArray(error));
            engine_string_free(error);
            // The engine must refuse the request with code REQUEST and name the port in its
            // message.
            EXPECT_EQ(refused.code, "REQUEST");
            EXPECT_TRUE(refused.message.contains(QString::number(port))) << refused.message.toStdString();
        }
    }
}
