#pragma once

#include <QString>
#include <QStringList>

// The message after a TablePlus import: how many connections were added, how many of the
// records read were already saved, which were skipped as unsupported and which were not
// imported because a port cannot be read (the first few by name, then how many more), and
// where the passwords stay.
QString tablePlusImportSummary(int added, int read, const QStringList& skipped, const QStringList& refused);
