#include "workspace/ConnectOptions.h"

#include "base/Expected.h"
#include "connections/SQLiteOpenName.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Bookmark.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <unistd.h>

namespace {

using Item = Keychain::Item;

// A private key takes a few kilobytes (a 16384-bit RSA key some 12 KB); more is no key.
constexpr qint64 maxKeyFileSize = 1024 * 1024;

// The key file's text, or why it cannot be had, for the user. Read as every outside file is:
// only a regular file, opened without waiting and within the size a key takes, so a device
// (/dev/zero) cannot fill memory nor a pipe hold the thread.
Expected<QString, QString> keyFileText(const QString& path)
{
    const AtomicFile::ReadResult file = AtomicFile::read(path, maxKeyFileSize);
    QString why = file.reason;
    if (file.status == AtomicFile::ReadStatus::tooLarge)
        why = QCoreApplication::translate("ConnectOptions", "Filen fylder mere end 1 MB, og en SSH-nøgle fylder nogle få KB.");
    if (file.status == AtomicFile::ReadStatus::read) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(file.bytes);
        if (!decoder.hasError())
            return text;
        why = QCoreApplication::translate("ConnectOptions", "Filen er ikke tekst i UTF-8.");
    }
    return Unexpected(QCoreApplication::translate("ConnectOptions", "SSH-nøglen %1 kunne ikke læses: %2").arg(path, why));
}

std::optional<QString> secretOf(const ConnectOptions::Inputs& in, Item item)
{
    const auto it = in.secrets.find(item);
    return it == in.secrets.end() ? std::nullopt : std::optional<QString>(it->second);
}

