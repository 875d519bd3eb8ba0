// A stand-in for the window that holds a tab: a real engine connection to a SQLite file and
// connection facts the test sets. Like the window, it closes its connection when it goes
// (calls already queued still run and answer).
#pragma once

#include "engine_await.h"
#include "tab/TabHost.h"

#include <QJsonObject>

#include <gtest/gtest.h>

class FakeTabHost : public TabHost {
public:
    ~FakeTabHost() override
    {
        if (connection)
            connection->close();
    }

    // Opens the SQLite file (made if missing) through the real engine, or through `calls`.
    bool open(const QString& path, EngineCalls calls = EngineCalls::real())
    {
        auto connected = awaitConnect(
            {{QStringLiteral("kind"), QStringLiteral("sqlite")}, {QStringLiteral("path"), path}}, Dialect::sqlite, calls);
        if (!connected.outcome || !connected.outcome->has_value()) {
            ADD_FAILURE() << "connect: " << (connected.outcome ? connected.outcome->error().message.toStdString() : "");
            return false;
        }
        connection = connected.outcome->value();
        return true;
    }

    // Runs SQL on the host's connection and waits for it.
    bool run(const QString& sql)
    {
        auto done = awaitQuery(*connection, sql);
        if (!done.outcome || !done.outcome->has_value()) {
            ADD_FAILURE() << sql.toStdString() << ": "
                          << (done.outcome ? done.outcome->error().message.toStdString() : "");
            return false;
        }
        return true;
    }

    EngineConnection::Pointer engine() const override { return connection; }
    DatabaseKind databaseKind() const override { return kind; }
    bool readOnly() const override { return readOnlyConnection; }
    bool production() const override { return productionConnection; }
    QString connectionName() const override { return name; }
    QUuid connectionId() const override { return id; }
    const QString& currentSchema() const override { return schema; }
    QStringList objectNames() const override { return names; }
    void closeUnresponsiveConnection() override
    {
        if (connection)
            connection->closeNow();
        connection.reset();
    }

    EngineConnection::Pointer connection;
    DatabaseKind kind = DatabaseKind::sqlite;
    bool readOnlyConnection = false;
    bool productionConnection = false;
    QString name = QStringLiteral("fake");
    QUuid id = QUuid::createUuid();
    QString schema = QStringLiteral("main");
    QStringList names;
};
