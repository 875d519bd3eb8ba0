#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ImportedConnection.h"
#include "base/Expected.h"

#include <QString>

#include <optional>

// One saved connection as one line of text: sqlite://PATH, postgresql://AUTHORITY/DB?ITEMS
// or postgresql+ssh://SSH-AUTHORITY/AUTHORITY/DB?ITEMS. Secrets are never written; a
// password found in a pasted URL goes into the ImportedConnection, never the record.
QString connectionURL(const ConnectionConfig& config);

// Also reads sqlite3://, file://, postgres:// and postgres+ssh://, and the colour,
// environment and key items other clients put in their URLs. Fails, with the text the user
// is shown, when the text is no connection URL of this format ("Kan ikke læse URL’en"), or
// when a port or the SSH port is there but is no whole number of 64 bits ("6432x",
// " 6432", a number of twenty digits, or anything after an IPv6 address's bracket but a colon
// and the port): such a port is named, never read as the default. A port that is a number
// is kept as written, for the connect to refuse when it is no port.
Expected<ImportedConnection, QString> parseConnectionURL(const QString& text);
