#include "ui/Alert.h"

#include "base/VisibleName.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "ui/MessageExcerpt.h"

#include <QBoxLayout>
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

// The message and the detail under it, kept on the alert so that either can change alone.
constexpr const char* messageProperty = "alertMessage";
constexpr const char* detailProperty = "alertDetail";

// QMessageBox guesses rich text for its informative text whatever the text's format, so the
// format is set on its label. The message and detail are shortened together: the alert stays
// within the screen.
void showBody(QMessageBox* box)
{
    QString body = box->property(messageProperty).toString();
    const QString detail = box->property(detailProperty).toString();
    if (!detail.isEmpty())
        body += (body.isEmpty() ? QString() : QStringLiteral("\n\n")) + detail;
    box->setInformativeText(shownMessage(body));
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

// A title as the heading of an alert's body.
void setHeading(QLabel* label)
{
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

}  // namespace

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message, QMessageBox::Icon icon)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(icon);
    box->setWindowTitle(windowTitleText(title));
    box->setText(visibleName(title));
    if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        setHeading(heading);
    setAlertMessage(box, message);
    return box;
}

void setAlertMessage(QMessageBox* box, const QString& message)
{
    box->setProperty(messageProperty, message);
    showBody(box);
}

void setAlertDetail(QMessageBox* box, const QString& detail)
{
    box->setProperty(detailProperty, detail);
    showBody(box);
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
    QMessageBox* box = makeAlert(parent, notice.title, notice.message, notice.icon);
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
    QMessageBox* box = makeAlert(parent, question.title, question.message, question.icon);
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
    // The title above the label, as every alert shows it.
    if (auto* column = qobject_cast<QBoxLayout*>(dialog->layout())) {
        QLabel* heading = plainLabel(visibleName(title), dialog);
        setHeading(heading);
        column->insertWidget(0, heading);
    }
    // Its own field would cut a long name without a word.
    LineEdit::keepWholeText(dialog->findChild<QLineEdit*>());
    dialog->setTextValue(text);
    return dialog;
}
