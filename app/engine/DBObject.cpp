/*
 * Builds a database object's list identity and its hash.
 */
#include "engine/DBObject.h"

QString DBObject::id() const
{
    // For users with no arguments this is the kind text followed by ":users:", with the trailing
    // colon kept.
    return objectKindText(kind) + QLatin1Char(':') + name + QLatin1Char(':') + arguments.value_or(QString());
}

size_t qHash(const DBObject& o, size_t seed)
{
    // Each optional field hashes both its value and whether it is set, matching the defaulted
    // equality.
    return qHashMulti(seed, o.name, objectKindText(o.kind), o.estimatedRows.value_or(-1),
                      o.estimatedRows.has_value(), o.partition.value_or(false), o.partition.has_value(),
                      o.system.value_or(false), o.system.has_value(), o.oid.value_or(QString()),
                      o.oid.has_value(), o.arguments.value_or(QString()), o.arguments.has_value());
}
