#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ImportedConnection.h"

#include <QString>

#include <optional>

// One saved connection as one line of text: sqlite://PATH, postgresql://AUTHORITY/DB?ITEMS
// or postgresql+ssh://SSH-AUTHORITY/AUTHORITY/DB?ITEMS. Secrets are never written; a
// password found in a pasted URL goes into the ImportedConnection, never the record.
QString connectionURL(const ConnectionConfig& config);

// Also reads sqlite3://, file://, postgres:// and postgres+ssh://, and the colour,
// environment and key items other clients put in their URLs. Absent when the text is no
// connection URL of this format.
std::optional<ImportedConnection> parseConnectionURL(const QString& text);
