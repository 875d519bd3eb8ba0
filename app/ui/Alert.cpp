#include "ui/Alert.h"

#include "base/VisibleName.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "ui/MessageExcerpt.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// What an alert shows of a message: a server's of megabytes would make it taller than any
// screen and take minutes to lay out, so a long one shows its beginning and end.
QString shownMessage(const QString& message)
{
    return messageExcerpt(message, 1500, 20).text();
}

QMessageBox* newAlert(QWidget* parent, QMessageBox::Icon icon, const QString& title)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(icon);
    box->setWindowTitle(windowTitleText(title));
    return box;
}

}  // namespace

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message, QMessageBox::Icon icon)
{
    QMessageBox* box = newAlert(parent, icon, title);
    box->setText(shownMessage(message));
    return box;
}

QMessageBox* makeHeadedAlert(QWidget* parent, const QString& title, const QString& message, QMessageBox::Icon icon)
{
    QMessageBox* box = newAlert(parent, icon, title);
    box->setText(visibleName(title));
    setAlertDetail(box, message);
    return box;
}

void setAlertDetail(QMessageBox* box, const QString& text)
{
    box->setInformativeText(shownMessage(text));
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

QPushButton* addOkButton(QMessageBox* box)
{
    return box->addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
}

QPushButton* addCancelButton(QMessageBox* box)
{
    QPushButton* cancel = box->addButton(QObject::tr("Annuller"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    return cancel;
}

QMessageBox* showNotice(QWidget* parent, const Notice& notice)
{
    QMessageBox* box = notice.headed ? makeHeadedAlert(parent, notice.title, notice.message, notice.icon)
                                     : makeAlert(parent, notice.title, notice.message, notice.icon);
    if (notice.detail)
        setAlertDetail(box, *notice.detail);
    addOkButton(box);
    box->open();
    return box;
}

QMessageBox* showNotice(QWidget* parent, const QString& title, const QString& message)
{
    return showNotice(parent, Notice{title, message});
}

QMessageBox* showNotice(QWidget* parent, const QString& title, const FileNotice& notice)
{
    Notice shown{title, notice.message};
    if (!notice.detail.isEmpty())
        shown.detail = notice.detail;
    return showNotice(parent, shown);
}

QMessageBox* ask(QWidget* parent, const Question& question, std::function<void(Answer)> answered)
{
    QMessageBox* box = question.headed ? makeHeadedAlert(parent, question.title, question.message, question.icon)
                                       : makeAlert(parent, question.title, question.message, question.icon);
    if (question.detail)
        setAlertDetail(box, *question.detail);
    QPushButton* other = question.other ? box->addButton(*question.other, QMessageBox::AcceptRole) : nullptr;
    QPushButton* confirm = box->addButton(question.confirm, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(question.cancel.value_or(QObject::tr("Annuller")), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(other ? other : cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, other, confirm, answered = std::move(answered)] {
        const QAbstractButton* pressed = box->clickedButton();
        answered(pressed == confirm ? Answer::confirm : pressed && pressed == other ? Answer::other
                                                                                    : Answer::cancel);
    });
    box->open();
    return box;
}

QInputDialog* askText(QWidget* parent, const QString& title, const QString& label, const QString& confirm,
                      const QString& text)
{
    auto* dialog = new QInputDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(windowTitleText(title));
    dialog->setLabelText(label);
    dialog->setOkButtonText(confirm);
    dialog->setCancelButtonText(QObject::tr("Annuller"));
    dialog->setInputMode(QInputDialog::TextInput);
    // Its own field would cut a long name without a word.
    LineEdit::keepWholeText(dialog->findChild<QLineEdit*>());
    dialog->setTextValue(text);
    return dialog;
}
