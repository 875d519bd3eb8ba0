#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <optional>

class ColorDot;
class ElidedLabel;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QTreeView;
class SidebarMenu;
class SidebarModel;
class Workspace;

// The left column of a workspace window: the filter, the database and schema pickers, the
// objects of the current schema in sections, and the connection's status at the foot. Its
// only state is the selected row; everything else is the catalog's and the workspace's.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(Workspace* workspace, QWidget* parent = nullptr);

    QLineEdit* filterField() const { return filter_; }
    SidebarMenu* databasePicker() const { return databases_; }
    SidebarMenu* schemaPicker() const { return schemas_; }
    QTreeView* list() const { return list_; }
    SidebarModel* model() const { return model_; }
    QLabel* emptyText() const { return empty_; }
    QProgressBar* spinner() const { return spinner_; }
    QString statusText() const;
    QColor statusColor() const;
    const std::optional<QString>& selection() const { return selection_; }
    // The context menu of an object row (null for other rows); the caller owns it.
    QMenu* menuFor(const QModelIndex& index, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLayout* makeFilter();
    QWidget* makePickers();
    QWidget* makeList();
    QLayout* makeFooter();
    void connectCatalog();
    void connectList();
    void rebuild();
    void updatePickers();
    void updateOverlay();
    void updateFooter();
    void followSelectedTab();
    void selectRow(const std::optional<QString>& id);
    void rowSelected();
    void confirmDatabase(const QString& name);
    void reloadObjects();

    QPointer<Workspace> workspace_;
    QLineEdit* filter_ = nullptr;
    QWidget* pickers_ = nullptr;
    SidebarMenu* databases_ = nullptr;
    SidebarMenu* schemas_ = nullptr;
    QTreeView* list_ = nullptr;
    SidebarModel* model_ = nullptr;
    QLabel* empty_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    ColorDot* dot_ = nullptr;
    ElidedLabel* status_ = nullptr;
    std::optional<QString> selection_;
    // Set while the view moves the selection itself: such a change opens nothing.
    bool selectingByCode_ = false;
    // The function a click just opened: the double click of the same gesture opens no second tab.
    std::optional<QString> clickOpenedFunction_;
    QElapsedTimer clickOpenedAt_;
    // The row a left button went down on while it was already selected: that click changes no
    // selection, yet it brings its table's tab forward.
    std::optional<QString> pressedOnSelection_;
};
