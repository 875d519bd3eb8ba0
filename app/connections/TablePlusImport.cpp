#include "connections/TablePlusImport.h"

#include "connections/DerivedColor.h"
#include "connections/DecimalInteger.h"
#include "connections/PropertyListGuard.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/TextContext.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace {

// Connection lists are a few kilobytes, thousands of connections a few megabytes; this keeps
// a wrong pick from being read whole, and the parse of what is read within bounds.
constexpr qint64 maxFileSize = 16 * 1024 * 1024;

constexpr TextContext tr{"TablePlusImport"};

Unexpected<EngineError> importError(const QString& message)
{
    return Unexpected(EngineError{QStringLiteral("IMPORT"), message, std::nullopt});
}

// The file's bytes, or the reason they could not be had. Only a regular file is read: a pipe
// picked by mistake would wait for a writer, a device might never end.
Expected<QByteArray, EngineError> readFile(const QString& path)
{
    AtomicFile::ReadResult file = AtomicFile::read(path, maxFileSize);
    switch (file.status) {
    case AtomicFile::ReadStatus::read:
        return std::move(file.bytes);
    case AtomicFile::ReadStatus::tooLarge:
        return importError(tr("Filen “%1” er for stor til at være en liste over forbindelser.").arg(path));
    case AtomicFile::ReadStatus::missing:
    case AtomicFile::ReadStatus::unreadable:
        break;
    }
    return importError(tr("Filen “%1” kunne ikke læses: %2").arg(path, file.reason));
}

// The parsed property list, or why there is none: bytes that are no property list, or one
// libplist cannot be given (too deep, or too large once its shared values are copied).
struct PropertyList {
    std::shared_ptr<void> root;
    PropertyListGuard::Verdict verdict = PropertyListGuard::Verdict::malformed;
};

PropertyList propertyList(const QByteArray& bytes)
{
    PropertyList list;
    if (bytes.size() > maxFileSize)
        return list;
    list.verdict = PropertyListGuard::check(bytes);
    if (list.verdict != PropertyListGuard::Verdict::fits)
        return list;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (root)
        list.root = std::shared_ptr<void>(root, plist_free);
    else
        list.verdict = PropertyListGuard::Verdict::malformed;
    return list;
}

// The dictionaries of an array root, or absent when the root is anything else.
std::optional<QList<plist_t>> dictionaries(plist_t root)
{
    if (plist_get_node_type(root) != PLIST_ARRAY)
        return std::nullopt;
    QList<plist_t> list;
    list.reserve(plist_array_get_size(root));
    // Walked with the iterator: a parsed list has no index, so fetching item n walks n
    // items, and a list of 80,000 took 20 seconds by index.
    plist_array_iter iter = nullptr;
    plist_array_new_iter(root, &iter);
    const std::unique_ptr<void, decltype(&std::free)> ownedIter(iter, &std::free);
    for (plist_t item = nullptr;;) {
        plist_array_next_item(root, iter, &item);
        if (!item)
            break;
        if (plist_get_node_type(item) != PLIST_DICT)
            return std::nullopt;
        list.append(item);
    }
    return list;
}

std::optional<QString> text(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    // Up to the first NUL: both forms can hold one inside a string, where libplist's copying
    // getter asserts (ending the program) and the recorded length may run past the text.
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    return QString::fromUtf8(value, qsizetype(qstrnlen(value, size_t(length))));
}

// Whether an integer node came from a 16-byte integer, the form for a value beyond the
// format's signed 64 bits: libplist keeps only its low 64 bits (2^70 reads as 0) but
// remembers the width, which a comparison with the same value made afresh tells apart.
bool wideInteger(plist_t node, uint64_t value)
{
    const std::unique_ptr<void, void (*)(plist_t)> ordinary(plist_new_uint(value), plist_free);
    return plist_compare_node_value(node, ordinary.get()) == 0;
}

