#pragma once

#include "platform/FileNotice.h"

#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

class QInputDialog;
class QPushButton;

// The program's one alert. It is window-modal over `parent` (application-modal without one)
// and deletes itself when closed. Its title is its window's title and its heading too (a
// desktop may draw a modal dialog without a title bar), with the message below it. Every text
// in it is plain text with a name's or a message's direction controls shown as codes, so a
// name or a server text never reads as markup; a message of more than about 20 lines shows its
// beginning and end (messageExcerpt).

// An alert titled `title` that says `message`; the caller adds the buttons and opens it.
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message,
                       QMessageBox::Icon icon = QMessageBox::Warning);
// The message under the alert's heading, in place of the one it had.
void setAlertMessage(QMessageBox* box, const QString& message);
// A further line under the alert's message.
void setAlertDetail(QMessageBox* box, const QString& detail);

// "OK", which accepts.
QPushButton* addOkButton(QMessageBox* box);
// "Annuller", which Escape presses too.
QPushButton* addCancelButton(QMessageBox* box);
// A notice, with "OK" only; `detail` is a further line under the message.
struct Notice {
    QString title;
    QString message;
    std::optional<QString> detail = std::nullopt;
    QMessageBox::Icon icon = QMessageBox::Warning;
};
// Opens the notice.
QMessageBox* showNotice(QWidget* parent, const Notice& notice);
// An opened notice of `message`, titled `title`.
QMessageBox* showNotice(QWidget* parent, const QString& title, const QString& message);
// An opened notice of one of the application's own files: its message, and its detail under it.
QMessageBox* showNotice(QWidget* parent, const QString& title, const FileNotice& notice);

// A question whose one answer changes or loses something (`confirm`, e.g. "Slet"). A further
// answer (`other`, e.g. "Gem" or "Prøv igen") comes first and is the default when given;
// `cancel` ("Annuller" unless named) is pressed by Escape and is the default otherwise: the
// answer that loses something never is.
struct Question {
    QString title;
    QString message;
    QString confirm;
    std::optional<QString> other = std::nullopt;
    std::optional<QString> cancel = std::nullopt;
    // A further line under the message.
    std::optional<QString> detail = std::nullopt;
    QMessageBox::Icon icon = QMessageBox::Warning;
};
enum class Answer { confirm,
                    other,
                    cancel };
// Opens the question; `answered` gets the answer once, when the alert closes (closing it any
// other way is `cancel`).
QMessageBox* ask(QWidget* parent, const Question& question, std::function<void(Answer)> answered);

// A question that asks for a text (a new group's name): `title` as its heading, `label` over a
// field holding `text`, `confirm` and "Annuller". The field keeps the whole text however long. The caller connects
// to the dialog's textValueChanged, accepted and rejected signals.
QInputDialog* askText(QWidget* parent, const QString& title, const QString& label, const QString& confirm,
                      const QString& text);
