#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "browser/SQLPreviewSheet.h"
#include "engine/EngineError.h"
#include "platform/StatusColors.h"

#include <functional>
#include <optional>

class DataGridView;
class ElidedLabel;
class ErrorPanel;
class FilterBar;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class SQLPreviewSheet;
class StructureView;
class TabHost;
class TableBrowser;

// The screen of a table tab: the filter bar, the grid (or the load error, or the structure),
// and the bottom bar with the mode picker, row buttons, pending-change group, status text and
// paging. It keeps only view state (open sheet and alerts); everything else is the browser's.
//
// Saving: save() is the one entry (the "Gem" button, Ctrl+S, and the application's "Gem
// ændringer" command through CommitChangesNotice for this very browser). It does nothing
// without pending edits or while a save runs, asks first on a production connection, and
// shows "Ændringerne blev ikke gemt" with the reason when the save fails, keeping the edits.
// A save that waits for a lock another session holds says so in the bar and offers Stop;
// the bar then tells how it ended (saved, or stopped with nothing saved).
class TableBrowserView : public QWidget {
    Q_OBJECT

public:
    TableBrowserView(TableBrowser* browser, TabHost* host, QWidget* parent = nullptr);
    ~TableBrowserView() override;

    // Saves a browser's pending edits without a screen (the workspace's "save before closing",
    // which reports a failure itself): asks first on a production connection; `done` gets
    // whether the edits were saved (true also when there were none) and, when the database
    // refused them, its reason (empty when the user cancelled).
    static void saveEdits(TableBrowser* browser, QWidget* parent,
                          std::function<void(bool saved, const QString& reason)> done);

    TableBrowser* browser() const;
    void save();
    void showSQLPreview();

    // "1.001–2.000 af ~52.300 · 15 ms", in the current locale's number format.
    QString statusText() const;

    // The parts, for the window that hosts the screen and for tests.
    DataGridView* grid() const { return grid_; }
    FilterBar* filterBar() const { return filterBar_; }
    StructureView* structureView() const { return structure_; }
    ErrorPanel* errorPanel() const { return errorPanel_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* pendingLabel() const { return pendingCount_; }
    QToolButton* dataButton() const { return dataMode_; }
    QToolButton* structureButton() const { return structureMode_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* deleteButton() const { return delete_; }
    QToolButton* filterButton() const { return filter_; }
    QPushButton* showSQLButton() const { return showSQL_; }
    QPushButton* discardButton() const { return discard_; }
    QPushButton* saveButton() const { return save_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* reloadButton() const { return reload_; }
    // Why a save takes long, or how a save that took long ended; hidden otherwise.
    ElidedLabel* saveStateLabel() const { return saveState_; }
    QPushButton* stopSaveButton() const { return stopSave_; }
    // Ctrl+S while the screen has the focus; a window whose menu owns Ctrl+S turns it off.
    // The open sheet and alerts (null when none is shown).
    SQLPreviewSheet* previewSheet() const { return previewSheet_; }
    QMessageBox* productionAlert() const { return productionAlert_; }
    QMessageBox* saveErrorAlert() const { return saveErrorAlert_; }
    QMessageBox* pendingEditsAlert() const { return pendingEditsAlert_; }
    bool showsGridSpinner() const;
    bool showsBarSpinner() const;

private:
    QWidget* makeBottomBar();
    void startCommit();
    void showSaveError(const EngineError& error);
    // Follows the browser's save to tell how one that waited or was stopped ended.
    void followSave();
    void showSaveNote(const QString& note, StatusColor color);
    void askToDiscard();
    // Opens a sheet that waits for the newest preview's statements.
    SQLPreviewSheet* openPreviewSheet();
    void modeChanged();
    void refresh();
    void refreshGridArea();
    void refreshBar();
    qint64 pendingCount() const;
    void onClick(QAbstractButton* button, std::function<void(TableBrowser&)> call);

    QPointer<TableBrowser> browser_;
    QPointer<TabHost> host_;

    QStackedWidget* content_;
    QWidget* dataPage_;
    FilterBar* filterBar_;
    QWidget* filterDivider_;
    QStackedWidget* gridArea_;
    QWidget* blank_;
    QProgressBar* gridSpinner_;
    ErrorPanel* errorPanel_;
    DataGridView* grid_;
    StructureView* structure_;

    QButtonGroup* modeGroup_;
    QToolButton* dataMode_;
    QToolButton* structureMode_;
    QToolButton* add_;
    QToolButton* delete_;
    QToolButton* filter_;
    QWidget* pendingGroup_;
    QLabel* pendingCount_;
    QPushButton* showSQL_;
    QPushButton* discard_;
    QStackedWidget* saveStack_;
    QPushButton* save_;
    QWidget* statusGroup_;
    QLabel* status_;
    QProgressBar* barSpinner_;
    QToolButton* previous_;
    QToolButton* next_;
    QToolButton* reload_;
    ElidedLabel* saveState_;
    QPushButton* stopSave_;
    QTimer* saveNoteTimer_;
    QString saveNote_;
    StatusColor saveNoteColor_ = StatusColor::success;
    // Of the save under way: it waited for a lock; Stop was pressed.
    bool saveWaited_ = false;
    bool saveStopped_ = false;

    QPointer<SQLPreviewSheet> previewSheet_;
    // The newest "Vis SQL", and the one the open sheet was made for (to wait for it, or by its
    // answer).
    static constexpr int previewSpinnerDelayMs = 400;
    // Opens the spinner's sheet for the request once it has waited that long for its answer
    // and is not waiting behind another call.
    void waitForPreview(quint64 request);
    quint64 previewRequests_ = 0;
    quint64 previewWaitedFor_ = 0;
    QPointer<QMessageBox> productionAlert_;
    QPointer<QMessageBox> saveErrorAlert_;
    QPointer<QMessageBox> pendingEditsAlert_;
};
