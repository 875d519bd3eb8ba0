// The connection-URL reader on arbitrary text: a URL it accepts gives a record the store can
// keep, with nothing but the passwords outside it, and writes back to a URL that reads as
// the same connection; from there on writing and reading change nothing.
#include "connections/ConnectionUrl.h"
#include "invariants.h"

#include <QString>

namespace {

// What a URL carries of a connection. A SQLite URL carries no name, and one whose path could
// not be decoded keeps it without the leading "/" it reads back with.
bool sameConnection(const ConnectionConfig& a, const ConnectionConfig& b)
{
    if (a.kind != b.kind || a.importedFrom != b.importedFrom)
        return false;
    if (a.kind == DatabaseKind::sqlite) {
        const QString path = a.sqlitePath.startsWith(QLatin1Char('/')) ? a.sqlitePath : QLatin1Char('/') + a.sqlitePath;
        return path == b.sqlitePath;
    }
    if (a.host != b.host || a.port != b.port || a.user != b.user || a.database != b.database
        || a.displayName() != b.displayName() || a.environment != b.environment || a.useSSH != b.useSSH)
        return false;
    return !a.useSSH
        || (a.sshHost == b.sshHost && a.sshPort == b.sshPort && a.sshUser == b.sshUser && a.sshAuth == b.sshAuth);
}

void checkImported(const ImportedConnection& item)
{
    if (item.groupName || item.config.importedFrom != QLatin1String("URL"))
        std::abort();
    if (item.config.kind == DatabaseKind::sqlite && (item.password || item.sshPassword || item.config.useSSH))
        std::abort();
    if (!item.config.useSSH && item.sshPassword)
        std::abort();
    checkStorable(item.config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Expected<ImportedConnection, QString> read = parseConnectionURL(QString::fromUtf8(fuzzBytes(data, size)));
    if (!read) {
        // A refusal always says why.
        if (read.error().isEmpty())
            std::abort();
        return 0;
    }
    checkImported(*read);

    const QString url = connectionURL(read->config);
    const Expected<ImportedConnection, QString> again = parseConnectionURL(url);
    if (!again || !sameConnection(read->config, again->config))
        std::abort();
    checkImported(*again);
    // No secret is ever written (an empty SSH password only marks a password login).
    if (again->password || (again->sshPassword && !again->sshPassword->isEmpty()))
        std::abort();

    const QString settled = connectionURL(again->config);
    const Expected<ImportedConnection, QString> third = parseConnectionURL(settled);
    if (!third || connectionURL(third->config) != settled)
        std::abort();
    return 0;
}
