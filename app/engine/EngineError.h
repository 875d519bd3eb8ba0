#pragma once

#include <QString>

#include <optional>

// A failure as the engine reports it (or as the front end raises it with a code of its own).
struct EngineError {
    QString code;
    QString message;
    std::optional<QString> fingerprint;  // only with the host-key codes

    // Reads an engine error text with JsonFields; never fails: what it cannot read (a key twice
    // in one object included) becomes INTERNAL with the whole text as message.
    static EngineError parse(const QByteArray& text);

    // What the user is shown.
    QString errorDescription() const { return message; }

    bool operator==(const EngineError&) const = default;
};
