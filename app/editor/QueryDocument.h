#pragma once

#include "editor/ClientSort.h"
#include "engine/EngineConnection.h"
#include "engine/EngineError.h"
#include "base/Expected.h"
#include "engine/QueryResult.h"
#include "grid/GridSource.h"
#include "tab/TabHost.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class Settings;

// The model of one query tab: its SQL text, the run of a text on the host's connection,
// the last result with a client-side sort, the selection and the error of a failed run. The
// grid, the exports and the row inspector read the result through GridSource. GUI thread.
//
// Every run has a generation: only the newest run writes `running`, the result, the error and
// the sort, so a superseded run that ends late neither stops the newer run's spinner nor puts
// its error over the newer result. A superseded run that succeeded still counts as run: it
// is reported as run, and as a catalog change when it may have written (the window records the
// history and reloads the object list).
class QueryDocument : public GridSource {
    Q_OBJECT
public:
    static constexpr const char* cancelledMessage = "Forespørgslen blev annulleret.";

    // A new document with a new random id.
    QueryDocument(const QString& title, const QString& text, TabHost* host);
    // A restored document keeps the id it was saved with.
    QueryDocument(const QUuid& id, const QString& title, const QString& text, TabHost* host);
    ~QueryDocument() override;

    QUuid id() const { return id_; }
    const QString& title() const { return title_; }
    const QString& text() const { return text_; }
    // Every assignment, of an unchanged text too, raises textEdited (the window saves the query tabs).
    void setText(const QString& text);
    // The editor's own edit: `removed` characters at `from` became `added`. The text is changed
    // in place, so a long script is not copied at every keystroke; raises textEdited only (the
    // editor shows the text already).
    void editText(qsizetype from, qsizetype removed, QStringView added);
    // Changes with every change of the text, across all documents: the same revision is the
    // same text (what the query tabs' file holds is known by it, without a copy of the text).
    quint64 textRevision() const { return textRevision_; }
    // `text` with room to type into (for a long script, so the first keystrokes do not move it).
    static QString withRoomToType(QString text);
    TabHost* host() const { return host_; }
    // The SQL dialect of the host's connection (of its record while not connected).
    Dialect dialect() const;

