/*
 * A value type that a connect sequence ends with: a kind, plus the prompt or the message that kind
 * carries. Each factory leaves the other field empty, so the default equality compares whole
 * states.
 */
#pragma once

#include "workspace/ConnectPrompt.h"

#include <QString>

#include <optional>

// Where a workspace's connect sequence stands.
struct ConnectionState {
    enum class Kind { needs,
                      failed,
                      idle,
                      connecting,
                      connected };

    // A default-constructed state is idle, which is what idle() returns.
    Kind kind = Kind::idle;
    std::optional<ConnectPrompt> prompt;  // needs only
    QString message;                      // failed only

    static ConnectionState needs(ConnectPrompt prompt) { return {Kind::needs, std::move(prompt), {}}; }
    static ConnectionState failed(QString message) { return {Kind::failed, std::nullopt, std::move(message)}; }
    static ConnectionState idle() { return {}; }
    static ConnectionState connecting() { return {Kind::connecting, std::nullopt, {}}; }
    static ConnectionState connected() { return {Kind::connected, std::nullopt, {}}; }

    bool operator==(const ConnectionState&) const = default;
};
