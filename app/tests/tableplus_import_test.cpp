// The TablePlus import over property-list files that the tests write themselves, in the
// XML and the binary form.
#include "connections/PropertyListGuard.h"
#include "connections/TablePlusImport.h"
#include "hostile_plists.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <plist/plist.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// The new string node is owned by whatever dict or array it is put into.
plist_t str(const char* value)
{
    return plist_new_string(value);
}

// Builds a dictionary that takes each value node in; callers free only the root.
plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> items)
{
    plist_t d = plist_new_dict();
    for (const auto& [key, value] : items)
        plist_dict_set_item(d, key, value);
    return d;
}

// Items are appended in order, and the tests index the imported entries by that order.
plist_t array(std::initializer_list<plist_t> items)
{
    plist_t a = plist_new_array();
    for (plist_t item : items)
        plist_array_append_item(a, item);
    return a;
}

// Writes the property list (and frees it) in the XML or the binary form.
void writePlist(const QString& path, plist_t root, bool binary)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    // The tree is freed once it is serialised, so `root` must not be used after this call.
    plist_free(root);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes, length);
    // The buffer is released with the free function that matches the form it was written in.
    if (binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
}

// Writes bytes as they are, for files that are deliberately not valid property lists.
void writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The parameter picks the form: false writes XML and true writes binary (see the instantiation
// below). Each TEST_P therefore runs once for each form.
class TablePlusImportTest : public ::testing::TestWithParam<bool> {
protected:
    bool binary() const { return GetParam(); }
    // Files go into a fresh temporary folder per test, removed when the fixture ends.
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    void writeConnections(plist_t root) const { writePlist(path("Connections.plist"), root, binary()); }
    void writeGroups(plist_t root) const { writePlist(path("ConnectionGroups.plist"), root, binary()); }

    // Imports by folder path. On an error it records a failure with the message and returns an
    // empty import, so the test goes on without calling value() on an error.
    TablePlusImport importFolder() const
    {
        const Expected<TablePlusImport, EngineError> result = importTablePlus(dir.path());
        EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message.toStdString());
        return result.has_value() ? result.value() : TablePlusImport{};
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_P(TablePlusImportTest, DriversDecideKindOrSkip)
{
    // PostgreSQL, the five related drivers and lowercase "postgres" map to postgres; SQLite and
    // LibSQL map to sqlite; anything else is skipped. The driver is not trimmed, so " PostgreSQL"
    // is skipped. A name or driver that is not a string counts as absent.
    writeConnections(array({
        dict({{"ConnectionName", str("A")}, {"Driver", str("PostgreSQL")}}),
        dict({{"ConnectionName", str("B")}, {"Driver", str("Redshift")}}),
        dict({{"ConnectionName", str("C")}, {"Driver", str("CockroachDB")}}),
        dict({{"ConnectionName", str("D")}, {"Driver", str("Greenplum")}}),
        dict({{"ConnectionName", str("E")}, {"Driver", str("TimescaleDB")}}),
        dict({{"ConnectionName", str("F")}, {"Driver", str("postgres")}}),
        dict({{"ConnectionName", str("G")}, {"Driver", str("SQLite")}, {"DatabasePath", str(" /data/g.db\n")}}),
        dict({{"ConnectionName", str("H")}, {"Driver", str("LibSQL")}}),
        dict({{"ConnectionName", str("Shop")}, {"Driver", str("MySQL")}}),
        dict({{"Driver", str("MySQL")}}),
        dict({}),
        dict({{"ConnectionName", str("Lead")}, {"Driver", str(" PostgreSQL")}}),
        dict({{"ConnectionName", plist_new_uint(7)}, {"Driver", plist_new_bool(1)}}),
    }));
    const TablePlusImport result = importFolder();
    QStringList names;
    for (const ImportedConnection& item : result.imported) {
        names << item.config.name;
        EXPECT_EQ(item.config.importedFrom, "TablePlus");
        // An imported entry carries no passwords and, with no GroupID, no group name.
        EXPECT_FALSE(item.password || item.sshPassword || item.groupName);
    }
    EXPECT_EQ(names.join(','), "A,B,C,D,E,F,G,H");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(result.imported[i].config.kind, DatabaseKind::postgres);
    EXPECT_EQ(result.imported[6].config.kind, DatabaseKind::sqlite);
    // DatabasePath is trimmed of surrounding whitespace, and a sqlite entry still gets the default
    // host.
    EXPECT_EQ(result.imported[6].config.sqlitePath, "/data/g.db");
    EXPECT_EQ(result.imported[6].config.host, "127.0.0.1");
    EXPECT_EQ(result.imported[7].config.kind, DatabaseKind::sqlite);
    // A skipped entry is listed as "name (driver)", as just the driver when it has no name, and as
    // "" when it has neither.
    EXPECT_EQ(result.skipped, (QStringList{"Shop (MySQL)", "MySQL", "", "Lead ( PostgreSQL)", ""}));
}

TEST_P(TablePlusImportTest, ValuesTextsNumbersAndDefaults)
{
    // The first entry shows a trimmed host, an integer port, an integer user turned into text,
    // trimmed startup commands, and a DatabasePath that a postgres entry ignores.
    writeConnections(array({
        dict({{"Driver", str("PostgreSQL")}, {"DatabaseHost", str("  db.example \n")}, {"DatabasePort", plist_new_uint(6543)}, {"DatabaseUser", plist_new_uint(42)}, {"DatabaseName", str("shop")}, {"StartupCommands", str("  SET search_path TO app;  ")}, {"DatabasePath", str("/ignored.db")}}),
        dict({{"Driver", str("PostgreSQL")}, {"DatabasePort", str(" 6543 ")}, {"DatabaseHost", str("")}}),
        dict({{"Driver", str("PostgreSQL")}, {"DatabasePort", str("")}, {"StartupCommands", str("   ")}}),
        dict({{"Driver", str("PostgreSQL")}, {"DatabasePort", str("70000")}, {"DatabaseHost", plist_new_bool(1)}}),
        dict({{"Driver", str("PostgreSQL")}, {"DatabasePort", plist_new_real(6000.0)}}),
        dict({{"Driver", str("PostgreSQL")}, {"DatabaseUser", str("\n")}}),
    }));
    const TablePlusImport result = importFolder();
    ASSERT_EQ(result.imported.size(), 6);
    const ConnectionConfig& first = result.imported[0].config;
    EXPECT_EQ(first.host, "db.example");
    EXPECT_EQ(first.port, 6543);
    EXPECT_EQ(first.user, "42");
    EXPECT_EQ(first.database, "shop");
    EXPECT_EQ(first.startupSQL, "SET search_path TO app;");
    EXPECT_EQ(first.sqlitePath, "");
    // With no keys for them, SSL mode defaults to prefer and SSH stays off.
    EXPECT_EQ(first.sslMode, SSLMode::prefer);
    EXPECT_FALSE(first.useSSH);

    EXPECT_EQ(result.imported[1].config.port, 6543);
    EXPECT_EQ(result.imported[1].config.host, "");    // present but empty is kept
    EXPECT_EQ(result.imported[2].config.port, 5432);  // a blank port is the default, as the client shows it
    EXPECT_EQ(result.imported[2].config.startupSQL, "");
    EXPECT_EQ(result.imported[3].config.port, 70000);  // kept whole for the engine to refuse
    EXPECT_EQ(result.imported[3].config.host, "127.0.0.1");
    // A real number is taken as a port when it is whole, so 6000.0 becomes 6000.
    EXPECT_EQ(result.imported[4].config.port, 6000);
    EXPECT_EQ(result.imported[5].config.port, 5432);
    // A user of only whitespace trims to empty and is not given a default.
    EXPECT_EQ(result.imported[5].config.user, "");
}

// A port that is there but is no whole number of 64 bits is never taken for the default: the
// entry is not imported, and the summary's list names it and the port. A port of the tunnel
// that is not used is not read.
TEST_P(TablePlusImportTest, PortsThatCannotBeReadAreNamedNotDefaulted)
{
    // Adds the case's extra keys to a named PostgreSQL entry.
    const auto postgres = [](const char* name, std::initializer_list<std::pair<const char*, plist_t>> more) {
        plist_t d = dict({{"ConnectionName", str(name)}, {"Driver", str("PostgreSQL")}});
        for (const auto& [key, value] : more)
            plist_dict_set_item(d, key, value);
        return d;
    };
    // Trailing text, letters, a doubled sign, a fraction, a boolean and two numbers are all
    // refused. An empty name drops the "name: " prefix. When both ports are bad, only the database
    // port is named. With isOverSSH false the tunnel port is never read. Blank ports take the
    // defaults. SQLite ignores DatabasePort.
    writeConnections(array({
        postgres("Prod", {{"DatabasePort", str("6432x")}}),
        postgres("Tekst", {{"DatabasePort", str("abc")}}),
        postgres("Fortegn", {{"DatabasePort", str("+-5")}}),
        postgres("Brøk", {{"DatabasePort", plist_new_real(6000.5)}}),
        postgres("Sand", {{"DatabasePort", plist_new_bool(1)}}),
        postgres("", {{"DatabasePort", str("5432 5433")}}),
        postgres("Tunnel", {{"isOverSSH", plist_new_bool(1)}, {"ServerPort", str("22x")}}),
        postgres("Begge", {{"DatabasePort", str("1x")}, {"isOverSSH", plist_new_bool(1)}, {"ServerPort", str("2x")}}),
        postgres("Uden tunnel", {{"isOverSSH", plist_new_bool(0)}, {"ServerPort", str("22x")}}),
        postgres("Blank", {{"DatabasePort", str(" ")}, {"isOverSSH", plist_new_bool(1)}, {"ServerPort", str("")}}),
        dict({{"ConnectionName", str("Fil")}, {"Driver", str("SQLite")}, {"DatabasePort", str("x")}}),
    }));
    const TablePlusImport result = importFolder();
    // The refused list follows the order of the file, one line per refused entry.
    EXPECT_EQ(result.refused, (QStringList{"Prod: porten “6432x”", "Tekst: porten “abc”", "Fortegn: porten “+-5”", "Brøk: porten “6000.5”", "Sand: porten er hverken tekst eller et tal", "porten “5432 5433”", "Tunnel: SSH-porten “22x”", "Begge: porten “1x”"}));
    QStringList names;
    for (const ImportedConnection& item : result.imported)
        names << item.config.name;
    EXPECT_EQ(names, (QStringList{"Uden tunnel", "Blank", "Fil"}));
    ASSERT_EQ(result.imported.size(), 3);
    EXPECT_EQ(result.imported[0].config.sshPort, 22);
    // Blank strings for both ports fall back to 5432 and 22, unlike the malformed strings above,
    // which are refused.
    EXPECT_EQ(result.imported[1].config.port, 5432);
    EXPECT_EQ(result.imported[1].config.sshPort, 22);
}

TEST_P(TablePlusImportTest, SshSettingsAndPrivateKeyNames)
{
    // Every entry shares the same tunnel address, port and user. A null `usePrivateKey` or
    // `keyName` leaves that key out of the dictionary.
    auto ssh = [](const char* name, plist_t usePrivateKey, plist_t keyName) {
        plist_t d = dict({{"ConnectionName", str(name)}, {"Driver", str("PostgreSQL")}, {"isOverSSH", plist_new_bool(1)}, {"ServerAddress", str("bastion")}, {"ServerPort", str("2222")}, {"ServerUser", str("deploy")}});
        if (usePrivateKey)
            plist_dict_set_item(d, "isUsePrivateKey", usePrivateKey);
        if (keyName)
            plist_dict_set_item(d, "ServerPrivateKeyName", keyName);
        return d;
    };
    // Key authentication needs a boolean true; the text "true" leaves password. A bare key name is
    // put under ~/.ssh/, absolute and ~ paths are kept, and a name ending in "..." gives no path.
    // An empty name gives "~/.ssh/" and a missing name gives none. isOverSSH given as text does
    // not turn SSH on, and a SQLite entry never uses SSH.
    writeConnections(array({
        ssh("password", plist_new_bool(0), nullptr),
        ssh("textTrue", str("true"), str("id_rsa")),
        ssh("plain", plist_new_bool(1), str("id_ed25519")),
        ssh("absolute", plist_new_bool(1), str("/keys/a")),
        ssh("home", plist_new_bool(1), str("~/k")),
        ssh("cut", plist_new_bool(1), str("very_long_key_na...")),
        ssh("empty", plist_new_bool(1), str("")),
        ssh("none", plist_new_bool(1), nullptr),
        dict({{"ConnectionName", str("noSsh")}, {"Driver", str("PostgreSQL")}, {"isOverSSH", str("true")}, {"ServerAddress", str("bastion")}}),
        dict({{"ConnectionName", str("lite")}, {"Driver", str("SQLite")}, {"isOverSSH", plist_new_bool(1)}, {"ServerAddress", str("bastion")}, {"isUsePrivateKey", plist_new_bool(0)}}),
    }));
    const TablePlusImport result = importFolder();
    ASSERT_EQ(result.imported.size(), 10);

    const struct {
        bool useSSH;
        SSHAuth auth;
        const char* keyPath;
    } expected[] = {
        {true, SSHAuth::password, ""},
        {true, SSHAuth::password, ""},
        {true, SSHAuth::key, "~/.ssh/id_ed25519"},
        {true, SSHAuth::key, "/keys/a"},
        {true, SSHAuth::key, "~/k"},
        {true, SSHAuth::key, ""},
        {true, SSHAuth::key, "~/.ssh/"},
        {true, SSHAuth::key, ""},
        {false, SSHAuth::key, ""},
        {false, SSHAuth::key, ""},
    };
    for (int i = 0; i < 10; ++i) {
        const ConnectionConfig& c = result.imported[i].config;
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(c.useSSH, expected[i].useSSH);
        EXPECT_EQ(c.sshAuth, expected[i].auth);
        EXPECT_EQ(c.sshKeyPath.toStdString(), expected[i].keyPath);
        EXPECT_EQ(c.sshHost, expected[i].useSSH ? "bastion" : "");
        // With SSH off none of the tunnel fields are read: host and user stay empty, the port
        // stays 22, and auth stays key even for "lite", whose isUsePrivateKey is false.
        EXPECT_EQ(c.sshPort, expected[i].useSSH ? 2222 : 22);
        EXPECT_EQ(c.sshUser, expected[i].useSSH ? "deploy" : "");
    }
}

TEST_P(TablePlusImportTest, EnvironmentColourAndGroups)
{
    auto entry = [](const char* name, plist_t environment, plist_t color, plist_t group) {
        plist_t d = dict({{"ConnectionName", str(name)}, {"Driver", str("PostgreSQL")}});
        if (environment)
            plist_dict_set_item(d, "Enviroment", environment);
        if (color)
            plist_dict_set_item(d, "statusColor", color);
        if (group)
            plist_dict_set_item(d, "GroupID", group);
        return d;
    };
    // Environments match without regard to case, with "prod" counting as production and "qa" as
    // none. A readable statusColor wins over the environment's colour, as orange for "e" shows.
    // "nonsense" falls back to the colour of the environment.
    writeConnections(array({
        entry("a", str("Production"), nullptr, str("G1")),
        entry("b", str("prod"), nullptr, str(" G2 ")),
        entry("c", str("dev"), nullptr, str("G9")),
        entry("d", str("qa"), nullptr, nullptr),
        entry("e", str("production"), str("#FF8800"), nullptr),
        entry("f", nullptr, str("#00FF00"), nullptr),
        entry("g", str("Testing"), str("nonsense"), nullptr),
        entry("h", nullptr, nullptr, plist_new_uint(1)),
    }));
    // GroupID is trimmed before matching an ID, so " G2 " finds G2. When an ID repeats, the later
    // name wins ("Intern"). A group whose ID or Name is not a string gives no name, and an unknown
    // ID such as G9 gives none.
    writeGroups(array({
        dict({{"ID", str("G1")}, {"Name", str("Kunder")}}),
        dict({{"ID", str("G2")}, {"Name", str("Old")}}),
        dict({{"ID", str("G2")}, {"Name", str("Intern")}}),
        dict({{"ID", str("1")}, {"Name", plist_new_uint(5)}}),
        dict({{"ID", plist_new_uint(1)}, {"Name", str("Numbers")}}),
    }));
    const TablePlusImport result = importFolder();
    ASSERT_EQ(result.imported.size(), 8);

    const struct {
        ConnectionEnvironment environment;
        ConnectionColor color;
        const char* group;  // null: none
    } expected[] = {
        {ConnectionEnvironment::production, ConnectionColor::red, "Kunder"},
        {ConnectionEnvironment::production, ConnectionColor::red, "Intern"},
        {ConnectionEnvironment::development, ConnectionColor::green, nullptr},
        {ConnectionEnvironment::none, ConnectionColor::gray, nullptr},
        {ConnectionEnvironment::production, ConnectionColor::orange, nullptr},
        {ConnectionEnvironment::none, ConnectionColor::green, nullptr},
        {ConnectionEnvironment::testing, ConnectionColor::purple, nullptr},
        {ConnectionEnvironment::none, ConnectionColor::gray, nullptr},
    };
    for (int i = 0; i < 8; ++i) {
        const ImportedConnection& item = result.imported[i];
        SCOPED_TRACE(item.config.name.toStdString());
        EXPECT_EQ(item.config.environment, expected[i].environment);
        EXPECT_EQ(item.config.color, expected[i].color);
        EXPECT_EQ(item.groupName.has_value(), expected[i].group != nullptr);
        if (expected[i].group && item.groupName) {
            EXPECT_EQ(item.groupName->toStdString(), expected[i].group);
        }
    }
}

TEST_P(TablePlusImportTest, PickedFileOrFolderAndWhatIsNoConnectionList)
{
    writeConnections(array({dict({{"ConnectionName", str("A")}, {"Driver", str("PostgreSQL")}})}));
    writeGroups(array({dict({{"ID", str("G1")}, {"Name", str("Kunder")}})}));

    // A path naming the connections file itself gives the same import as the folder.
    const auto viaFile = importTablePlus(path("Connections.plist"));
    ASSERT_TRUE(viaFile.has_value());
    EXPECT_EQ(viaFile.value().imported.size(), 1);
    EXPECT_EQ(viaFile.value().imported[0].config.name, importFolder().imported[0].config.name);

    // Picking the groups file reads its dictionaries as connections without a driver.
    const auto groupsFile = importTablePlus(path("ConnectionGroups.plist"));
    ASSERT_TRUE(groupsFile.has_value());
    EXPECT_TRUE(groupsFile.value().imported.isEmpty());
    // Each group dictionary has neither a driver nor a ConnectionName, so it is skipped as "".
    EXPECT_EQ(groupsFile.value().skipped, QStringList{""});

    // A dictionary root is refused outright with IMPORT and no fingerprint, not read as an empty
    // list.
    writeConnections(dict({{"ConnectionName", str("A")}}));
    const auto dictionaryRoot = importTablePlus(dir.path());
    ASSERT_FALSE(dictionaryRoot.has_value());
    EXPECT_EQ(dictionaryRoot.error().code, "IMPORT");
    EXPECT_EQ(dictionaryRoot.error().message, "Filen indeholder ikke TablePlus-forbindelser.");
    EXPECT_FALSE(dictionaryRoot.error().fingerprint);

    // One array item that is not a dictionary fails the whole import, not just that item.
    writeConnections(array({dict({}), str("not a dictionary")}));
    EXPECT_FALSE(importTablePlus(dir.path()).has_value());

    // An empty array succeeds and imports and skips nothing.
    writeConnections(array({}));
    const auto empty = importTablePlus(dir.path());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty.value().imported.isEmpty());
    EXPECT_TRUE(empty.value().skipped.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, TablePlusImportTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Xml"; });

TEST(TablePlusImport, UnreadableFilesFailAndBrokenGroupsAreIgnored)
{
    QTemporaryDir dir;
    // With no Connections.plist in the folder the import fails, and the message names the file.
    const auto missing = importTablePlus(dir.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "IMPORT");
    EXPECT_TRUE(missing.error().message.contains("Connections.plist"));

    const QString connections = dir.filePath(QStringLiteral("Connections.plist"));
    for (const QByteArray& garbage :
         {QByteArray("not a property list"), QByteArray(), QByteArray("bplist00\x01")}) {
        writeText(connections, garbage);
        const auto result = importTablePlus(connections);
        ASSERT_FALSE(result.has_value()) << garbage.constData();
        EXPECT_EQ(result.error().code, "IMPORT");
    }

    writePlist(connections,
               array({dict({{"ConnectionName", str("A")}, {"Driver", str("PostgreSQL")}, {"GroupID", str("G1")}})}),
               false);
    // An unreadable groups file costs only the group names; the connection is still imported.
    writeText(dir.filePath(QStringLiteral("ConnectionGroups.plist")), "<plist><array><dict>");
    const auto brokenGroups = importTablePlus(dir.path());
    ASSERT_TRUE(brokenGroups.has_value());
    ASSERT_EQ(brokenGroups.value().imported.size(), 1);
    EXPECT_FALSE(brokenGroups.value().imported[0].groupName);

    EXPECT_TRUE(tablePlusDataFolder().endsWith("/Library/Application Support/com.tinyapp.TablePlus/Data"));
}

TEST(TablePlusImport, TextsHoldingNulEndThere)
{
    // A NUL inside a string made libplist's copying getter assert, which ended the program.
    const QByteArray nul(1, '\0');
    const QByteArray xml = "<plist><array><dict><key>ConnectionName</key><string>a" + nul
        + "b</string><key>Driver</key><string>SQLite</string><key>DatabasePath</key><string>/x" + nul
        + "y</string><key>GroupID</key><string>G1</string></dict><dict><key>ID</key><string>G1</string>"
          "<key>Name</key><string>K"
        + nul + "!</string></dict></array></plist>";

    char* bytes = nullptr;
    uint32_t length = 0;
    // The binary form is built with '#' standing in for NUL and then patched. Each replacement
    // keeps the same length, so the binary list's offsets still point at the right objects.
    plist_t root = array({dict({{"ConnectionName", str("a#b")}, {"Driver", str("SQLite")}, {"DatabasePath", str("/x#y")}, {"GroupID", str("G1")}}),
                          dict({{"ID", str("G1")}, {"Name", str("K#!")}})});
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    QByteArray binary(bytes, length);
    plist_to_bin_free(bytes);
    for (const char* text : {"a#b", "/x#y", "K#!"})
        binary.replace(QByteArray(text), QByteArray(text).replace('#', '\0'));

    for (const QByteArray& file : {xml, binary}) {
        // The same bytes serve as both the connections and the groups. As connections, the second
        // dictionary has no driver and is skipped; as groups, it supplies G1.
        const auto result = importTablePlus(file, file, QStringLiteral("Connections.plist"));
        ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
        ASSERT_EQ(result.value().imported.size(), 1);
        const ImportedConnection& item = result.value().imported[0];
        // Each string is cut at its first NUL, so "a\0b" becomes "a", and so on.
        EXPECT_EQ(item.config.name, "a");
        EXPECT_EQ(item.config.sqlitePath, "/x");
        EXPECT_EQ(item.groupName, "K");
    }
}

TEST(TablePlusImport, IntegersBeyondSixtyFourBitsAreRefusedNotDefaulted)
{
    // One PostgreSQL entry over SSH whose two ports are `port` (XML text, or a binary integer).
    const auto xml = [](const QByteArray& port) {
        return "<plist><array><dict><key>Driver</key><string>PostgreSQL</string><key>DatabasePort</key><integer>" + port
            + "</integer><key>isOverSSH</key><true/><key>ServerPort</key><integer>" + port
            + "</integer></dict></array></plist>";
    };
    const auto binary = [](const QByteArray& port) {
        using namespace hostile_plists;
        return hostile_plists::binary({array({1}), dictionary({2, 4, 6, 7}, {3, 5, 8, 5}), ascii("Driver"),
                                       ascii("PostgreSQL"), ascii("DatabasePort"), port, ascii("isOverSSH"),
                                       ascii("ServerPort"), QByteArray(1, char(0x09))});
    };
    const struct {
        const char* what;
        QByteArray file;
        qint64 port;  // 0: the entry is refused for its port
        qint64 sshPort;
    } cases[] = {
        // libplist keeps 2^70 as 0 from a binary list and as 2^64 - 1 from XML; beyond the
        // format's signed 64 bits, neither is the number written, nor is the default.
        {"binary 2^70", binary(hostile_plists::wideInteger(quint64(1) << 6, 0)), 0, 0},
        {"binary 2^63", binary(hostile_plists::wideInteger(0, quint64(1) << 63)), 0, 0},
        {"XML 2^70", xml("1180591620717411303424"), 0, 0},
        {"XML 2^63", xml("9223372036854775808"), 0, 0},
        // A number the format holds is kept whole, for the engine to refuse when it is no port.
        {"binary 6543", binary(QByteArray(1, char(0x11)) + hostile_plists::bigEndian(6543, 2)), 6543, 6543},
        {"XML -1", xml("-1"), -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty groups argument means group names are not looked up.
        const auto result = importTablePlus(c.file, {}, QStringLiteral("Connections.plist"));
        ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
        // A port of 0 marks the cases whose entry must be refused.
        if (!c.port) {
            EXPECT_TRUE(result.value().imported.isEmpty());
            // The entry has no ConnectionName, so the refused line carries no name prefix.
            EXPECT_EQ(result.value().refused, QStringList{"porten er et tal på mere end 64 bit"});
            continue;
        }
        ASSERT_EQ(result.value().imported.size(), 1);
        const ConnectionConfig& config = result.value().imported[0].config;
        EXPECT_EQ(config.port, c.port);
        EXPECT_TRUE(config.useSSH);
        EXPECT_EQ(config.sshPort, c.sshPort);
    }
}

TEST(TablePlusImport, ContentsAlreadyRead)
{
    plist_t root = array({dict({{"ConnectionName", str("A")}, {"Driver", str("PostgreSQL")}, {"GroupID", str("G1")}})});
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &bytes, &length);
    plist_free(root);
    const QByteArray connections(bytes, length);
    plist_to_xml_free(bytes);

    // Groups that are missing or no property list cost only the group names.
    for (const QByteArray& groups : {QByteArray(), QByteArray("<plist><array><dict>")}) {
        // The path given is used only for naming; the contents are taken from the arguments.
        const auto result = importTablePlus(connections, groups, QStringLiteral("/data/Connections.plist"));
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result.value().imported.size(), 1);
        EXPECT_FALSE(result.value().imported[0].groupName);
    }

    // A cut binary header fails, and the message quotes the path passed in.
    const auto garbage = importTablePlus(QByteArray("bplist00\x01"), {}, QStringLiteral("/data/Connections.plist"));
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().code, "IMPORT");
    EXPECT_EQ(garbage.error().message, "Filen “/data/Connections.plist” er ikke en gyldig property list.");
}

namespace {

// What libplist built, walked without recursion: how deep, and how many values.
struct Built {
    int depth = 0;
    qint64 values = 0;
};

// Walks depth first with an explicit stack, so a deeply nested tree cannot exhaust the call stack.
// The root counts as depth 1 and each child adds one.
Built built(plist_t root)
{
    Built found;
    std::vector<std::pair<plist_t, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        ++found.values;
        found.depth = std::max(found.depth, depth);
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                pending.emplace_back(plist_array_get_item(node, i), depth + 1);
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                // Without the key: libplist's copy of a key holding a NUL asserts.
                plist_t value = nullptr;
                // A null value marks the end of the dictionary.
                plist_dict_next_item(node, it, nullptr, &value);
                if (!value)
                    break;
                // Each dictionary entry counts twice: once here, standing for its key, and once
                // when its value is popped.
                ++found.values;
                pending.emplace_back(value, depth + 1);
            }
            std::free(it);
        }
    }
    return found;
}

