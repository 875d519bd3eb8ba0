#pragma once

#include "browser/BrowserMode.h"
#include "browser/ChangeSaver.h"
#include "browser/ColumnValue.h"
#include "browser/EditSession.h"
#include "browser/FilterItem.h"
#include "browser/FilterSet.h"
#include "browser/SortKey.h"
#include "browser/ShownPage.h"
#include "browser/StoredReading.h"
#include "browser/StructureLoader.h"
#include "browser/TablePager.h"
#include "engine/ColumnInfo.h"
#include "engine/EngineConnection.h"
#include "engine/EngineError.h"
#include "base/Generation.h"
#include "engine/QueryResult.h"
#include "engine/TableRef.h"
#include "engine/TableStructure.h"
#include "grid/GridSource.h"
#include "tab/TabHost.h"

#include <QJsonObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class Settings;

// The model of one table tab: pages through a table's rows (sorted and filtered on the
// server), counts them, loads the structure, and collects the user's edits into one batch
// that is previewed as SQL and saved in one transaction. Lives on the GUI thread; engine work
// runs on the host's connection and only the newest load's answer is applied. What the window
// should know (the tab was touched, the catalog changed) goes out as signals. Its parts: where
// the page stands and the row count, with which load and count are the newest (TablePager);
// the filter bar's state (FilterSet); the structure and its reading (StructureLoader); the
// pending edits, which build their own change batch (EditSession); the table's columns with
// the page shown (ShownPage); what the page needs of the values stored behind its texts
// (StoredReading); and the save of the edits (ChangeSaver). Views read the parts directly; the
// browser decides when to load, reads the page and the count, changes the parts and says what
// changed.
//
// Pending edits are never dropped by a page change: paging, sorting, filtering and reloading
// are refused while edits are pending (pendingEditsBlocked() tells the screen, which may ask
// the user and call discardEdits()). Editing is off while a page loads or a save runs.
class TableBrowser : public GridSource {
    Q_OBJECT

public:
    // Reads the page size from `settings` (the application's when none); starts no load.
    TableBrowser(TableRef ref, TabHost* host, const Settings* settings = nullptr);
    ~TableBrowser() override;

    const TableRef& ref() const { return ref_; }
    TabHost* host() const { return host_; }

    // The parts. Where the page stands and the row count; the filter bar; the structure and
    // its reading; the table's columns, key and page as shown; the save.
    const TablePager& pager() const { return pager_; }
    const FilterSet& filterSet() const { return filters_; }
    StructureLoader* structureLoader() { return &structure_; }
    const StructureLoader* structureLoader() const { return &structure_; }
    const ShownPage& shownPage() const { return page_; }
    ChangeSaver* changeSaver() { return &saver_; }
    const ChangeSaver* changeSaver() const { return &saver_; }

    // The table's columns (ShownPage::columns) as the "columns" request gave them; empty until
    // read. Setting an empty list makes the next load read them again.
    void setColumns(const QList<ColumnInfo>& columns);

    const std::shared_ptr<const QueryResult>& result() const override { return page_.result(); }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const EditSession& edits() const { return edits_; }
    // Replaces the pending edits as a whole (a session kept aside and put back); not while
    // a save runs.
    void setEdits(const EditSession& edits);
    bool hasUnsavedEdits() const { return edits_.hasUnsavedEdits(); }
    // The pending edits or an open editor's changed text.
    bool hasUnsavedChanges() const;
    // What the count of changes shows: updated rows, new rows and deleted rows, with the rows
    // that open editors' texts would update.
    qint64 pendingChangeCount() const;
    BrowserMode mode() const { return mode_; }
    void setMode(BrowserMode mode);

    // Loading. reload cancels the previous load (its answer is dropped), clears the error and
    // asks for the page; with resetCount the row count is read again after it. It does
    // nothing without an open engine connection and is refused while edits are pending.
    // Each returns whether a load started.
    bool reload(bool resetCount);
    bool hasNextPage() const;
    bool nextPage();
    bool previousPage();
    // Lets the page and count being read go (their answers are dropped): the tab is closing.
    void stopLoading();
    // The browse object of the page and count requests.
    QJsonObject browseSpec() const;

    // Filters. Editing a row or the free text loads nothing; the next load uses them.
    void setFilter(const FilterItem& item);  // replaces the row with the same id
    void setRawFilter(const QString& text);
    // Appends a new row with the given row's column.
    void addFilterRow(const FilterItem& from);
    // These reload from the first page, and are refused (changing nothing) while edits are pending.
    bool removeFilterRow(const QUuid& id);
    bool applyFilters();
    bool resetFilters();
    // Shows or hides the bar; opening it empty adds a first row on the first column.
    void toggleFilters();

