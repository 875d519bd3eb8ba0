// The saved connections the connections-window benchmarks start from.
#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionsFile.h"

#include <QDateTime>
#include <QUuid>

namespace bench {

// A user's list: customers' servers in 20 groups, some with an environment, some used lately.
inline ConnectionsFile::Contents connectionList(int count)
{
    ConnectionsFile::Contents contents;
    for (int g = 0; g < 20; ++g)
        contents.groups.append({QUuid::createUuid(), QStringLiteral("Kunder %1").arg(g)});
    const double now = referenceSeconds(QDateTime::currentDateTime());
    for (int i = 0; i < count; ++i) {
        ConnectionConfig c;
        c.name = QStringLiteral("Kunde %1 %2").arg(QString::number(i), i % 3 ? QStringLiteral("drift") : QStringLiteral("test"));
        c.host = QStringLiteral("db%1.kunde.example").arg(i);
        c.user = QStringLiteral("app");
        c.database = QStringLiteral("salg_%1").arg(i % 97);
        c.environment = i % 4 ? ConnectionEnvironment::production : ConnectionEnvironment::none;
        c.color = ConnectionColor(i % 9);
        if (i % 5 == 0)
            c.lastUsed = now - 3600.0 * i;
        if (i % 7)
            c.groupID = contents.groups[i % 20].id;
        contents.connections.append(c);
    }
    return contents;
}

}  // namespace bench
