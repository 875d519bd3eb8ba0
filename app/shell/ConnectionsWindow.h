#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ImportedConnection.h"
#include "connections/TablePlusImport.h"
#include "base/Generation.h"
#include "shell/ConnectionSections.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class BrandPanel;
#include "shell/ConnectionEditor.h"
class ConnectionList;
class EmptyConnections;
#include "shell/PasteURLSheet.h"
class QLineEdit;
class QMenu;
#include <QMessageBox>
class QStackedWidget;
class QToolButton;
class WorkspaceWindowGroup;

// The launcher: the side panel with the ways to add or open connections, and the saved
// connections by group with a search. It carries out what the application model asks for
// (the queue of connections to open, the editor and import requests) and opens every
// workspace window through the window group.
class ConnectionsWindow : public QWidget {
    Q_OBJECT
public:
    // Asks the user for a file; absent when cancelled. Tests put their own answer in.
    using FilePicker = std::function<std::optional<QString>(QWidget* parent)>;

    ConnectionsWindow(AppModel& app, WorkspaceWindowGroup& workspaces, QWidget* parent = nullptr);
    ~ConnectionsWindow() override;

    void setSQLiteFilePicker(FilePicker picker) { sqlitePicker_ = std::move(picker); }
    void setImportPicker(FilePicker picker) { importPicker_ = std::move(picker); }
    // The time rows measure "last used" against; the clock unless a test fixes it.
    void setClock(std::function<QDateTime()> clock);

    BrandPanel* brandPanel() const { return panel_; }
    EmptyConnections* emptyState() const { return empty_; }
    // Made when first needed: with no connections the first frame shows no list.
    ConnectionList* list();
    QLineEdit* searchField() const { return search_; }
    QToolButton* addButton() const { return add_; }
    bool showsList() const;
    QList<ConnectionSection> sections() const;
    std::optional<QUuid> selection() const;
    const std::optional<QString>& importResult() const { return importResult_; }
    const std::optional<ConnectionConfig>& deleting() const { return deleting_; }
    PasteURLSheet* pasteSheet() const { return pasteSheet_; }
    ConnectionEditor* editor() const { return editor_; }

    // The row menu for one connection: Forbind, Redigér…, Dupliker, Kopiér som URL, Slet….
    QMenu* rowMenu(const ConnectionConfig& config);

    void openConnection(const QUuid& id);
    void editConnection(const ConnectionConfig& config);
    void duplicateConnection(const ConnectionConfig& config);
    void copyURL(const ConnectionConfig& config);
    void requestDelete(const ConnectionConfig& config);
    void confirmDelete();
    void cancelDelete();
    void addPasted(const ImportedConnection& record);
    // The editor saved `record` (it is stored); with connect ("Gem og forbind") it is opened.
    void formSaved(const ConnectionConfig& record, bool connect);
    // Reads the picked folder or file off the GUI thread; importResult() follows when done.
    void importFromTablePlus(const QString& path);
    // Whether an import is still being read.
    bool importing() const { return importing_; }
    void openPending();
    void dropFiles(const QList<QUrl>& urls);
    void showPasteURL();
    void chooseSQLiteFile();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void rebuild();
    ConnectionList* makeList();
    void finishImport(const Expected<TablePlusImport, EngineError>& read);
    void setImportResult(const QString& message);
    void showFailure(const QString& message);
    void presentNewConnection();
    void presentEditor();
    void presentForm(const ConnectionConfig& config, bool isNew, std::function<void()> closed);
    // One sheet at a time: an editor request waits while a sheet is up, and is presented
    // once it closes.
    bool sheetShown() const;
    void presentWaitingRequests();
    void presentImport();

    AppModel& app_;
    WorkspaceWindowGroup& workspaces_;
    FilePicker sqlitePicker_;
    FilePicker importPicker_;
    std::function<QDateTime()> clock_;

    BrandPanel* panel_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* add_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    EmptyConnections* empty_ = nullptr;
    ConnectionList* list_ = nullptr;

    std::optional<QString> importResult_;
    Generation importGeneration_;
    bool importing_ = false;
    QPointer<QMessageBox> importAlert_;
    std::optional<ConnectionConfig> deleting_;
    QPointer<QMessageBox> deleteAlert_;
    QPointer<ConnectionEditor> editor_;
    QPointer<PasteURLSheet> pasteSheet_;
    // The paste sheet's text, kept from one opening to the next while the window lives.
    QString pasteURL_;
};
