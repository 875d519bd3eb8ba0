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

    // For a call on an open connection: the session is over, so every later call fails the
    // same way. The server closed it (CLOSED), or its SSH tunnel ended because a new key
    // exchange was signed by another host key or its key could not be read (the host-key
    // codes, SSH_CONNECT: on an open connection only an ended tunnel gives them). CONNECT and
    // SSH_CHANNEL are not among them: a refused COPY or a database switch that fails to open
    // its new session leaves the session as it was.
    bool endsSession() const;

    bool operator==(const EngineError&) const = default;
};
