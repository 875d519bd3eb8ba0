#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/Keychain.h"
#include "workspace/ConnectPrompt.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>

// The engine's connection options for a saved record, or the question that must be
// answered first. Pure apart from reading the key file and starting access to bookmarked
// files, so it can run away from the GUI thread.
struct ConnectOptions {
    struct Inputs {
        ConnectionConfig config;
        // The secrets known for this attempt: typed in the window, else from the keychain.
        std::map<Keychain::Item, QString> secrets;
        bool sandboxed = false;
        QString homeDirectory;
        std::function<bool(const QString& folder)> folderWritable;
    };

    std::optional<QJsonObject> options;  // absent when a prompt is needed or it failed
    std::optional<ConnectPrompt> prompt;
    // Why the connect cannot start at all (a SQLite file that is not there), for the user.
    std::optional<QString> failure;
    // Files and folders whose access was started, for disconnect to stop.
    QStringList accessedPaths;
    // The secrets the options carry.
    std::set<Keychain::Item> sentSecrets;

    static ConnectOptions build(const Inputs& inputs);
    // The file a saved SQLite connection's name opens (a "file:" URI's file).
    static QString sqliteFile(const QString& name);
    // The keychain items build() may use for this record.
    static std::set<Keychain::Item> neededSecrets(const ConnectionConfig& config);
};
