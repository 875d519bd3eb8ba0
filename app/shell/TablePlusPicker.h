#pragma once

#include <QFileDialog>

// The import's file dialog: it chooses TablePlus's data folder or one of its files (normally
// Connections.plist). A plain file dialog chooses files only; this one also takes a folder
// that holds Connections.plist, whether it is selected in the list or is the folder shown.
class TablePlusPicker : public QFileDialog {
    Q_OBJECT
public:
    TablePlusPicker(QWidget* parent, const QString& startFolder);

    // The chosen file or folder; empty until the dialog is accepted.
    QString chosenPath() const { return chosen_; }

    void accept() override;

private:
    // The folder the dialog's selection (or, without one, its current folder) names, when it
    // holds Connections.plist.
    QString chosenDataFolder() const;
    void preselectConnectionsFile();
    // Qt labels the button "Open" for any folder; a data folder is imported, not opened.
    void labelImportForDataFolder();

    QString chosen_;
};
