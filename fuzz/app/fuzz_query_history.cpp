// The history.json reader on arbitrary bytes: a file it accepts holds entries that the
// writer writes back to a file it accepts again with the same entries. The array it reads a
// part at a time, cut into parts as small as they come, reads as the whole text does, and is
// refused as it is when an object holds a key twice.
#include "editor/QueryHistory.h"
#include "base/JsonText.h"
#include "invariants.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    checkFileRoundTrip(bytes, &QueryHistory::decode, [](const QList<QueryHistory::Entry>& entries) { return QueryHistory::encode(entries); });

    QJsonParseError error;
    const QJsonDocument whole = readJsonText(bytes, &error);
    QJsonArray items;
    const bool read = readJsonArrayInParts(bytes, 0, [&](const QJsonArray& part) {
                          for (const QJsonValue& item : part)
                              items.append(item);
                      }).has_value();
    if (read != (error.error == QJsonParseError::NoError && whole.isArray() && !repeatedJsonKey(bytes))
        || (read && items != whole.array()))
        std::abort();
    return 0;
}
