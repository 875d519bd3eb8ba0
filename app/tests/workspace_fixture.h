// What a test of the workspace and its window stands on: a fresh folder holding
// connections.json and the settings, secrets in memory, and the scripted engine.
#pragma once

#include "connections/ConnectionStore.h"
#include "platform/MemorySecretStore.h"
#include "platform/Settings.h"
#include "scripted_engine.h"
#include "workspace/Workspace.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class WorkspaceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The last test's connections close on their own threads; one that closed after the
        // reset would count as this test's.
        engine().openGate();
        ASSERT_TRUE(QTest::qWaitFor([] { return engine().liveCount() == 0; }, 10000))
            << "a connection of an earlier test was never closed";
        engine().reset();
        auto secrets = std::make_unique<MemorySecretStore>();
        secretStore = secrets.get();
        SecretStore::setShared(std::move(secrets));
        store = std::make_unique<ConnectionStore>(dir.path());
        settings = std::make_unique<Settings>(dir.path() + QStringLiteral("/settings.ini"));
    }

    static ScriptedEngine& engine() { return ScriptedEngine::instance(); }

    // The workspace's surroundings: this folder, its store and settings, the scripted engine.
    WorkspaceEnvironment environment()
    {
        WorkspaceEnvironment env;
        env.store = store.get();
        env.settings = settings.get();
        env.engineCalls = ScriptedEngine::calls();
        env.dataDirectory = dir.path();
        return env;
    }

    QTemporaryDir dir;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<Settings> settings;
    MemorySecretStore* secretStore = nullptr;
};
