/*
 * Offers a save dialog with a format pop-up for exporting a grid source's rows, then writes every
 * row to the chosen file while the caller waits. makePanel builds Qt's non-native file dialog and
 * adds the combo, which keeps the suggested file name's extension in step with the chosen format.
 * chosenFormat finds that combo again by its object name. exportRows opens the panel window-modal
 * when there is a window and application-modal otherwise. Both routes end in finish, which calls
 * writeFile and shows a warning when it fails.
 */
#include "browser/Exporter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSaveFile>

#include <memory>

namespace Exporter {

namespace {

// This object name lets chosenFormat find the combo from the dialog alone, without keeping a
// pointer to it.
constexpr const char* formatComboName = "exportFormat";

QComboBox* formatCombo(const QFileDialog& panel)
{
    return panel.findChild<QComboBox*>(QLatin1String(formatComboName));
}

void showFailure(const QString& path, const QString& reason, QWidget* window)
{
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Eksport"),
                      QStringLiteral("Filen “%1” kunne ikke gemmes.").arg(QFileInfo(path).fileName()),
                      QMessageBox::Ok, window);
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(reason);
    alert.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    alert.setWindowModality(Qt::ApplicationModal);
    alert.exec();
}

// Nothing is written unless the dialog was accepted with a file and the source still exists. The
// wait cursor covers the write, which runs on this thread.
void finish(QFileDialog& panel, GridSource* source, const std::optional<QList<GridColumn>>& columns,
            QWidget* window)
{
    if (panel.result() != QDialog::Accepted || !source || panel.selectedFiles().isEmpty())
        return;
    const QString path = panel.selectedFiles().constFirst();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<QString> failure = writeFile(path, *source, columns, chosenFormat(panel));
    QApplication::restoreOverrideCursor();
    if (failure)
        showFailure(path, *failure, window);
}

} // namespace

QList<GridExport::Format> panelFormats()
{
    using GridExport::Format;
    // This order is the combo's item order, so a combo index maps straight to a format. CSV comes
    // first, matching the ".csv" name the panel suggests at start.
    return {Format::csv, Format::json, Format::sqlInsert, Format::markdown, Format::tsv};
}

QFileDialog* makePanel(const GridSource& source, QWidget* parent)
{
    auto* panel = new QFileDialog(parent);
    // Qt's own dialog, so the format pop-up can sit inside it.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Gem"));
    panel->setLabelText(QFileDialog::Reject, QStringLiteral("Annullér"));

    auto* combo = new QComboBox(panel);
    combo->setObjectName(QLatin1String(formatComboName));
    combo->setAccessibleName(QStringLiteral("Format:"));
    for (GridExport::Format format : panelFormats())
        combo->addItem(GridExport::formatTitle(format));
    auto* label = new QLabel(QStringLiteral("Format:"), panel);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(combo);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 8, 8, 8);
    row->addWidget(label);
    row->addWidget(combo);
    row->addStretch();
    // In a grid layout the format row goes below its last row and spans all its columns; any other
    // layout just gets it appended.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
        grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
    else
        panel->layout()->addItem(row);

    const QString name = source.tableName();
    panel->selectFile(name + QStringLiteral(".csv"));
    // The range check covers the -1 index a combo reports when it has no current item, keeping the
    // list lookup in bounds.
    QObject::connect(combo, &QComboBox::currentIndexChanged, panel, [panel, name](int index) {
        if (index >= 0 && index < panelFormats().size())
            panel->selectFile(name + u'.' + GridExport::formatExtension(panelFormats()[index]));
    });
    return panel;
}

GridExport::Format chosenFormat(const QFileDialog& panel)
{
    const QComboBox* combo = formatCombo(panel);
    const int index = combo ? combo->currentIndex() : 0;
    // A missing combo, or an index outside the list, falls back to CSV through value's default.
    return panelFormats().value(index, GridExport::Format::csv);
}

std::optional<QString> writeFile(const QString& path, const GridSource& source,
                                 const std::optional<QList<GridColumn>>& columns, GridExport::Format format)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    GridRows rows;
    rows.insertRange(0, source.rowCount() - 1);
    if (std::optional<QString> failure = GridExport::write(file, source, rows, columns, format)) {
        // Cancelling drops the temporary file, so a failed write leaves any existing file at the
        // path as it was; only commit replaces it.
        file.cancelWriting();
        return failure;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

void exportRows(GridSource* source, const std::optional<QList<GridColumn>>& columns, QWidget* window)
{
    if (!source)
        return;
    if (window) {
        QFileDialog* panel = makePanel(*source, window);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // The source and the window may be destroyed while the dialog is open; the guarded
        // pointers then read null, so finish skips the write or shows its alert without a parent.
        QPointer<GridSource> guarded(source);
        QPointer<QWidget> owner(window);
        QObject::connect(panel, &QDialog::finished, panel, [panel, guarded, columns, owner](int) {
            finish(*panel, guarded.data(), columns, owner.data());
        });
        panel->setWindowModality(Qt::WindowModal);
        panel->open();
        return;
    }
    // Without a window the panel is owned here and runs its own event loop; finish runs once exec
    // returns.
    std::unique_ptr<QFileDialog> panel(makePanel(*source, nullptr));
    panel->setWindowModality(Qt::ApplicationModal);
    panel->exec();
    finish(*panel, source, columns, nullptr);
}

} // namespace Exporter
