#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <optional>

// The one writer of request texts: compact UTF-8 JSON of an object or array. Anything else
// (a scalar, an undefined value) is written as "{}", which the engine refuses as unreadable.
QByteArray jsonText(const QJsonValue& value);

// Reads JSON text as QJsonDocument::fromJson does, except that a string starting with U+FEFF
// keeps it: Qt's reader decodes such a string's UTF-8 as if it were a whole document and drops
// the character as a byte-order mark. Every reader of JSON that may hold user text uses this.
QJsonDocument readJsonText(const QByteArray& json, QJsonParseError* error = nullptr);

// Where one object of the text holds a key a second time ("columns[0].name"), or none. Qt's
// reader keeps the later value silently; a reader of records refuses such a text instead, so
// which of two values counts is never left to chance. Keys are compared as decoded ("a" and
// "\u0061" are one key). Only for a text Qt's reader has accepted: it checks no syntax.
std::optional<QString> repeatedJsonKey(const QByteArray& json);
