#pragma once

#include "grid/GridExport.h"

#include <QFileDialog>
#include <QPointer>

// The export panel: a save dialog with a format pop-up that writes every row of a grid source
// to the chosen file. The file is replaced whole or left as it was.
namespace Exporter {

// The pop-up's formats, in its order: CSV, JSON, SQL INSERT, Markdown, tab-separated.
QList<GridExport::Format> panelFormats();

// The save dialog for the source, named "<tableName>.csv" (with "_" for each character a file
// name cannot hold or would not show as written), with the "Format:" pop-up whose choice
// gives the name in the field (typed or not) its extension. The caller owns it.
QFileDialog* makePanel(const GridSource& source, QWidget* parent);
// The format the panel's pop-up shows.
GridExport::Format chosenFormat(const QFileDialog& panel);

// Shows the panel (window-modal on `window`, else application-modal and waiting) and, when
// the user saves, writes the file; a failure is shown in an alert.
void exportRows(GridSource* source, const std::optional<QList<GridColumn>>& columns, QWidget* window);

}  // namespace Exporter
