#include "ui/Alert.h"

#include "engine/VisibleName.h"
#include "ui/Labels.h"

#include <QLabel>
#include <QPushButton>

namespace {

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
    box->setText(visibleMessage(message));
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
    box->setInformativeText(visibleMessage(text));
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
