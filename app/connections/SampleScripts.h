#pragma once

#include <QString>

// The SQL that fills the sample library database: four tables, one index and their rows,
// with Danish names and books or English ones.
QString sampleLibraryScript(bool danish);