// Serialises and frees `root`, returning a copy that outlives libplist's buffer.
QByteArray written(plist_t root, bool binary)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    plist_free(root);
    const QByteArray result(bytes, qsizetype(length));
    if (binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    return result;
}

}  // namespace

// The three lists that ended the application are refused with the import's own message before
// libplist sees them. As ConnectionGroups.plist beside a good list (read without asking) they
// cost only the group names.
TEST(TablePlusImport, ListsThatEndedTheProgramAreRefusedUnparsed)
{
    for (const hostile_plists::Case& c : hostile_plists::crashingLists()) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // As the connections file, each crashing list must fail with the import's own message.
        writeText(dir.filePath(QStringLiteral("Connections.plist")), c.bytes);
        const auto refused = importTablePlus(dir.path());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, "IMPORT");
        EXPECT_EQ(refused.error().message, "Filen indeholder ikke TablePlus-forbindelser.");

        writePlist(dir.filePath(QStringLiteral("Connections.plist")),
                   array({dict({{"ConnectionName", str("A")}, {"Driver", str("PostgreSQL")}, {"GroupID", str("G1")}})}), true);
        writeText(dir.filePath(QStringLiteral("ConnectionGroups.plist")), c.bytes);
        const auto beside = importTablePlus(dir.path());
        ASSERT_TRUE(beside.has_value());
        ASSERT_EQ(beside.value().imported.size(), 1);
        EXPECT_FALSE(beside.value().imported[0].groupName);
    }
}

