// Checks shared by the front end's fuzz targets; each aborts (which the fuzzer reports with
// the input) when an invariant does not hold.
#pragma once

#include "connections/ConnectionsFile.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A reader of one of the app's own files: whatever it accepts, the writer writes back to
// bytes that it accepts again as the same records, and those write back to the same bytes.
// `decode` gives a value with == or why not, `encode` its bytes.
template <class Decode, class Encode> void checkFileRoundTrip(const QByteArray& bytes, Decode decode, Encode encode)
{
    const auto read = decode(bytes);
    if (read.has_value() != decode(bytes).has_value())
        std::abort();
    if (!read)
        return;
    const QByteArray written = encode(*read);
    const auto again = decode(written);
    if (!again || !(*again == *read))
        std::abort();
    if (encode(*again) != written)
        std::abort();
}

// A record that an importer hands to the store: it has an identity and survives being
// written to connections.json and read back whole.
inline void checkStorable(const ConnectionConfig& config)
{
    if (config.id.isNull())
        std::abort();
    const ConnectionsFile::Contents contents{{config}, {}};
    const auto back = ConnectionsFile::decode(ConnectionsFile::encode(contents));
    if (!back || !(*back == contents))
        std::abort();
}
