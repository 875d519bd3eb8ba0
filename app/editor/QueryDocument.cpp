#include "editor/QueryDocument.h"

#include "workspace/Workspace.h"

QueryDocument::QueryDocument(const QString& title, const QString& text, Workspace* workspace)
    : QueryDocument(QUuid::createUuid(), title, text, workspace)
{
}

QueryDocument::QueryDocument(const QUuid& id, const QString& title, const QString& text, Workspace* workspace)
    : id_(id), title_(title), text_(text), workspace_(workspace)
{
}

void QueryDocument::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    emit titleChanged();
}

void QueryDocument::setText(const QString& text)
{
    if (text != text_) {
        text_ = text;
        emit textChanged();
    }
    if (workspace_)
        workspace_->scheduleSaveQueries();
}
