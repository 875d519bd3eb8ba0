#pragma once

#include "base/Expected.h"
#include "base/JsonPath.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

// The one writer of request texts: compact UTF-8 JSON of an object or array. Anything else
// (a scalar, an undefined value) is written as "{}", which the engine refuses as unreadable.
QByteArray jsonText(const QJsonValue& value);

// Reads JSON text as QJsonDocument::fromJson does, except that a string starting with U+FEFF
// keeps it: Qt's reader decodes such a string's UTF-8 as if it were a whole document and drops
// the character as a byte-order mark. Every reader of JSON that may hold user text uses this.
QJsonDocument readJsonText(const QByteArray& json, QJsonParseError* error = nullptr);

// Reads a JSON array as readJsonText does, a part at a time: `take` is given the items of each
// run of them of about `partBytes` of text, in order, and no more than one part's items are
// held at once, however long the array. Why not, unless the whole text is one that
// readJsonText reads without error as an array and no object in it holds a key twice
// (repeatedJsonKey); every part is read to tell, whatever `take` does with it.
Expected<void, QString> readJsonArrayInParts(const QByteArray& json, qsizetype partBytes,
                                             const std::function<void(const QJsonArray&)>& take);

// Why a reader refuses a text, in the words every reader uses: it is no JSON, an object of it
// holds a key twice (at `path`, as repeatedJsonKey gives it), or the value at `path` is no array.
QString notJsonReason();
QString repeatedKeyReason(const QString& path);
QString notArrayReason(const JsonPath& path);

// Where one object of the text holds a key a second time ("columns[0].name"), or none. Qt's
// reader keeps the later value silently; a reader of records refuses such a text instead, so
// which of two values counts is never left to chance. Keys are compared as decoded ("a" and
// "\u0061" are one key). Only for a text Qt's reader has accepted: it checks no syntax.
std::optional<QString> repeatedJsonKey(const QByteArray& json);
