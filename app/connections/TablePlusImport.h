#pragma once

#include "connections/ImportedConnection.h"
#include "engine/EngineError.h"
#include "base/Expected.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The connections another client (TablePlus) keeps in Connections.plist and
// ConnectionGroups.plist, XML or binary. Its files are only read; no secret is taken over.
struct TablePlusImport {
    QList<ImportedConnection> imported;
    // "<name> (<Driver>)" for each entry of a database kind this program does not open.
    QStringList skipped;
    // "<name>: porten “6432x”" (or "SSH-porten …") for each entry not imported because a port
    // it gives is no whole number of 64 bits: such a port is never taken for the default.
    QStringList refused;
};

// `path` is the client's data folder or a Connections.plist file. Fails (code "IMPORT") when
// the file cannot be read, is no property list, or holds no list of connections.
Expected<TablePlusImport, EngineError> importTablePlus(const QString& path);
// The same over the two files' bytes; empty `groups` (or bytes that hold no groups) give
// no group names. `connectionsFile` names the file in messages.
Expected<TablePlusImport, EngineError> importTablePlus(
    const QByteArray& connections, const QByteArray& groups, const QString& connectionsFile);

// Where the client keeps its data under the account's real home folder.
QString tablePlusDataFolder();
