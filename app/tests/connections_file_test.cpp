// connections.json: what the reader makes of every key, what makes a file unreadable,
// and the shape and atomicity of what the writer produces.
#include "connections/ConnectionsFile.h"
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

Expected<ConnectionsFile::Contents, QString> decodeText(const char* json)
{
    // Wraps the literal as a QByteArray, so that tests can hand decode a whole file as text.
    return ConnectionsFile::decode(QByteArray(json));
}

// One connection object holding the given members, in an otherwise valid file.
std::optional<ConnectionConfig> decodeConnection(const char* members)
{
    // The members are spliced between braces, so callers pass bare "key": value pairs separated by
    // commas.
    const QByteArray json = QByteArray(R"({"groups": [], "connections": [{)") + members + "}]}";
    const auto contents = ConnectionsFile::decode(json);
    // Any decode failure becomes nullopt, and its reason is dropped.
    if (!contents)
        return std::nullopt;
    EXPECT_EQ(contents->connections.size(), 1);
    // value(0) gives a default config instead of failing when the list is empty, so only the size
    // check above reports that case.
    return contents->connections.value(0);
}

ConnectionConfig fullRecord()
{
    // Every field differs from its default, so a round trip that dropped or swapped a field would
    // show. The out-of-range ports 70000 and -1 must survive too.
    ConnectionConfig c;
    c.name = QString::fromUtf8("Produktion \"å\"");
    c.kind = DatabaseKind::sqlite;
    c.environment = ConnectionEnvironment::staging;
    c.color = ConnectionColor::teal;
    c.groupID = QUuid::createUuid();
    c.host = QStringLiteral("db.example");
    c.port = 70000;  // out of range for a port, and must survive as written
    c.user = QStringLiteral("reader");
    c.database = QStringLiteral("shop");
    c.sslMode = SSLMode::verifyFull;
    c.savePassword = false;
    c.sqlitePath = QStringLiteral("/data/a b.db");
    // The explicit length 12 keeps the leading NUL byte, which the C-string constructor would stop
    // at. Its base64 form is checked in WriterShapeAndRoundTrip.
    c.sqliteBookmark = QByteArray("\x00\x01\xff bookmark", 12);
    c.sqliteFolderBookmark = QByteArray("folder");
    c.readOnly = true;
    c.useSSH = true;
    c.sshHost = QStringLiteral("bastion");
    c.sshPort = -1;
    c.sshUser = QStringLiteral("deploy");
    c.sshAuth = SSHAuth::password;
    c.sshKeyPath = QStringLiteral("~/.ssh/id_ed25519");
    c.sshKeyBookmark = QByteArray("k");
    c.sshTrustedHostKey = QStringLiteral("SHA256:abc");
    c.startupSQL = QStringLiteral("SET search_path TO app;\n");
    // Seconds from the reference date, which is 2001-01-01 UTC when the value is 0 (checked
    // below). The fraction must survive the round trip.
    c.lastUsed = 812345678.123456;
    c.importedFrom = QStringLiteral("TablePlus");
    return c;
}

}  // namespace

TEST(ConnectionsFile, MissingKeysTakeNewRecordDefaults)
{
    // An empty object must give a record equal to a default-constructed one, apart from the id.
    // The id is copied into expected before the comparison.
    const auto contents = decodeText(R"({"connections": [{}], "groups": []})");
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->connections.size(), 1);
    ConnectionConfig expected;
    expected.id = contents->connections[0].id;
    EXPECT_EQ(contents->connections[0], expected);
    EXPECT_FALSE(expected.id.isNull());

    // A missing id is a fresh one at every reading.
    const auto again = decodeText(R"({"connections": [{}], "groups": []})");
    EXPECT_NE(again->connections[0].id, expected.id);

    // A JSON null counts as a missing key: port falls back to 5432, and the optional fields stay
    // empty.
    const auto nulls = decodeConnection(R"("port": null, "groupID": null, "name": null, "lastUsed": null)");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->port, 5432);
    EXPECT_FALSE(nulls->groupID);
    EXPECT_FALSE(nulls->lastUsed);
}

