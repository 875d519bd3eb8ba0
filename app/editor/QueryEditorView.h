#pragma once

#include "editor/EditorProxy.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <optional>

class DataGridView;
class FindBar;
class ErrorPanel;
class HistoryList;
class QLabel;
class QMessageBox;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QueryDocument;
class QueryHistory;
class SQLTextView;
class Settings;
class TabHost;

// The screen of one query tab: the SQL editor above, the result below, a toolbar between
// them (Kør / Kør alt, or Stop with a spinner and the running time) and the status line
// under the result. All data and run state live in the QueryDocument; the view keeps only
// the text waiting for the production confirmation, the open history list and the column
// names it offers for completion.
class QueryEditorView : public QWidget {
    Q_OBJECT

public:
    // `host` and `history` may be null (nothing to complete with, no earlier runs).
    QueryEditorView(QueryDocument* document, TabHost* host, QueryHistory* history, QWidget* parent = nullptr,
                    Settings* settings = nullptr);
    ~QueryEditorView() override;

    QueryDocument* document() const;

    // Runs the current statement or selection (false) or the whole text (true), asking
    // first on a production connection when the text may write. In a text longer than
    // planAtOnce the statement is found off the GUI thread, and it runs when found (the text
    // as it stood at the key).
    void run(bool script);
    static constexpr qsizetype planAtOnce = 256 * 1024;
    void stop();
    void loadColumnNames();
    QStringList completionWords() const;
    void insertFromHistory(const QString& sql);
    void exportResult();
    void showHistory();
    // Opens the find bar over the editor (Ctrl+F through the Edit menu); with replace (Ctrl+H).
    void showFind();
    void showReplace();

    // The parts, for tests and the window.
    SQLTextView* editor() const { return editor_; }
    FindBar* findBar() const { return findBar_; }
    EditorProxy& proxy() { return proxy_; }
    DataGridView* grid() const { return grid_; }
    ErrorPanel* errorPanel() const { return errorPanel_; }
    QStackedWidget* resultStack() const { return resultStack_; }
    QLabel* placeholder() const { return placeholder_; }
    QWidget* completedView() const { return completed_; }
    QStringList completedMessages() const;
    QToolButton* runButton() const { return runButton_; }
    QToolButton* runAllButton() const { return runAllButton_; }
    QToolButton* stopButton() const { return stopButton_; }
    QToolButton* historyButton() const { return historyButton_; }
    QToolButton* exportButton() const { return exportButton_; }
    QLabel* timerLabel() const { return timerLabel_; }
    QLabel* countLabel() const { return countLabel_; }
    QLabel* truncatedLabel() const { return truncatedLabel_; }
    QLabel* statementsLabel() const { return statementsLabel_; }
    QLabel* elapsedLabel() const { return elapsedLabel_; }
    const std::optional<QString>& confirmWrite() const { return confirmWrite_; }
    QMessageBox* confirmation() const;
    // The offer to close the connection, shown while a stopped run goes unanswered.
    QMessageBox* closeOffer() const;
    HistoryList* historyList() const;
    const QStringList& columnNames() const { return columnNames_; }

    // "0:07" under an hour, "1:02:03" from then on.
    static QString runningTime(qint64 milliseconds);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeEditorPane();
    QWidget* makeToolbar(QWidget* parent);
    QWidget* makeResultPane();
    QStackedWidget* makeResultStack(QWidget* parent);
    QWidget* makeCompletedView(QWidget* parent);
    QWidget* makeStatusBar(QWidget* parent);
    void connectEditor();
    void connectButtons();
    void connectDocument();
    void showResult();
    void showRunState();
    void updateTimer();
    void askToRun(const QString& text);
    void offerToCloseConnection();

    QPointer<QueryDocument> doc_;
    QPointer<TabHost> host_;
    QPointer<QueryHistory> queryHistory_;
    Settings& settings_;
    EditorProxy proxy_;
    std::optional<QString> confirmWrite_;
    // The newest run asked for: a long text's plan that arrives after a newer one is dropped.
    quint64 runRequest_ = 0;
    QStringList columnNames_;

    QSplitter* splitter_;
    SQLTextView* editor_;
    FindBar* findBar_;
    QToolButton* runButton_;
    QToolButton* runAllButton_;
    QToolButton* stopButton_;
    QProgressBar* spinner_;
    QLabel* timerLabel_;
    QToolButton* historyButton_;
    QStackedWidget* resultStack_;
    QLabel* placeholder_;
    ErrorPanel* errorPanel_;
    DataGridView* grid_;
    QWidget* completed_;
    QWidget* completedMessages_;
    QLabel* countLabel_;
    QLabel* truncatedLabel_;
    QLabel* statementsLabel_;
    QLabel* elapsedLabel_;
    QToolButton* exportButton_;
    QTimer clock_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> closeOffer_;
    QPointer<HistoryList> history_;
};
