#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "workspace/Workspace.h"

// The model of one query tab: its text and title, tied to the window's workspace.
class QueryDocument : public QObject {
    Q_OBJECT
public:
    // A new document with a new random id.
    QueryDocument(const QString& title, const QString& text, Workspace* workspace);
    // A restored document keeps the id it was saved with.
    QueryDocument(const QUuid& id, const QString& title, const QString& text, Workspace* workspace);

    QUuid id() const { return id_; }
    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    const QString& text() const { return text_; }
    // Every assignment asks the workspace to save the query tabs.
    void setText(const QString& text);
    Workspace* workspace() const { return workspace_; }

signals:
    void titleChanged();
    void textChanged();

private:
    const QUuid id_;
    QString title_;
    QString text_;
    QPointer<Workspace> workspace_;
};
