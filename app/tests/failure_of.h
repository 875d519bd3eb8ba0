// What an outcome failed with, for assertions that name the reason or its absence.
#pragma once

#include "base/Expected.h"

#include <QString>

#include <optional>

// None when it succeeded.
template <class T>
std::optional<QString> failureOf(const Expected<T, QString>& outcome)
{
    return outcome ? std::nullopt : std::optional<QString>(outcome.error());
}
