#pragma once

#include "base/JsonFields.h"

#include <QUuid>

// A UUID field of the application's own files (connections.json, history.json, the saved query
// tabs), as JsonFields reads it: the text uuidFromText reads, and nothing else.
bool readJson(const QJsonValue& value, QUuid& out, JsonFields::Failure& failure, const JsonPath& path);
