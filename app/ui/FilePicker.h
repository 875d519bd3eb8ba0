#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// What a connect prompt asks the open panel for.
struct FilePickRequest {
    bool chooseFolders = false;  // a folder instead of a file
    bool showHidden = false;
    QString directory;
    QString acceptLabel;  // empty: the panel's own
    QString message;      // empty: none
};

// The open panel of the connect prompts, behind a seam so tests can answer it. A pick
// that was cancelled gives nothing.
class FilePicker {
public:
    using Pick = std::function<std::optional<QString>(QWidget* parent, const FilePickRequest&)>;

    static std::optional<QString> pick(QWidget* parent, const FilePickRequest& request);
    // Replaces the panel (tests); an empty function restores it.
    static void setPicker(Pick picker);
    // Runs a file dialog made on the heap and deletes it: a parent that goes while the dialog
    // runs takes the dialog with it, and the answer is then nothing.
    static std::optional<QString> chosenFile(QFileDialog* dialog);
};
