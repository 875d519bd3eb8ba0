/*
 * A file dialog that accepts either an ordinary file or a folder holding Connections.plist. Each
 * time the shown folder changes, preselectConnectionsFile selects that file when it is there, and
 * queued slots rename the accept button after Qt has relabelled it. accept() checks
 * chosenDataFolder first and closes with that folder as the answer; otherwise it leaves the choice
 * to the normal file-dialog handling. chosen_ is set only when the dialog is accepted.
 */
#include "shell/TablePlusPicker.h"

#include "ui/Labels.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString connectionsFile = QStringLiteral("Connections.plist");

// Only a regular file counts: a folder or a missing entry named Connections.plist does not make
// the folder a data folder.
bool holdsConnections(const QString& folder)
{
    return QFileInfo(QDir(folder).filePath(connectionsFile)).isFile();
}

}  // namespace

TablePlusPicker::TablePlusPicker(QWidget* parent, const QString& startFolder)
    : QFileDialog(parent, tr("Importér fra TablePlus…"), startFolder)
{
    // The grid layout and the "fileNameEdit" line edit looked up below exist only in Qt's own
    // widget-based dialog, not in a native one.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setNameFilters({tr("Egenskabslister (*.plist)"), tr("Alle filer (*)")});
    setLabelText(QFileDialog::Accept, tr("Importér"));
    setLabelText(QFileDialog::Reject, tr("Annuller"));
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        QLabel* message = noteLabel(tr("Vælg TablePlus’ Data-mappe eller filen Connections.plist. Ovrin "
                                       "læser kun forbindelserne – adgangskoder bliver i TablePlus."),
                                    this);
        // Placed in a new row under the dialog's existing rows, spanning every column.
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Opened in the data folder, the connections file is chosen already: Return imports it.
    preselectConnectionsFile();
    connect(this, &QFileDialog::directoryEntered, this, &TablePlusPicker::preselectConnectionsFile);
    // After the dialog's own relabelling, which follows the same changes.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, &TablePlusPicker::labelImportForDataFolder, Qt::QueuedConnection);
    connect(this, &QFileDialog::currentChanged, this, &TablePlusPicker::labelImportForDataFolder, Qt::QueuedConnection);
}

void TablePlusPicker::labelImportForDataFolder()
{
    auto* buttons = findChild<QDialogButtonBox*>();
    // QFileDialog gives its accept button the Open role, whatever its label says.
    QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (accept && !chosenDataFolder().isEmpty())
        accept->setText(tr("Importér"));
}

void TablePlusPicker::preselectConnectionsFile()
{
    if (holdsConnections(directory().absolutePath()))
        selectFile(connectionsFile);
}

QString TablePlusPicker::chosenDataFolder() const
{
    const QStringList selected = selectedFiles();
    // With nothing selected, the folder currently shown stands for the choice, so accepting while
    // inside a data folder imports it.
    const QString named = selected.isEmpty() ? directory().absolutePath() : selected.first();
    const QFileInfo info(named);
    if (info.isDir() && holdsConnections(info.absoluteFilePath()))
        return info.absoluteFilePath();
    return {};
}

void TablePlusPicker::accept()
{
    // A folder with Connections.plist is an answer; any other folder is opened, as usual.
    if (const QString folder = chosenDataFolder(); !folder.isEmpty()) {
        chosen_ = folder;
        // QDialog::accept closes the dialog directly; QFileDialog::accept would instead enter the
        // selected folder and leave the dialog open.
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    // QFileDialog::accept may only move into a folder without closing, so chosen_ is taken only
    // when the dialog was really accepted.
    if (result() == QDialog::Accepted && !selectedFiles().isEmpty())
        chosen_ = selectedFiles().first();
}

#include "moc_TablePlusPicker.cpp"
