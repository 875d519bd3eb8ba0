#include "shell/Alert.h"

#include "engine/VisibleName.h"

#include <QLabel>

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    // Names and server texts inside: as plain text, their direction controls as codes.
    box->setWindowTitle(visibleName(title));
    box->setText(visibleName(title));
    setPlainInformativeText(box, visibleMessage(message));
    return box;
}

void setPlainInformativeText(QMessageBox* box, const QString& text)
{
    box->setInformativeText(text);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}
