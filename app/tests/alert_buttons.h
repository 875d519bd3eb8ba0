// Finding an alert's button by the text the user reads.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

inline QPushButton* buttonTitled(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}