// A bad enumeration value falls back to its default by itself. It neither fails the file nor
// disturbs other keys, which "name": "kept" checks in each row. Matching is exact, so
// "VERIFY-FULL", a number, an array or a boolean all fall back.
TEST(ConnectionsFile, BadEnumerationValuesFallBackAlone)
{
    const struct {
        const char* members;
        SSLMode sslMode;
        DatabaseKind kind;
        ConnectionColor color;
    } rows[] = {
        {R"("sslMode": "verify-full")", SSLMode::verifyFull, DatabaseKind::postgres, ConnectionColor::gray},
        {R"("sslMode": "VERIFY-FULL")", SSLMode::prefer, DatabaseKind::postgres, ConnectionColor::gray},
        {R"("sslMode": 3)", SSLMode::prefer, DatabaseKind::postgres, ConnectionColor::gray},
        {R"("kind": "mysql", "color": "magenta")", SSLMode::prefer, DatabaseKind::postgres,
         ConnectionColor::gray},
        {R"("kind": "sqlite", "color": "teal")", SSLMode::prefer, DatabaseKind::sqlite,
         ConnectionColor::teal},
        {R"("kind": ["sqlite"], "color": true)", SSLMode::prefer, DatabaseKind::postgres,
         ConnectionColor::gray},
    };
    for (const auto& row : rows) {
        const auto c = decodeConnection((std::string(row.members) + R"(, "name": "kept")").c_str());
        ASSERT_TRUE(c) << row.members;
        EXPECT_EQ(c->sslMode, row.sslMode) << row.members;
        EXPECT_EQ(c->kind, row.kind) << row.members;
        EXPECT_EQ(c->color, row.color) << row.members;
        EXPECT_EQ(c->name, "kept");
    }
    const auto env = decodeConnection(R"("environment": "Production", "sshAuth": "KEY")");
    ASSERT_TRUE(env);
    // Environment names are matched by exact case, the same as sslMode, so "Production" falls back
    // to none.
    EXPECT_EQ(env->environment, ConnectionEnvironment::none);
    EXPECT_EQ(env->sshAuth, SSHAuth::key);
}

// A value of the wrong JSON type rejects the whole file, unlike an enumeration value. So do a
// number that is not a whole 64-bit integer, an id that is not a bare UUID (braces included), and
// base64 that is badly padded or contains stray characters.
TEST(ConnectionsFile, OneValueOfTheWrongFormMakesTheFileUnreadable)
{
    const char* badMembers[] = {
        R"("port": "5432")",
        R"("port": 5432.5)",
        R"("port": 1e20)",
        R"("port": 9223372036854775808)",
        R"("sshPort": true)",
        R"("name": 5)",
        R"("host": false)",
        R"("savePassword": "true")",
        R"("readOnly": 1)",
        R"("id": "not-a-uuid")",
        R"("id": "{6F9619FF-8B86-D011-B42D-00C04FC964FF}")",
        R"("groupID": "not-a-uuid")",
        R"("sqliteBookmark": "not base64!")",
        R"("sqliteBookmark": "YQ")",
        R"("sshKeyBookmark": 12)",
        R"("lastUsed": "yesterday")",
        R"("sshTrustedHostKey": 1)",
        R"("importedFrom": {})",
        R"("id": 5)",
        R"("groupID": 5)",
        R"("user": 1)",
        R"("database": [])",
        R"("sqlitePath": true)",
        R"("sqliteFolderBookmark": "YQ=a")",
        R"("sshKeyBookmark": "Y===")",
        R"("useSSH": "false")",
        R"("sshHost": 2)",
        R"("sshPort": "22")",
        R"("sshUser": {})",
        R"("sshKeyPath": 0)",
        R"("startupSQL": false)",
        R"("lastUsed": true)",
    };
    for (const char* members : badMembers)
        EXPECT_FALSE(decodeConnection(members)) << members;

    const char* badFiles[] = {
        "",
        "not json",
        "[]",
        R"({"connections": []})",
        R"({"groups": []})",
        R"({"connections": {}, "groups": []})",
        R"({"connections": [], "groups": [{"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}]})",
        R"({"connections": [], "groups": [{"id": "x", "name": "G"}]})",
        R"({"connections": [5], "groups": []})",
        // A key twice in one object: which value counts is not guessed.
        R"({"connections": [{"host": "a", "host": "b"}], "groups": []})",
        R"({"connections": [{"port": 1, "p\u006Frt": 2}], "groups": []})",
        R"({"connections": [], "groups": [{"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "G", "name": "H"}]})",
        R"({"connections": [{}], "groups": [], "connections": []})",
    };
    for (const char* file : badFiles)
        EXPECT_FALSE(decodeText(file)) << file;

    // Still readable: whole numbers written as floats, a lower-case id, unknown keys.
    const auto fine = decodeConnection(
        R"("port": 6543.0, "sshPort": -2, "id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "future": [1])");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->port, 6543);
    EXPECT_EQ(fine->sshPort, -2);
    EXPECT_EQ(uuidText(fine->id), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Strings are kept untrimmed, and "YQ==" is the padded base64 for "a".
    const auto untrimmed = decodeConnection(R"("host": " db ", "sqliteBookmark": "YQ==", "groupID": null)");
    ASSERT_TRUE(untrimmed);
    EXPECT_EQ(untrimmed->host, " db ");
    EXPECT_EQ(untrimmed->sqliteBookmark, QByteArray("a"));
    // The largest qint64 reads exactly. The number one above it was refused in badMembers.
    const auto big = decodeConnection(R"("port": 9223372036854775807)");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->port, std::numeric_limits<qint64>::max());
}

