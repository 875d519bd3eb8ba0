#pragma once

#include "connections/ImportedConnection.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// A sheet in which the user pastes or types one connection URL; it says what the URL
// describes while it is typed and hands the parsed record on with "Tilføj". It starts with
// the clipboard's text when that is a connection URL, and keeps nothing after it closes, so
// a URL with a password does not wait in it for the next opening.
class PasteURLSheet : public QDialog {
    Q_OBJECT
public:
    using OnImport = std::function<void(const ImportedConnection&)>;

    PasteURLSheet(OnImport onImport, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QLabel* statusText() const { return statusText_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }

    void done(int result) override;

private:
    void updateStatus();
    void add();

    OnImport onImport_;
    QLineEdit* field_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
