#pragma once

#include <QStringView>

#include <optional>

// An optional "+" or "-" sign, then decimal digits only, within 64 bits; the form in which
// ports arrive from URLs and other clients' files.
std::optional<qint64> parseDecimalInteger(QStringView text);
