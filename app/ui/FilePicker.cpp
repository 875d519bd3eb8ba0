/*
 * Opens a file or folder dialog for a request, or hands the request to a replacement function when
 * one is set. pick calls the function that setPicker stored, and with none it has dialogPick build
 * a dialog on the heap, which chosenFile then runs modally, reads and deletes.
 */
#include "ui/FilePicker.h"

#include <QFileDialog>
#include <QPointer>

namespace {

std::optional<QString> dialogPick(QWidget* parent, const FilePickRequest& request)
{
    // Not on the stack: a parent that goes while the dialog runs takes the dialog with it.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setFileMode(request.chooseFolders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (request.chooseFolders)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    if (request.showHidden)
        dialog->setFilter(dialog->filter() | QDir::Hidden);
    dialog->setDirectory(request.directory);
    if (!request.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (!request.message.isEmpty())
        dialog->setWindowTitle(request.message);
    dialog->setLabelText(QFileDialog::Reject, QObject::tr("Annuller"));
    return FilePicker::chosenFile(dialog);
}

FilePicker::Pick& picker()
{
    // A function-local static, made on first use and shared by every call to pick and setPicker.
    static FilePicker::Pick current;
    return current;
}

}  // namespace

std::optional<QString> FilePicker::pick(QWidget* parent, const FilePickRequest& request)
{
    // An empty std::function tests false, so after setPicker with an empty function the real
    // dialog is used again.
    return picker() ? picker()(parent, request) : dialogPick(parent, request);
}

void FilePicker::setPicker(Pick p)
{
    picker() = std::move(p);
}

std::optional<QString> FilePicker::chosenFile(QFileDialog* shown)
{
    QPointer<QFileDialog> dialog = shown;
    const int answer = dialog->exec();
    if (!dialog)
        return std::nullopt;
    // The selection is read before the dialog is deleted; a rejected dialog or an empty selection
    // gives nothing, otherwise the first path chosen.
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;
    if (answer != QDialog::Accepted || chosen.isEmpty())
        return std::nullopt;
    return chosen.constFirst();
}
