/*
 * Asks the user for one existing file or one folder as a FilePickRequest describes, giving its
 * path or nothing. A Pick function set with setPicker, kept in one static slot, answers every
 * later pick in place of the dialog; setting an empty Pick brings the dialog back.
 */
#include "workspace/FilePicker.h"

#include <QFileDialog>

namespace {

std::optional<QString> dialogPick(QWidget* parent, const FilePickRequest& request)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(request.chooseFolders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (request.chooseFolders)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    if (request.showHidden)
        dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setDirectory(request.directory);
    if (!request.acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (!request.message.isEmpty())
        dialog.setWindowTitle(request.message);
    dialog.setLabelText(QFileDialog::Reject, QObject::tr("Annuller"));
    // Cancelling, or accepting with nothing selected, gives no path; otherwise only the first
    // selected path is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

FilePicker::Pick& picker()
{
    static FilePicker::Pick current;
    return current;
}

}  // namespace

std::optional<QString> FilePicker::pick(QWidget* parent, const FilePickRequest& request)
{
    return picker() ? picker()(parent, request) : dialogPick(parent, request);
}

void FilePicker::setPicker(Pick p)
{
    picker() = std::move(p);
}
