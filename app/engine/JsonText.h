#pragma once

#include <QByteArray>
#include <QJsonValue>

// The one writer of request texts: compact UTF-8 JSON of an object or array. Anything else
// (a scalar, an undefined value) is written as "{}", which the engine refuses as unreadable.
QByteArray jsonText(const QJsonValue& value);
