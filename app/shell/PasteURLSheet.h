#pragma once

#include "connections/ImportedConnection.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// A sheet in which the user pastes or types one connection URL; it says what the URL
// describes while it is typed and hands the parsed record on with "Tilføj". It starts with
// the text an earlier "Annuller" left (the window keeps it, in memory only), else with the
// clipboard's text when that is a connection URL. "Tilføj" empties the text.
class PasteURLSheet : public QDialog {
    Q_OBJECT
public:
    using OnImport = std::function<void(const ImportedConnection&)>;

    PasteURLSheet(const QString& text, OnImport onImport, QWidget* parent = nullptr);

    // What the sheet leaves for its next opening: the typed text, empty once added.
    QString text() const;
    QLineEdit* field() const { return field_; }
    QLabel* statusText() const { return statusText_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }

    void done(int result) override;

private:
    void updateStatus();
    // The status line's text, cut to one line.
    void showStatus(const QString& whole);
    void add();

    OnImport onImport_;
    QLineEdit* field_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