    const std::shared_ptr<const QueryResult>& result() const override { return result_; }
    bool running() const { return running_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QDateTime>& startedAt() const { return startedAt_; }
    const QString& lastRunSQL() const { return lastRunSQL_; }
    const std::optional<QList<qint64>>& order() const { return order_; }
    std::optional<qint64> sortColumn() const { return sortColumn_; }
    // A client sort is being computed off the GUI thread; `order` and the sort fields keep
    // the shown sort until it is done. Its progress in thousandths.
    bool sorting() const { return sortJob_ != nullptr; }
    int sortProgress() const;

    // Runs the text, trimmed, with the "maxQueryRows" cap. Nothing happens without a host,
    // without a connection, or for a blank text. The outcome arrives later.
    void run(const QString& sql);
    // Asks the engine to stop this document's runs on the host's connection, and drops a
    // client sort still being computed.
    void stop();
    // A stopped run that has not ended after this long means the server does not answer
    // (a cancel has no effect on a link that stopped forwarding); tests shorten it.
    void setStopGrace(std::chrono::milliseconds grace) { stopGrace_ = grace; }
    // Stop was pressed and a stopped run still has not ended after the grace: only closing
    // the connection ends it. Offered to the user while true; false again once the runs end.
    bool stopUnanswered() const { return stopUnanswered_; }
    // While stopUnanswered: whether the stopped run has not even started, as another call
    // holds the connection, rather than the database not ending it.
    bool stopWaitsBehindAnother() const { return stopWaitsBehindAnother_; }
    // Ends the host's connection at once (the window then shows it closed, with "Prøv igen"),
    // and with it every run still waiting on it.
    void closeConnection();
    // Stops the call that holds the connection while a stopped run waits behind it.
    void stopTheCallAhead();
    // Whether running `text` on the host needs the production confirmation first: on a
    // production connection, when one of its statements may write, or when the splitter finds
    // no statement in a text that is not blank (then the text is judged as a whole).
    bool needsWriteConfirmation(const QString& text) const;
    // That judgement of `text` on a production connection of `dialect`; touches nothing else,
    // so a long text may be judged off the GUI thread.
    static bool mayWrite(const QString& text, Dialect dialect);

    // Settings read for "maxQueryRows"; Settings::shared() unless a test sets its own.
    void setSettings(Settings* settings) { settings_ = settings; }

    // GridSource
    QList<GridColumn> gridColumns() const override;
    qint64 rowCount() const override;
    bool canEdit() const override { return false; }
    std::optional<QString> displayText(qint64 row, qint64 column) const override;
    std::optional<QString> value(qint64 row, qint64 column) const override;
    ResultBytes resultBytes(qint64 row, qint64 column) const override;
    std::optional<ResultRows> resultRows(const GridRows& rows) const override;
    CellState cellState(qint64, qint64) const override { return CellState::normal; }
    void setValue(const std::optional<QString>&, qint64, qint64) override {}
    std::optional<bool> sortIndicator(qint64 column) const override;
    void toggleSort(qint64 column) override;
    void deleteRows(const GridRows&) override {}
    void duplicateRows(const GridRows&) override {}
    QString tableName() const override { return QStringLiteral("query"); }
    bool isPostgres() const override;

    // The catalog words to complete with beyond the host's object names: the column names of
    // the host's current schema, read on its connection at each call. `done` runs only when
    // they could be read and `receiver` is still alive; nothing is read without a connection.
    void readColumnNames(QObject* receiver, std::function<void(QStringList)> done) const;

signals:
    void textChanged();
    // setText or editText was called (with a changed text or not).
    void textEdited();
    // A run succeeded (the newest or a superseded one), with the SQL as run; then, when that
    // SQL may have written, catalogChanged. Neither is raised once the host is gone.
    void ran(const QString& sql);
    void catalogChanged();
    void resultChanged();
    void runningChanged();
    void errorChanged();
    void startedAtChanged();
    void lastRunSQLChanged();
    void sortChanged();
    void sortingChanged();
    // A run ended (newest or superseded), after its outcome was applied (tests wait on it).
    void runFinished();
    void stopUnansweredChanged();

private:
    void finishRun(quint64 generation, EngineConnection::CallId call, const QString& sql, Dialect dialect,
                   Expected<std::shared_ptr<const QueryResult>, EngineError> outcome);
    void setRunning(bool running);
    void setStopUnanswered(bool unanswered);
    void setError(const std::optional<QString>& error);
    qint64 resultRow(qint64 row) const;
    void startSort(qint64 column, bool descending);
    // The selection moved to where `order` (none: the result's own order) shows the records
    // it names now, so a new sort order keeps the same records selected.
    GridRows sameRecords(const std::optional<QList<qint64>>& order) const;
    void finishSort(const std::shared_ptr<ClientSort::Progress>& job, QList<qint64> order, qint64 column,
                    bool descending);
    void cancelSort();

    const QUuid id_;
    const QString title_;
    QString text_;
    quint64 textRevision_ = 0;
    const QPointer<TabHost> host_;
    Settings* settings_ = nullptr;

    std::shared_ptr<const QueryResult> result_;
    bool running_ = false;
    std::optional<QString> error_;
    std::optional<QDateTime> startedAt_;
    QString lastRunSQL_;
    std::optional<QList<qint64>> order_;
    std::optional<qint64> sortColumn_;
    bool sortDescending_ = false;
    // The sort being computed and the state it leads to; a newer sort, a new run, Stop and
    // the document's end cancel it, and only the current job's order is taken.
    std::shared_ptr<ClientSort::Progress> sortJob_;
    qint64 sortingColumn_ = 0;
    bool sortingDescending_ = false;
    // The newest run; outcomes of older ones do not touch the run state.
    quint64 generation_ = 0;
    // The runs not yet ended, which Stop cancels (a superseded one may still occupy the queue).
    std::set<EngineConnection::CallId> pendingCalls_;
    // The runs Stop cancelled that have not ended yet, and the wait for them.
    std::set<EngineConnection::CallId> stoppedCalls_;
    QTimer stopWatch_;
    std::chrono::milliseconds stopGrace_{5000};
    bool stopUnanswered_ = false;
    bool stopWaitsBehindAnother_ = false;
};
