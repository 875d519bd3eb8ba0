#pragma once

#include <QString>

#include <optional>

// A question the connect sequence needs answered before it can go on.
struct ConnectPrompt {
    enum class Kind {
        databasePassword,
        sshPassword,
        passphrase,
        trustHostKey,
        chooseSQLiteFile,
        grantSQLiteFolder,
        chooseSSHKey,
    };

    Kind kind = Kind::databasePassword;
    // Shown with the entry field of the three secret prompts, and over the key picker: why the
    // key file could not be read.
    std::optional<QString> message;
    // trustHostKey only.
    QString fingerprint;
    bool changed = false;

    static ConnectPrompt databasePassword(std::optional<QString> message = std::nullopt)
    {
        return {Kind::databasePassword, std::move(message), {}, false};
    }
    static ConnectPrompt sshPassword(std::optional<QString> message = std::nullopt)
    {
        return {Kind::sshPassword, std::move(message), {}, false};
    }
    static ConnectPrompt passphrase(std::optional<QString> message = std::nullopt)
    {
        return {Kind::passphrase, std::move(message), {}, false};
    }
    static ConnectPrompt trustHostKey(QString fingerprint, bool changed)
    {
        return {Kind::trustHostKey, std::nullopt, std::move(fingerprint), changed};
    }
    static ConnectPrompt of(Kind kind) { return {kind, std::nullopt, {}, false}; }

    bool operator==(const ConnectPrompt&) const = default;
};