TEST(ConnectionsFile, WriterShapeAndRoundTrip)
{
    ConnectionConfig plain;
    // encode takes the connections list and then the groups. The first connection object is read
    // back through Qt's JSON parser.
    const QJsonObject written = QJsonDocument::fromJson(ConnectionsFile::encode({{plain}, {}}))
                                    .object()["connections"][0]
                                    .toObject();
    // A default record writes 20 keys and leaves out the 7 optional ones listed below. A full
    // record writes all 27.
    EXPECT_EQ(written.size(), 20);
    for (const char* optionalKey : {"groupID", "sqliteBookmark", "sqliteFolderBookmark", "sshKeyBookmark",
                                    "sshTrustedHostKey", "lastUsed", "importedFrom"})
        EXPECT_FALSE(written.contains(QLatin1String(optionalKey))) << optionalKey;
    EXPECT_EQ(written["id"].toString(), uuidText(plain.id));
    EXPECT_EQ(written["sslMode"].toString(), "prefer");

    const ConnectionConfig full = fullRecord();
    const ConnectionGroup group{*full.groupID, QStringLiteral("Kunder")};
    // The same record appears twice with a plain one between, to show that records sharing an id
    // are all kept, in order.
    const QByteArray bytes = ConnectionsFile::encode({{full, plain, full}, {group}});
    const QJsonObject fullObject = QJsonDocument::fromJson(bytes).object()["connections"][0].toObject();
    EXPECT_EQ(fullObject.size(), 27);
    EXPECT_EQ(fullObject["sqliteBookmark"].toString(), "AAH/IGJvb2ttYXJr");
    EXPECT_EQ(fullObject["sslMode"].toString(), "verify-full");
    // Port 70000 is written unchanged, with no clamping to the port range.
    EXPECT_EQ(fullObject["port"].toInteger(), 70000);

    const auto back = ConnectionsFile::decode(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->connections.size(), 3);  // records with the same id are all kept
    EXPECT_EQ(back->connections[0], full);
    EXPECT_EQ(back->connections[1], plain);
    EXPECT_EQ(back->groups, QList<ConnectionGroup>{group});

    // Pretty-printed, one key per line, keys of the first record in sorted order.
    QStringList keys;
    // Walks the pretty-printed text up to the end of the first connection object, and takes only
    // keys indented by exactly 12 spaces. Those are members of a connection: 4 spaces for the top
    // object, 8 for the array element, 12 for its keys.
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t == "}" || t == "},")
            break;
        if (t.startsWith('"') && line.startsWith("            \""))
            keys << QString::fromUtf8(t.mid(1, t.indexOf('"', 1) - 1));
    }
    EXPECT_EQ(keys.size(), 27);
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys.join(',').toStdString(), sorted.join(',').toStdString());
    // The top object's first key is "connections", at 4 spaces, which places the key "groups"
    // after it.
    EXPECT_TRUE(bytes.startsWith("{\n    \"connections\": [\n"));

    const auto epoch = decodeConnection(R"("lastUsed": 0)");
    ASSERT_TRUE(epoch && epoch->lastUsed);
    // The reference date is 2001-01-01 UTC, and lastUsed 0 must convert to exactly that moment.
    EXPECT_EQ(dateFromReferenceSeconds(*epoch->lastUsed), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(ConnectionsFile, ReadAndAtomicWrite)
{
    // Works on real files in a temporary folder that is removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("connections.json"));
    // A file that does not exist gets the missing status, which is kept apart from unreadable.
    EXPECT_EQ(ConnectionsFile::read(path).status, ConnectionsFile::Status::missing);

    const ConnectionsFile::Contents first{{fullRecord()}, {}};
    ASSERT_TRUE(ConnectionsFile::write(path, first).has_value());
    auto read = ConnectionsFile::read(path);
    ASSERT_EQ(read.status, ConnectionsFile::Status::loaded);
    EXPECT_EQ(read.contents.connections, first.connections);

    // A rewrite replaces the file whole through a rename and leaves no temporary behind.
    ASSERT_TRUE(ConnectionsFile::write(path, {}).has_value());
    // QDir::Hidden is included, so a temporary file whose name starts with a dot would also be
    // counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"connections.json"});
    read = ConnectionsFile::read(path);
    EXPECT_EQ(read.status, ConnectionsFile::Status::loaded);
    EXPECT_TRUE(read.contents.connections.isEmpty());

    // A write that cannot happen reports it and leaves what was there.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Expected<void, QString> refused = ConnectionsFile::write(dir.filePath(QStringLiteral("not-a-folder/connections.json")), first);
    EXPECT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().contains(QStringLiteral("Not a directory"))) << refused.error().toStdString();

    // Overwrites the file with a port given as a string. The expected reason names the JSON path
    // of that value, connections[0].port.
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(R"({"connections": [{"port": "5432"}], "groups": []})");
    broken.close();
    EXPECT_EQ(ConnectionsFile::read(path).status, ConnectionsFile::Status::unreadable);
    EXPECT_EQ(ConnectionsFile::read(path).reason, QStringLiteral("Forventede et 64-bit heltal ved \"connections[0].port\""));
    // Reading a folder is unreadable, and the reason is expected to equal what AtomicFile::read
    // gives for it under maxFileSize. That reason must not be empty.
    EXPECT_EQ(ConnectionsFile::read(dir.path()).status, ConnectionsFile::Status::unreadable);
    EXPECT_EQ(ConnectionsFile::read(dir.path()).reason, AtomicFile::read(dir.path(), ConnectionsFile::maxFileSize).reason);
    EXPECT_FALSE(ConnectionsFile::read(dir.path()).reason.isEmpty());
}