    // Editing (beyond GridSource's setValue, deleteRows, duplicateRows). The edits a save
    // sends are not discarded while it runs.
    void addRow();
    void discardEdits();
    // An open editor's text becomes a pending edit (GridSource::commitOpenEdit), unless a save
    // runs: the edits it sends must not change under it.
    void commitOpenEditUnlessSaving();
    // The answer "Kassér ændringer" to a refused step: drops the edits, then takes that step.
    void discardEditsAndContinue();
    // The SQL that saving would run, or why it cannot be shown (ChangeSaver::preview).
    void previewChanges(std::function<void(Expected<QStringList, EngineError>)> done);
    // Saves every pending edit in one transaction (ChangeSaver::save). On success the edits
    // are gone at once and the page and the count are read again; on failure they stay and
    // the error is handed on.
    void commit(ChangeSaver::SaveDone done);
    // Stops the running save (ChangeSaver::stop).
    void stopSave();

    // GridSource.
    QList<GridColumn> gridColumns() const override;
    qint64 rowCount() const override;
    bool canEdit() const override;
    std::optional<QString> rowFault(qint64 row) const override;
    // Whether rows of this table may be edited at all: a table with a key or a row identity
    // on a writable connection. canEdit() is also off while a page loads or a save runs.
    bool editableTable() const;
    std::optional<QString> displayText(qint64 row, qint64 column) const override;
    std::optional<QString> value(qint64 row, qint64 column) const override;
    CellState cellState(qint64 row, qint64 column) const override;
    void setValue(const std::optional<QString>& value, qint64 row, qint64 column) override;
    std::optional<bool> sortIndicator(qint64 column) const override;
    void toggleSort(qint64 column) override;
    void deleteRows(const GridRows& rows) override;
    void duplicateRows(const GridRows& rows) override;
    QString tableName() const override;
    std::optional<QString> tableSchema() const override;
    bool isPostgres() const override;
    bool isDefaultCell(qint64 row, qint64 column) const override;
    ResultBytes resultBytes(qint64 row, qint64 column) const override;
    std::optional<ResultRows> resultRows(const GridRows& rows) const override;
    bool readsStoredRows() const override;
    // Page rows are read by their keys and checked against the page; pending values and new
    // rows' values are given as the edits hold them now (a new row's unset column as NULL).
    void readStoredRows(const GridRows& rows, const MainThread::Receiver& receiver,
                        std::function<void(StoredRowsOutcome)> done) const override;

signals:
    void columnsChanged();
    void resultChanged();
    void pageChanged();  // offset or sort
    void countChanged();
    void loadingChanged();
    void errorChanged();
    void editsChanged();
    // A save started or ended, began to wait for a lock, or is being stopped.
    void savingChanged();
    void canEditChanged();
    void filtersChanged();
    void modeChanged();
    // An operation was refused because edits are pending.
    void pendingEditsBlocked();
    // Rows were not duplicated, for the reason given: their values could not be copied exactly.
    void duplicateFailed(const QString& reason);
    // The user edited, sorted or deleted: the tab is no preview any more. Only while the host lives.
    void touched();
    // A save wrote to the table: the host's object list may be out of date. Only while the host lives.
    void catalogChanged();

private:
    EngineConnection::Pointer engine() const;
    bool readOnlyConnection() const;
    void noteTouched();
    void noteCatalogChanged();

    // The body of a load; its answers arrive only while `ticket` is the newest load's.
    void load(const EngineConnection::Pointer& engine, bool resetCount, const Generation::Ticket& ticket);
    void loadPage(const EngineConnection::Pointer& engine, bool resetCount, const Generation::Ticket& ticket);
    void applyPage(std::shared_ptr<const QueryResult> page);
    void failLoad(const QString& description);
    static QString pageFailure(const EngineError& error, const QJsonObject& browse);
    void loadCount(const QJsonObject& browse);
    // Refuses a step while edits are pending; the step is kept for discardEditsAndContinue().
    bool refuseWhileEditing(std::function<void()> step);
    void setLoading(bool loading);
    // Every change of the edits raises the grid's version.
    void noteEditsChanged(bool keepTab);
    void clearEdits();

    qint64 pageRowCount() const { return page_.rowCount(); }
    // The page's rows for paging; absent without a page.
    std::optional<qint64> shownRows() const;
    // The values of the rows that are not the stored ones, as stored values.
    QHash<qint64, QHash<qint64, StoredValue>> givenStoredValues(const GridRows& rows) const;
    // Appends the copies once the stored values of their page rows are known.
    void finishDuplicate(QList<StoredReading::RowCopy> copies, const QList<qint64>& columns,
                         const std::shared_ptr<const QueryResult>& page, const StoredRowsOutcome& outcome);

    const TableRef ref_;
    const QPointer<TabHost> host_;
    ShownPage page_;
    StoredReading stored_;
    TablePager pager_;
    FilterSet filters_;
    bool loading_ = false;
    std::optional<QString> error_;
    std::function<void()> blockedStep_;
    EditSession edits_;
    ChangeSaver saver_;
    BrowserMode mode_ = BrowserMode::data;
    StructureLoader structure_;
};
