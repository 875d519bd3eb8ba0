// Finding an alert and its buttons by the text the user reads.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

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

// The question a window shows now, or null.
inline QMessageBox* openQuestion(QWidget* window)
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

inline QStringList buttonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts.append(b->text());
    return texts;
}
