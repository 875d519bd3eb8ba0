#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// A SQLite value as the database stores it, where the text a grid shows cannot tell: a blob
// reads "0x…" like a text and is cut after 4,096 bytes, and 5 may be an integer or a text.
struct StoredValue {
    enum class Kind { null,
                      integer,
                      real,
                      text,
                      blob };

    Kind kind = Kind::null;
    // An integer or a real: the engine's decimal text, which reads back as the same value
    // ("inf" and "-inf" for the infinities); a text: its bytes; a blob: its bytes as
    // upper-case hexadecimal digits.
    QByteArray bytes;

    bool operator==(const StoredValue&) const = default;

    // The storage class that SQLite's typeof() names.
    static std::optional<Kind> kindNamed(QByteArrayView typeName)
    {
        if (typeName == "null")
            return Kind::null;
        if (typeName == "integer")
            return Kind::integer;
        if (typeName == "real")
            return Kind::real;
        if (typeName == "text")
            return Kind::text;
        if (typeName == "blob")
            return Kind::blob;
        return std::nullopt;
    }

    // Whether a text is the engine's text of an infinity, which no decimal literal reads back as.
    static bool isInfinity(QByteArrayView text) { return text == "inf" || text == "-inf"; }

    // A number as a literal SQLite reads back as the same value: an infinity as 9e999.
    QByteArray numberLiteral() const
    {
        if (isInfinity(bytes))
            return bytes.startsWith('-') ? QByteArrayLiteral("-9e999") : QByteArrayLiteral("9e999");
        return bytes;
    }
};