// The guard reads a list the way libplist does and refuses one that is deeper, or builds more
// values or more text, than any connection list; whatever it lets through, libplist builds
// within those limits. The XML cases hide tags where the two might disagree about what is a
// tag (comments, quotes, DOCTYPE, CDATA, an empty root): each nests 100 deep, too deep to pass
// but not so deep that libplist crashes on it.
TEST(PropertyListGuard, ReadsAsLibplistDoesAndRefusesWhatNoListNeeds)
{
    using Verdict = PropertyListGuard::Verdict;
    namespace hp = hostile_plists;
    // Builds `count` identical PostgreSQL entries; 200 of them must fit, in both forms.
    const auto connectionList = [](int count) {
        plist_t list = plist_new_array();
        for (int i = 0; i < count; ++i)
            plist_array_append_item(list, dict({{"ConnectionName", str("Lager")}, {"Driver", str("PostgreSQL")}, {"DatabaseHost", str("db.example")}, {"GroupID", str("G1")}}));
        return list;
    };
    // Nests `open` 100 times and then closes 100 times, with `before` placed first inside the
    // plist element.
    const auto deepXml = [](const QByteArray& open, const QByteArray& close, const QByteArray& before = {}) {
        return "<plist>" + before + open.repeated(100) + close.repeated(100) + "</plist>";
    };
    const QByteArray megabyte(1024 * 1024, 'x');
    // Root → the middle of a chain first, then its start: the chain's second visit is shallow
    // on the walk's own path, but the values nest 70 deep.
    std::vector<QByteArray> chain{hp::array({35, 1})};
    for (int i = 1; i < 70; ++i)
        chain.push_back(hp::array({quint64(i + 1)}));
    chain.push_back(hp::array({}));
    // An array of 600,000 references to the single text "x".
    std::vector<QByteArray> manyRefs{hp::array(std::vector<quint64>(600000, 1), 1), hp::ascii("x")};

    struct Case {
        const char* what;
        QByteArray bytes;
        Verdict expected;
    };
    // The limits are bracketed by pairs of cases: depth 50 fits and 70 does not; 262,143 values
    // fit and 524,287 do not; a 1 MB text referenced 20 times fits and 40 times does not. Cycles,
    // references past the end, sets, cut trailers and short headers are malformed. Content after
    // the root is not read.
    const std::vector<Case> cases = {
        {"a list of connections, XML", written(connectionList(200), false), Verdict::fits},
        {"a list of connections, binary (keys shared)", written(connectionList(200), true), Verdict::fits},
        {"XML nested 50 deep", hp::nestedXml(50), Verdict::fits},
        {"XML nested 70 deep", hp::nestedXml(70), Verdict::beyondLimits},
        {"binary nested 50 deep", hp::nestedBinary(50), Verdict::fits},
        {"binary nested 70 deep", hp::nestedBinary(70), Verdict::beyondLimits},
        {"shared pairs building 262,143 values", hp::sharedPairs(17), Verdict::fits},
        {"shared pairs building 524,287 values", hp::sharedPairs(18), Verdict::beyondLimits},
        {"a 1 MB text referred to 20 times", hp::binary({hp::array(std::vector<quint64>(20, 1)), hp::ascii(megabyte)}), Verdict::fits},
        {"a 1 MB text referred to 40 times", hp::binary({hp::array(std::vector<quint64>(40, 1)), hp::ascii(megabyte)}), Verdict::beyondLimits},
        {"600,000 references to one text", hp::binary(manyRefs, 1), Verdict::beyondLimits},
        {"a chain reached twice, 70 deep", hp::binary(chain), Verdict::beyondLimits},
        {"an array holding itself", hp::binary({hp::array({0})}), Verdict::malformed},
        {"a cycle of two", hp::binary({hp::array({1}), hp::array({0})}), Verdict::malformed},
        {"a reference past the objects", hp::binary({hp::array({5})}), Verdict::malformed},
        {"a set", hp::binary({QByteArray("\xC1\x00\x00\x00\x01", 5), hp::array({})}), Verdict::malformed},
        {"a cut trailer", hp::sharedPairs(3).chopped(1), Verdict::malformed},
        {"seven bytes", "bplist0", Verdict::malformed},
        {"comments hiding the ends", deepXml("<array><!-- </array> -->", "</array>"), Verdict::beyondLimits},
        {"quoted > in tags", deepXml("<array a=\">\">", "</array>"), Verdict::beyondLimits},
        {"an empty root, then more", deepXml("<array>", "</array>", "<array/>"), Verdict::beyondLimits},
        {"CDATA hiding an end", deepXml("<array><string><![CDATA[</array>]]></string>", "</array>"), Verdict::beyondLimits},
        {"a PI with a quoted end", deepXml("<array>", "</array>", "<?pi \"?>\" ?>"), Verdict::beyondLimits},
        {"a DOCTYPE whose subset quotes its end", "<!DOCTYPE plist [ <!ENTITY a \"]>\"> ]>" + hp::nestedXml(100), Verdict::beyondLimits},
        {"a DOCTYPE ended inside a comment", "<!DOCTYPE plist [ <!-- ]> -->" + hp::nestedXml(100), Verdict::malformed},
        {"a single-quoted > in a tag", deepXml("<array a='>'>", "</array>"), Verdict::malformed},
        {"a root text, then more", deepXml("<array>", "</array>", "<string>x</string>"), Verdict::fits},
        {"a second plist after the root", "<plist><array/></plist>" + hp::nestedXml(100), Verdict::fits},
        {"unknown tags", deepXml("<list>", "</list>"), Verdict::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Verdict verdict = PropertyListGuard::check(c.bytes);
        EXPECT_EQ(int(verdict), int(c.expected));
        // Only lists that fit are handed to libplist, so the crashing ones never reach it.
        if (verdict != Verdict::fits)
            continue;
        plist_t root = nullptr;
        plist_from_memory(c.bytes.constData(), uint32_t(c.bytes.size()), &root);
        ASSERT_TRUE(root);
        const Built tree = built(root);
        // The tree libplist builds must stay within the guard's maxDepth, with one level of
        // allowance, and within maxValues.
        EXPECT_LE(tree.depth, PropertyListGuard::maxDepth + 1);
        EXPECT_LE(tree.values, PropertyListGuard::maxValues);
        plist_free(root);
    }
}
