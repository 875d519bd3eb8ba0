#pragma once

#include "connections/ConnectionStore.h"
#include "base/MainThread.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The built-in library database: a SQLite file under Samples/ in the store's folder, filled
// through the engine the first time it is asked for, and a saved connection to it.
class SampleDatabase {
public:
    using Done = std::function<void(std::optional<QUuid>)>;

    // What one language's sample is made of.
    struct Recipe {
        QString fileName;
        QString connectionName;
        QString script;
    };
    static Recipe recipe(bool danish);

    // Builds the file when it is missing and registers (or finds) its connection; `done`
    // gets the connection's id on the GUI thread, or absent when the file could not be
    // built. A build that fails leaves nothing behind.
    static void create(bool danish, ConnectionStore& store, MainThread::Receiver receiver, Done done);
    static void create(
        const Recipe& recipe, ConnectionStore& store, MainThread::Receiver receiver, Done done);

    // Whether the user's first preferred language is Danish.
    static bool prefersDanish();

    static QString folder(const ConnectionStore& store);
};