// A text trimmed at both ends, or a number the format holds as its decimal text; anything
// else is absent.
std::optional<QString> valueText(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        return text(dict, key)->trimmed();
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (wideInteger(node, value))
            return std::nullopt;
        // The format's integers are signed 64-bit values, kept in an unsigned field.
        return QString::number(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

bool boolean(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return false;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

// A port as the entry gives it: the number, absent (missing or blank: the default), or why it
// cannot be read. A port that cannot be read is never taken for the default.
struct Port {
    std::optional<qint64> number;
    std::optional<QString> unreadable;  // "“6432x”", or what the value is instead of a number
};

Port port(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node)
        return {};
    const std::optional<QString> text = valueText(dict, key);
    if (!text) {
        if (plist_get_node_type(node) == PLIST_UINT)
            return {std::nullopt, tr("er et tal på mere end 64 bit")};
        return {std::nullopt, tr("er hverken tekst eller et tal")};
    }
    if (text->isEmpty())
        return {};
    if (const std::optional<qint64> number = parseDecimalInteger(*text))
        return {number, std::nullopt};
    return {std::nullopt, QStringLiteral("“%1”").arg(*text)};
}

std::optional<DatabaseKind> kindOfDriver(const QString& driver)
{
    static const QHash<QString, DatabaseKind> drivers{
        {QStringLiteral("postgresql"), DatabaseKind::postgres},
        {QStringLiteral("postgres"), DatabaseKind::postgres},
        {QStringLiteral("redshift"), DatabaseKind::postgres},
        {QStringLiteral("cockroachdb"), DatabaseKind::postgres},
        {QStringLiteral("greenplum"), DatabaseKind::postgres},
        {QStringLiteral("timescaledb"), DatabaseKind::postgres},
        {QStringLiteral("sqlite"), DatabaseKind::sqlite},
        {QStringLiteral("libsql"), DatabaseKind::sqlite},
    };
    const auto it = drivers.constFind(driver.toLower());
    if (it == drivers.cend())
        return std::nullopt;
    return *it;
}

ConnectionEnvironment environmentOf(const std::optional<QString>& value)
{
    if (!value)
        return ConnectionEnvironment::none;
    const QString lower = value->toLower();
    if (const auto environment = caseFromText<ConnectionEnvironment>(lower))
        return *environment;
    if (lower == QLatin1String("dev"))
        return ConnectionEnvironment::development;
    if (lower == QLatin1String("prod"))
        return ConnectionEnvironment::production;
    return ConnectionEnvironment::none;
}

QString keyPathOf(const QString& keyName)
{
    // The client shortens long names with "..."; such a name no longer names a file.
    if (keyName.endsWith(QLatin1String("...")))
        return {};
    if (keyName.startsWith(QLatin1Char('/')) || keyName.startsWith(QLatin1Char('~')))
        return keyName;
    return QStringLiteral("~/.ssh/") + keyName;
}

QHash<QString, QString> groupNames(const QByteArray& bytes)
{
    QHash<QString, QString> names;
    const std::shared_ptr<void> root = propertyList(bytes).root;
    const std::optional<QList<plist_t>> groups = root ? dictionaries(root.get()) : std::nullopt;
    if (!groups)
        return names;
    for (plist_t group : *groups) {
        const std::optional<QString> id = text(group, "ID");
        const std::optional<QString> name = text(group, "Name");
        if (id && name)
            names.insert(*id, *name);
    }
    return names;
}

void importEntry(plist_t entry, const QHash<QString, QString>& groups, TablePlusImport& result)
{
    const QString name = text(entry, "ConnectionName").value_or(QString());
    const QString driver = text(entry, "Driver").value_or(QString());
    const std::optional<DatabaseKind> kind = kindOfDriver(driver);
    if (!kind) {
        result.skipped.append(
            name.isEmpty() ? driver : name + QStringLiteral(" (") + driver + QLatin1Char(')'));
        return;
    }

    ConnectionConfig c;
    c.importedFrom = QStringLiteral("TablePlus");
    c.name = name;
    c.kind = *kind;
    // An entry whose port cannot be read is not imported, and the summary names the port.
    const auto refuse = [&](const QString& what, const QString& why) {
        const QString port = what + QLatin1Char(' ') + why;
        result.refused.append(name.isEmpty() ? port : name + QStringLiteral(": ") + port);
    };
    if (c.kind == DatabaseKind::postgres) {
        c.host = valueText(entry, "DatabaseHost").value_or(c.host);
        const Port databasePort = port(entry, "DatabasePort");
        if (databasePort.unreadable) {
            refuse(tr("porten"), *databasePort.unreadable);
            return;
        }
        c.port = databasePort.number.value_or(c.port);
        c.user = valueText(entry, "DatabaseUser").value_or(QString());
        c.database = valueText(entry, "DatabaseName").value_or(QString());
        if (boolean(entry, "isOverSSH")) {
            c.useSSH = true;
            c.sshHost = valueText(entry, "ServerAddress").value_or(QString());
            const Port sshPort = port(entry, "ServerPort");
            if (sshPort.unreadable) {
                refuse(tr("SSH-porten"), *sshPort.unreadable);
                return;
            }
            c.sshPort = sshPort.number.value_or(c.sshPort);
            c.sshUser = valueText(entry, "ServerUser").value_or(QString());
            if (boolean(entry, "isUsePrivateKey")) {
                c.sshAuth = SSHAuth::key;
                if (const std::optional<QString> keyName = valueText(entry, "ServerPrivateKeyName"))
                    c.sshKeyPath = keyPathOf(*keyName);
            } else {
                c.sshAuth = SSHAuth::password;
            }
        }
    } else {
        c.sqlitePath = valueText(entry, "DatabasePath").value_or(QString());
    }
    c.environment = environmentOf(valueText(entry, "Enviroment"));
    c.color = colorForHex(valueText(entry, "statusColor")).value_or(environmentColor(c.environment));
    if (const std::optional<QString> startup = valueText(entry, "StartupCommands");
        startup && !startup->isEmpty())
        c.startupSQL = *startup;

    ImportedConnection item{c, std::nullopt, std::nullopt, std::nullopt};
    if (const std::optional<QString> groupID = valueText(entry, "GroupID");
        groupID && groups.contains(*groupID))
        item.groupName = groups.value(*groupID);
    result.imported.append(item);
}

}  // namespace

Expected<TablePlusImport, EngineError> importTablePlus(const QString& path)
{
    const QFileInfo picked(path);
    const bool isFolder = picked.isDir();
    const QString folder = isFolder ? picked.filePath() : picked.path();
    const QString connectionsFile = isFolder ? folder + QStringLiteral("/Connections.plist") : path;

    const Expected<QByteArray, EngineError> connections = readFile(connectionsFile);
    if (!connections.has_value())
        return Unexpected(connections.error());
    // Any trouble with the groups file only costs the group names.
    const QString groupsFile = folder + QStringLiteral("/ConnectionGroups.plist");
    const Expected<QByteArray, EngineError> groups =
        QFileInfo::exists(groupsFile) ? readFile(groupsFile) : Expected<QByteArray, EngineError>(QByteArray());
    return importTablePlus(connections.value(), groups.has_value() ? groups.value() : QByteArray(), connectionsFile);
}

Expected<TablePlusImport, EngineError> importTablePlus(
    const QByteArray& connections, const QByteArray& groups, const QString& connectionsFile)
{
    const PropertyList list = propertyList(connections);
    // Nesting or sharing past any connection list's is no list of connections.
    if (list.verdict == PropertyListGuard::Verdict::beyondLimits)
        return importError(tr("Filen indeholder ikke TablePlus-forbindelser."));
    if (!list.root)
        return importError(tr("Filen “%1” er ikke en gyldig property list.").arg(connectionsFile));
    const std::optional<QList<plist_t>> entries = dictionaries(list.root.get());
    if (!entries)
        return importError(tr("Filen indeholder ikke TablePlus-forbindelser."));

    const QHash<QString, QString> groupTable = groupNames(groups);
    TablePlusImport result;
    for (plist_t entry : *entries)
        importEntry(entry, groupTable, result);
    return result;
}

QString tablePlusDataFolder()
{
    return AppPaths::realHomeDirectory()
        + QStringLiteral("/Library/Application Support/com.tinyapp.TablePlus/Data");
}
