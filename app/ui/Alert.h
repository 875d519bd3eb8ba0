#pragma once

#include <QMessageBox>
#include <QString>

class QPushButton;

// The program's one alert. It is window-modal over `parent` (application-modal without one)
// and deletes itself when closed. Every text in it is plain text with a name's or a message's
// direction controls shown as codes, so a name or a server text never reads as markup; a
// message of more than about 20 lines shows its beginning and end (messageExcerpt).

// An alert titled `title` that says `message`; the caller adds the buttons and opens it.
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message,
                       QMessageBox::Icon icon = QMessageBox::Warning);
// An alert with `title` as its heading too, and `message` below it.
QMessageBox* makeHeadedAlert(QWidget* parent, const QString& title, const QString& message,
                             QMessageBox::Icon icon = QMessageBox::NoIcon);
// A further line under the alert's text. QMessageBox guesses rich text for it whatever the
// text's format, so it is set here.
void setAlertDetail(QMessageBox* box, const QString& text);

// "OK", which accepts.
QPushButton* addOkButton(QMessageBox* box);
// "Annuller", which Escape presses too.
QPushButton* addCancelButton(QMessageBox* box);
// An opened alert with "OK" only.
QMessageBox* showNotice(QWidget* parent, const QString& title, const QString& message);