// The file SQLite opens for a name: a name starting with "file:" is a URI to it (the
// connection editor's test hands one over).
bool isSQLiteUri(const QString& name)
{
    return name.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

QString fileOfSQLiteName(const QString& name)
{
    return isSQLiteUri(name) ? QUrl(name).toLocalFile() : name;
}

// SQLite makes a missing file as a new empty database; a saved connection whose file was
// moved, or whose drive is not mounted, must say so and leave nothing behind instead.
std::optional<QString> missingFileFailure(const QString& name)
{
    const QString file = fileOfSQLiteName(name);
    if (file.isEmpty())
        return QCoreApplication::translate("ConnectOptions", "Der er ikke valgt nogen databasefil.");
    if (QFileInfo::exists(file))
        return std::nullopt;
    return QCoreApplication::translate("ConnectOptions", "Databasefilen %1 findes ikke. Den kan være flyttet eller "
                                                         "slettet, eller drevet, den ligger på, er ikke tilsluttet.")
        .arg(file);
}

void buildSQLite(const ConnectOptions::Inputs& in, ConnectOptions& out)
{
    const ConnectionConfig& c = in.config;
    QString path = c.sqlitePath;
    if (in.sandboxed) {
        const std::optional<QString> file = c.sqliteBookmark ? Bookmark::resolve(*c.sqliteBookmark) : std::nullopt;
        if (!file) {
            out.prompt = ConnectPrompt::of(ConnectPrompt::Kind::chooseSQLiteFile);
            return;
        }
        Bookmark::startAccess(*file);
        out.accessedPaths.append(*file);
        const std::optional<QString> folder =
            c.sqliteFolderBookmark ? Bookmark::resolve(*c.sqliteFolderBookmark) : std::nullopt;
        if (folder) {
            Bookmark::startAccess(*folder);
            out.accessedPaths.append(*folder);
        } else if (!c.readOnly) {
            const QString parent = QFileInfo(*file).absolutePath();
            const bool writable = in.folderWritable ? in.folderWritable(parent) : ::access(QFile::encodeName(parent).constData(), W_OK) == 0;
            if (!writable) {
                out.prompt = ConnectPrompt::of(ConnectPrompt::Kind::grantSQLiteFolder);
                return;
            }
        }
        path = *file;
    }
    if ((out.failure = missingFileFailure(path)))
        return;
    // A name SQLite reads as a URI (typed, or imported from another client) opens its file and
    // nothing else: none of its own parameters (mode=memory would open an empty database).
    if (isSQLiteUri(path))
        path = sqliteOpenName(fileOfSQLiteName(path), c.readOnly);
    out.options = QJsonObject{
        {QStringLiteral("kind"), QStringLiteral("sqlite")},
        {QStringLiteral("path"), path},
        {QStringLiteral("readonly"), c.readOnly},
        {QStringLiteral("startup_sql"), c.startupSQL},
    };
}

// The private key's text, or why its file could not be read: through its bookmark, else
// (outside the sandbox) its path. Absent when there is no key file to read.
std::optional<Expected<QString, QString>> privateKeyText(const ConnectOptions::Inputs& in)
{
    const ConnectionConfig& c = in.config;
    if (const std::optional<QString> file = c.sshKeyBookmark ? Bookmark::resolve(*c.sshKeyBookmark) : std::nullopt) {
        Bookmark::startAccess(*file);
        Expected<QString, QString> text = keyFileText(*file);
        Bookmark::stopAccess(*file);
        return text;
    }
    if (in.sandboxed || c.sshKeyPath.isEmpty())
        return std::nullopt;
    return keyFileText(AppPaths::expandHome(c.sshKeyPath, in.homeDirectory));
}

void buildPostgres(const ConnectOptions::Inputs& in, ConnectOptions& out)
{
    const ConnectionConfig& c = in.config;
    // Told here in words: the engine would refuse it as a value its reader cannot take.
    if (!validPort(c.port)) {
        out.failure = QObject::tr("Porten %1 er uden for området 1–65535.").arg(c.port);
        return;
    }
    if (c.useSSH && !validPort(c.sshPort)) {
        out.failure = QObject::tr("SSH-porten %1 er uden for området 1–65535.").arg(c.sshPort);
        return;
    }
    QJsonObject options{
        {QStringLiteral("kind"), QStringLiteral("postgres")},
        {QStringLiteral("host"), c.host},
        {QStringLiteral("port"), c.port},
        {QStringLiteral("user"), c.user},
        {QStringLiteral("database"), c.database},
        {QStringLiteral("ssl_mode"), textValue(c.sslMode)},
        {QStringLiteral("startup_sql"), c.startupSQL},
    };
    std::set<Item> sent;
    if (const std::optional<QString> password = secretOf(in, Item::database)) {
        options.insert(QStringLiteral("password"), *password);
        sent.insert(Item::database);
    }
    if (c.useSSH) {
        QJsonObject ssh{
            {QStringLiteral("host"), c.sshHost},
            {QStringLiteral("port"), c.sshPort},
            {QStringLiteral("user"), c.sshUser},
        };
        if (c.sshTrustedHostKey)
            ssh.insert(QStringLiteral("trusted_host_key"), *c.sshTrustedHostKey);
        if (c.sshAuth == SSHAuth::password) {
            const std::optional<QString> password = secretOf(in, Item::ssh);
            if (!password) {
                out.prompt = ConnectPrompt::sshPassword();
                return;
            }
            ssh.insert(QStringLiteral("password"), *password);
            sent.insert(Item::ssh);
        } else {
            const std::optional<Expected<QString, QString>> key = privateKeyText(in);
            if (!key || !key->has_value()) {
                out.prompt = ConnectPrompt::of(ConnectPrompt::Kind::chooseSSHKey);
                if (key)
                    out.prompt->message = key->error();
                return;
            }
            ssh.insert(QStringLiteral("private_key"), key->value());
            if (const std::optional<QString> passphrase = secretOf(in, Item::passphrase)) {
                ssh.insert(QStringLiteral("passphrase"), *passphrase);
                sent.insert(Item::passphrase);
            }
        }
        options.insert(QStringLiteral("ssh"), ssh);
    }
    out.options = options;
    out.sentSecrets = sent;
}

}  // namespace

QString ConnectOptions::sqliteFile(const QString& name)
{
    return fileOfSQLiteName(name);
}

ConnectOptions ConnectOptions::build(const Inputs& inputs)
{
    ConnectOptions out;
    if (inputs.config.kind == DatabaseKind::sqlite)
        buildSQLite(inputs, out);
    else
        buildPostgres(inputs, out);
    return out;
}

std::set<Keychain::Item> ConnectOptions::neededSecrets(const ConnectionConfig& config)
{
    if (config.kind == DatabaseKind::sqlite)
        return {};
    std::set<Item> items{Item::database};
    if (config.useSSH)
        items.insert(config.sshAuth == SSHAuth::password ? Item::ssh : Item::passphrase);
    return items;
}
