#pragma once

#include "engine/DBObject.h"

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QListWidget;
class Workspace;

// The go-to-object panel: a search field over the ranked objects of the current schema.
// Arrow keys move the highlight, Return or a click opens the object in a permanent tab,
// Escape closes. The matches are computed afresh whenever they are needed.
class QuickOpenView : public QDialog {
    Q_OBJECT
public:
    explicit QuickOpenView(Workspace* workspace, QWidget* parent = nullptr);

    // A row's schema, shown at its trailing side.
    static constexpr int schemaRole = Qt::UserRole + 2;

    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    int selected() const { return selected_; }
    QList<DBObject> matches() const;
    void openSelection();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setSelected(int index);
    void redraw();

    QPointer<Workspace> workspace_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    int selected_ = 0;
};
