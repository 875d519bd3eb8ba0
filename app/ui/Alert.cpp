#include "ui/Alert.h"

#include "engine/VisibleName.h"
#include "ui/Labels.h"
#include "ui/MessageExcerpt.h"

#include <QLabel>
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

QMessageBox* showNotice(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox* box = makeAlert(parent, title, message);
    addOkButton(box);
    box->open();
    return box;
}
