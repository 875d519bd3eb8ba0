// A workspace model connected the way the application connects, for the front-end
// benchmarks; its store, settings and data folder live in a temporary folder of its own.
#pragma once

#include "bench_engine.h"
#include "connections/ConnectionStore.h"
#include "platform/Settings.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace bench {

// The fixture's PostgreSQL as its superuser, without TLS.
inline ConnectionConfig postgresConfig(const char* portVariable, const QString& database)
{
    ConnectionConfig config;
    config.host = QString::fromStdString(env("OVRIN_PG_HOST"));
    config.port = std::stoll(env(portVariable));
    config.user = QString::fromStdString(env("OVRIN_PG_SUPER_USER"));
    config.database = database;
    config.sslMode = SSLMode::disable;
    return config;
}

class BenchWorkspace {
public:
    explicit BenchWorkspace(EngineCalls calls = EngineCalls::real())
        : store_(dir_.path()), settings_(dir_.path() + QStringLiteral("/settings.ini"))
    {
        environment_.store = &store_;
        environment_.settings = &settings_;
        environment_.dataDirectory = dir_.path();
        environment_.engineCalls = calls;
    }

    // Connects and waits for the whole connect sequence; says why on standard error when the
    // workspace did not connect.
    bool connect(const ConnectionConfig& config)
    {
        workspace_ = std::make_unique<Workspace>(config, environment_);
        bool finished = false;
        workspace_->connect([&] { finished = true; });
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (workspace_->state() == ConnectionState::connected())
            return true;
        std::fprintf(stderr, "workspace did not connect: %s\n", qPrintable(workspace_->state().message));
        return false;
    }

    // Connects to a new, empty SQLite file at `path` (an empty file is an empty database).
    bool connectNewSqlite(const QString& path)
    {
        if (QFile file(path); !file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(path));
            return false;
        }
        ConnectionConfig config;
        config.kind = DatabaseKind::sqlite;
        config.sqlitePath = path;
        return connect(config);
    }

    Workspace& workspace() { return *workspace_; }
    Settings& settings() { return settings_; }

private:
    QTemporaryDir dir_;
    ConnectionStore store_;
    Settings settings_;
    WorkspaceEnvironment environment_;
    std::unique_ptr<Workspace> workspace_;
};

}  // namespace bench
