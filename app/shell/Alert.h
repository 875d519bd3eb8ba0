#pragma once

#include <QMessageBox>
#include <QString>

// A window-modal alert over `parent` that deletes itself when closed; title and message are
// shown as plain text. The caller adds the buttons.
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message);
// QMessageBox guesses rich text for its informative line whatever the main text's format.
void setPlainInformativeText(QMessageBox* box, const QString& text);
