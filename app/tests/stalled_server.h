// A workspace connected to the PostgreSQL test server through a proxy that can stop passing on
// what the server sends, and a query that is cut off by it mid-result: a live server that has
// gone silent, while a cancel's own connection still gets through.
#pragma once

#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "platform/Settings.h"
#include "stalling_proxy.h"
#include "test_servers.h"
#include "wait_until.h"
#include "workspace/Workspace.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class StalledServer {
public:
    StalledServer()
        : proxy(qEnvironmentVariable("OVRIN_PG_HOST").toStdString(), quint16(qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt())),
          settings(dir.filePath(QStringLiteral("settings.ini"))),
          store(dir.path())
    {
        ConnectionConfig config;
        config.name = QStringLiteral("stille");
        config.kind = DatabaseKind::postgres;
        config.host = QStringLiteral("127.0.0.1");
        config.port = proxy.port();
        config.user = qEnvironmentVariable("OVRIN_PG_TRUST_USER");
        config.database = qEnvironmentVariable("OVRIN_PG_DATABASE");
        config.sslMode = SSLMode::disable;
        config.savePassword = false;
        WorkspaceEnvironment env;
        env.store = &store;
        env.settings = &settings;
        env.dataDirectory = dir.path();
        workspace = std::make_unique<Workspace>(config, env);
        workspace->history()->setSettings(&settings);
    }

    // Connects (again) through the proxy; true once connected.
    bool connect()
    {
        bool done = false;
        workspace->connect([&] { done = true; });
        return waitUntil([&] { return done; }) && workspace->engine();
    }

    // A query tab of the workspace whose Stop waits `grace` for an answer.
    QueryDocument* newQuery(std::chrono::milliseconds grace)
    {
        QueryDocument* doc = workspace->newQuery();
        doc->setSettings(&settings);
        doc->setStopGrace(grace);
        return doc;
    }

    // Runs a long result in the document and waits until the proxy holds the server's bytes
    // back in the middle of it.
    bool runUntilStalled(QueryDocument* doc)
    {
        proxy.stallServerToClient(256 * 1024);
        doc->run(QStringLiteral("SELECT g, repeat('x', 200) FROM generate_series(1, 5000000) g"));
        return doc->running() && waitUntil([&] { return proxy.stalled(); }, 20000);
    }

    StallingProxy proxy;
    QTemporaryDir dir;
    Settings settings;
    ConnectionStore store;
    std::unique_ptr<Workspace> workspace;
};
