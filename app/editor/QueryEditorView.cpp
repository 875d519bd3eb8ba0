/*
 * Builds one query tab's screen. Above, it holds the find bar, SQL editor and run toolbar; below,
 * a stack shows the hint, the error, the result grid or the messages of a run without rows, over a
 * status line. The view forwards the editor's edits and run keys to a QueryDocument and redraws
 * from the document's signals: showResult on result and error changes, showRunState on running and
 * sorting changes, and the close offer when a stopped run goes unanswered. A run is first planned
 * from the text and cursor, on a worker when the text is long. On a production connection, a run
 * that may write waits for a confirmation.
 */
#include "editor/QueryEditorView.h"

#include "editor/FindBar.h"
#include "editor/HistoryList.h"
#include "editor/QueryDocument.h"
#include "editor/QueryStatus.h"
#include "editor/SQLTextView.h"
#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "base/Utf8Text.h"
#include "base/VisibleName.h"
#include "grid/DataGridView.h"
#include "grid/Exporter.h"
#include "platform/Settings.h"
#include "platform/ThemeIcon.h"
#include "tab/ErrorPanel.h"
#include "ui/Alert.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "platform/StatusColors.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A bar between the panes: 10 points between items, 12 and 6 of insets, the window's colour.
QWidget* makeBar(QWidget* parent, QHBoxLayout*& layout)
{
    auto* bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(10);
    return bar;
}

// Text beside the icon, flat until hovered, with the text doubling as the accessible name.
QToolButton* barButton(const QString& text, const QIcon& icon, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    setPlainToolTip(button, toolTip);
    button->setAccessibleName(text);
    return button;
}

QFont calloutFont(const QWidget* widget)
{
    QFont f = widget->font();
    f.setPointSizeF(f.pointSizeF() * 0.95);
    // Monospaced digits, so the counting timer does not jitter.
    f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return f;
}

}  // namespace

QueryEditorView::QueryEditorView(QueryDocument* document, TabHost* host, QueryHistory* history, QWidget* parent,
                                 Settings* settings)
    : QWidget(parent),
      doc_(document),
      host_(host),
      queryHistory_(history),
      settings_(settings ? *settings : Settings::shared()),
      splitter_(new QSplitter(Qt::Vertical, this)),
      editor_(new SQLTextView(settings_, this)),
      clock_(this)
{
    splitter_->addWidget(makeEditorPane());
    splitter_->addWidget(makeResultPane());
    splitter_->setChildrenCollapsible(false);
    // Only the result pane stretches, so resizing the window grows the result while the editor
    // keeps its height; 280 and 400 are the starting heights.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({280, 400});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);

    // The connections are made only after both panes exist, and the initial state is drawn once,
    // since no signal has arrived yet.
    connectEditor();
    connectButtons();
    connectDocument();
    showResult();
    showRunState();
}

// The upper pane: the find bar, the editor and the toolbar under it.
QWidget* QueryEditorView::makeEditorPane()
{
    auto* upper = new QWidget(splitter_);
    upper->setMinimumHeight(160);
    editor_->setMinimumHeight(120);
    editor_->setAccessibleName(tr("SQL"));
    QWidget* toolbar = makeToolbar(upper);

    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    // The find bar searches the editor and paints its marks through the callback, and it follows
    // the editor to each new document the editor switches to.
    findBar_ = new FindBar(
        editor_, [this](const QList<QTextEdit::ExtraSelection>& marks) {
            editor_->setFindMarks(marks);
        },
        upper);
    connect(editor_, &SQLTextView::documentReplaced, findBar_, &FindBar::followDocument);
    upperLayout->addWidget(findBar_);
    upperLayout->addWidget(editor_, 1);
    upperLayout->addWidget(toolbar);
    return upper;
}

// Kør and Kør alt, or Stop with a spinner and the running time; Historik at the end.
QWidget* QueryEditorView::makeToolbar(QWidget* parent)
{
    QHBoxLayout* toolLayout = nullptr;
    QWidget* toolbar = makeBar(parent, toolLayout);
    runButton_ = barButton(tr("Kør"), desktopIcon(QStringLiteral("media-playback-start"), QStyle::SP_MediaPlay),
                           tr("Kør den aktuelle sætning eller markering (Ctrl+↩)"), toolbar);
    runAllButton_ = barButton(tr("Kør alt"), desktopIcon(QStringLiteral("media-seek-forward"), QStyle::SP_MediaSeekForward),
                              tr("Kør hele scriptet (Shift+Ctrl+↩)"), toolbar);
    stopButton_ = barButton(tr("Stop"), desktopIcon(QStringLiteral("media-playback-stop"), QStyle::SP_MediaStop),
                            QString(), toolbar);
    setStatusTextColor(stopButton_, StatusColor::warning);
    spinner_ = new QProgressBar(toolbar);
    // A range of 0–0 makes the bar a busy indicator; showRunState switches it to 0–1000 for sort
    // progress.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 10);
    spinner_->setAccessibleName(tr("Kører"));
    timerLabel_ = plainLabel(QString(), toolbar);
    timerLabel_->setFont(calloutFont(this));
    timerLabel_->setForegroundRole(QPalette::PlaceholderText);
    historyButton_ = barButton(tr("Historik"), glyphIcon(QStringLiteral("document-open-recent"), QStringLiteral("↺")),
                               tr("Tidligere forespørgsler"), toolbar);
    toolLayout->addWidget(runButton_);
    toolLayout->addWidget(runAllButton_);
    toolLayout->addWidget(stopButton_);
    toolLayout->addWidget(spinner_);
    toolLayout->addWidget(timerLabel_);
    toolLayout->addStretch(1);
    toolLayout->addWidget(historyButton_);
    return toolbar;
}

// The lower pane: the result and the status line.
QWidget* QueryEditorView::makeResultPane()
{
    auto* lower = new QWidget(splitter_);
    lower->setMinimumHeight(120);
    resultStack_ = makeResultStack(lower);
    QWidget* status = makeStatusBar(lower);
    auto* divider = new QFrame(lower);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(0);
    lowerLayout->addWidget(resultStack_, 1);
    lowerLayout->addWidget(divider);
    lowerLayout->addWidget(status);
    return lower;
}

// What the result area shows: the hint before any run, the error, the rows, or the check
// with the messages of a run that returned no rows.
QStackedWidget* QueryEditorView::makeResultStack(QWidget* parent)
{
    auto* stack = new QStackedWidget(parent);
    placeholder_ = plainLabel(tr("Skriv SQL og tryk Ctrl+↩ for at køre den."), stack);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    errorPanel_ = new ErrorPanel(stack);
    grid_ = new DataGridView(stack, settings_.gridFontSize());
    completed_ = makeCompletedView(stack);
    stack->addWidget(placeholder_);
    stack->addWidget(errorPanel_);
    stack->addWidget(grid_);
    stack->addWidget(completed_);
    return stack;
}

QWidget* QueryEditorView::makeCompletedView(QWidget* parent)
{
    auto* completed = new QWidget(parent);
    auto* check = plainLabel(QString(), completed);
    check->setPixmap(desktopIcon(QStringLiteral("emblem-ok"), QStyle::SP_DialogApplyButton, SymbolTint::success).pixmap(40, 40));
    check->setObjectName(QStringLiteral("completedCheck"));
    check->setAlignment(Qt::AlignCenter);
    completedMessages_ = new QWidget(completed);
    auto* messages = new QVBoxLayout(completedMessages_);
    messages->setContentsMargins(0, 0, 0, 0);
    messages->setSpacing(8);
    // The stretches above and below centre the check and the messages vertically.
    auto* column = new QVBoxLayout(completed);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(check);
    column->addWidget(completedMessages_);
    column->addStretch(1);
    return completed;
}

// The row count, "(begrænset)", the statements run and the time taken; Eksportér at the end.
QWidget* QueryEditorView::makeStatusBar(QWidget* parent)
{
    QHBoxLayout* statusLayout = nullptr;
    QWidget* status = makeBar(parent, statusLayout);
    const QFont callout = calloutFont(this);
    countLabel_ = plainLabel(QString(), status);
    truncatedLabel_ = plainLabel(tr("(begrænset)"), status);
    setPlainToolTip(truncatedLabel_, tr("Resultatet blev skåret af. Grænsen kan ændres i Indstillinger."));
    setStatusTextColor(truncatedLabel_, StatusColor::pending);
    statementsLabel_ = plainLabel(QString(), status);
    elapsedLabel_ = plainLabel(QString(), status);
    // All four labels share the smaller callout font. All but the truncation mark are dimmed; that
    // one keeps its pending colour.
    for (QLabel* label : {countLabel_, truncatedLabel_, statementsLabel_, elapsedLabel_}) {
        label->setFont(callout);
        if (label != truncatedLabel_)
            label->setForegroundRole(QPalette::PlaceholderText);
        statusLayout->addWidget(label);
    }
    statusLayout->addStretch(1);
    exportButton_ = barButton(tr("Eksportér"), desktopIcon(QStringLiteral("document-save-as"), QStyle::SP_DialogSaveButton),
                              QString(), status);
    statusLayout->addWidget(exportButton_);
    return status;
}

// The editor's runs, edits and completion, and the find keys of the tab.
void QueryEditorView::connectEditor()
{
    proxy_.textView = editor_;
    // Completion gets a function rather than a list, so it sees column names that arrive after
    // this call.
    editor_->setCompletionWords([this] { return completionWords(); });
    connect(editor_, &SQLTextView::runRequested, this, &QueryEditorView::run);
    // Edit by edit: the document changes its own copy in place, as the editor does.
    connect(editor_, &SQLTextView::sqlTextReplaced, this, [this](qsizetype from, qsizetype removed, QStringView added) {
        if (doc_)
            doc_->editText(from, removed, added);
    });
    // The find keys, wherever the focus is in this tab; Ctrl+F belongs to the Edit menu.
    const QList<std::pair<QKeySequence, void (FindBar::*)()>> findKeys = {
        {QKeySequence(Qt::Key_F3), &FindBar::findNext},
        {QKeySequence(Qt::CTRL | Qt::Key_G), &FindBar::findNext},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), &FindBar::findPrevious},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), &FindBar::findPrevious},
        {QKeySequence(Qt::CTRL | Qt::Key_H), &FindBar::openReplace},
    };
    for (const auto& [keys, step] : findKeys) {
        // WidgetWithChildrenShortcut limits each key to this tab and its children, so several open
        // tabs do not clash over F3.
        auto* shortcut = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, findBar_, step);
    }
}

void QueryEditorView::connectButtons()
{
    connect(runButton_, &QToolButton::clicked, this, [this] { run(false); });
    connect(runAllButton_, &QToolButton::clicked, this, [this] { run(true); });
    connect(stopButton_, &QToolButton::clicked, this, &QueryEditorView::stop);
    connect(historyButton_, &QToolButton::clicked, this, &QueryEditorView::showHistory);
    connect(exportButton_, &QToolButton::clicked, this, &QueryEditorView::exportResult);
    // The running time is redrawn four times a second while the clock runs; showRunState starts
    // and stops it.
    clock_.setInterval(250);
    connect(&clock_, &QTimer::timeout, this, &QueryEditorView::updateTimer);
}

// The view reads the document and calls it.
void QueryEditorView::connectDocument()
{
    if (!doc_)
        return;
    // Later setText calls, such as a history insert, refill the editor through textChanged. The
    // editor's own keystrokes go through editText, which does not raise textChanged, so they do
    // not come back into the editor.
    editor_->setSqlText(doc_->text());
    connect(doc_, &QueryDocument::textChanged, this, [this] { editor_->setSqlText(doc_->text()); });
    connect(doc_, &QueryDocument::resultChanged, this, &QueryEditorView::showResult);
    connect(doc_, &QueryDocument::errorChanged, this, &QueryEditorView::showResult);
    connect(doc_, &QueryDocument::runningChanged, this, &QueryEditorView::showRunState);
    connect(doc_, &QueryDocument::sortingChanged, this, &QueryEditorView::showRunState);
    connect(doc_, &QueryDocument::startedAtChanged, this, &QueryEditorView::updateTimer);
    connect(doc_, &QueryDocument::stopUnansweredChanged, this, &QueryEditorView::offerToCloseConnection);
    grid_->setSource(doc_);
}

QueryEditorView::~QueryEditorView() = default;

QueryDocument* QueryEditorView::document() const
{
    return doc_;
}

QMessageBox* QueryEditorView::confirmation() const
{
    return confirmation_;
}

QMessageBox* QueryEditorView::closeOffer() const
{
    return closeOffer_;
}

HistoryList* QueryEditorView::historyList() const
{
    return history_;
}

void QueryEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each show rereads the document's dialect for the editor and for finding statements, and
    // reloads the column names, so both follow the host's connection as it stands then.
    proxy_.dialect = doc_ ? doc_->dialect() : Dialect::postgres;
    editor_->setDialect(proxy_.dialect);
    loadColumnNames();
}

namespace {

// What one Kør or Kør alt runs, found in the text as it stood at the key.
struct RunPlan {
    QString sql;  // empty: nothing runs
    // Where the statement's text first occurs (the brief highlight), or -1.
    qsizetype flashAt = -1;
    // Whether the production confirmation has to come before the run.
    bool confirm = false;
};

// Touches no widget or model: a long text is planned off the GUI thread.
RunPlan planRun(const QString& text, bool script, qsizetype from, qsizetype to, Dialect dialect,
                Dialect serverDialect, bool production)
{
    RunPlan plan;
    // Kør alt takes the whole text. Kør takes the selection, or, without one, the statement at the
    // cursor as EditorProxy::find splits it in the editor's dialect, which also gives the spot to
    // flash. A blank plan runs nothing, and the write check uses the server's dialect.
    if (script) {
        plan.sql = text;
    } else if (from != to) {
        plan.sql = text.mid(from, to - from);
    } else {
        EditorProxy::Found found = EditorProxy::find(text, from, dialect);
        plan.sql = std::move(found.statement);
        plan.flashAt = found.firstAt;
    }
    if (QStringView(plan.sql).trimmed().isEmpty())
        return {};
    plan.confirm = production && QueryDocument::mayWrite(plan.sql, serverDialect);
    return plan;
}

}  // namespace

void QueryEditorView::run(bool script)
{
    if (!doc_)
        return;
    // Kør alt reads the document's text and Kør reads the editor's. The cursor, dialects and
    // production flag are all captured now, so a plan finished later on a worker describes the
    // moment of the key press.
    const QString text = script ? doc_->text() : editor_->sqlText();
    const QTextCursor cursor = editor_->textCursor();
    const qsizetype from = cursor.selectionStart(), to = cursor.selectionEnd();
    const Dialect dialect = proxy_.dialect, serverDialect = doc_->dialect();
    const bool production = doc_->host() && doc_->host()->production();
    // Each press takes a new request number, and a worker's plan is started only if no later press
    // came in the meantime.
    const quint64 request = ++runRequest_;
    const auto start = [this, text](const RunPlan& plan) {
        // The document may be gone by the time a worker's plan arrives.
        if (plan.sql.isEmpty() || !doc_)
            return;
        // The highlight only where the text still stands as it was planned on.
        if (plan.flashAt >= 0 && !editor_->textCursor().hasSelection() && editor_->sqlText() == text)
            editor_->flash(plan.flashAt, plan.sql.size());
        if (plan.confirm)
            askToRun(plan.sql);
        else
            doc_->run(plan.sql);
    };
    // Texts up to planAtOnce characters are planned right here and started at once.
    if (text.size() <= planAtOnce) {
        start(planRun(text, script, from, to, dialect, serverDialect, production));
        return;
    }
    // Splitting a long script into statements (and judging them) would hold the window.
    BackgroundPool::run([this, request, start, text, script, from, to, dialect, serverDialect, production,
                         receiver = MainThread::Receiver(this)] {
        RunPlan plan = planRun(text, script, from, to, dialect, serverDialect, production);
        MainThread::post(receiver, [this, request, start, plan = std::move(plan)] {
            if (request == runRequest_)
                start(plan);
        });
    });
}

void QueryEditorView::askToRun(const QString& text)
{
    // The SQL is held until the answer, so typing while the alert is open does not change what
    // runs. An alert that is already open is closed first.
    confirmWrite_ = text;
    if (confirmation_)
        confirmation_->close();
    // A guarded pointer, because the answer may arrive after the view is gone.
    QPointer<QueryEditorView> self(this);
    QMessageBox* alert = ask(this,
                             Question{tr("Kør i produktion?"),
                                      tr("Forespørgslen kan ændre data i %1, som er markeret som produktion.")
                                          .arg(host_ ? visibleName(host_->connectionName()) : QString()),
                                      tr("Kør")},
                             [self](Answer answer) {
                                 if (!self)
                                     return;
                                 // The text as it stood when the alert opened, whatever was typed since.
                                 const std::optional<QString> waiting = std::exchange(self->confirmWrite_, std::nullopt);
                                 if (answer == Answer::confirm && waiting && self->doc_)
                                     self->doc_->run(*waiting);
                                 // Not every window manager hands the window back its keys when
                                 // the alert goes, and the next Ctrl+Return is meant for the editor.
                                 if (self->editor_->isVisible()) {
                                     self->editor_->activateWindow();
                                     self->editor_->setFocus(Qt::OtherFocusReason);
                                 }
                             });
    // Any other way out (Escape, closing the window) runs nothing.
    connect(alert, &QObject::destroyed, this, [this] { confirmWrite_.reset(); });
    confirmation_ = alert;
}

void QueryEditorView::stop()
{
    if (doc_)
        doc_->stop();
}

// Stop had no effect. It says what holds the connection: another call the run waits behind
// (a closed tab's run goes on), which can be stopped; or the server that does not answer, or
// SQLite that has not stopped, where only closing the connection ends the run. Waiting is the
// default; the offer goes by itself once the run ends after all.
void QueryEditorView::offerToCloseConnection()
{
    // Once the stopped runs end, stopUnanswered turns false and any open offer is closed. While
    // one offer is open, no second one is made.
    if (!doc_ || !doc_->stopUnanswered()) {
        if (closeOffer_)
            closeOffer_->close();
        return;
    }
    if (closeOffer_)
        return;
    QPointer<QueryEditorView> self(this);
    const bool sqlite = doc_->dialect() == Dialect::sqlite;
    if (doc_->stopWaitsBehindAnother()) {
        // Closing would wait behind that call too; stopping it lets the run end.
        closeOffer_ = ask(this,
                          Question{tr("Forbindelsen er optaget"),
                                   sqlite ? tr("Forespørgslen er ikke startet: forbindelsen til databasefilen kører stadig "
                                               "en anden forespørgsel, måske fra en fane, der er lukket.")
                                          : tr("Forespørgslen er ikke startet: forbindelsen til serveren kører stadig en "
                                               "anden forespørgsel, måske fra en fane, der er lukket."),
                                   tr("Stop den anden forespørgsel"), std::nullopt, tr("Vent")},
                          [self](Answer answer) {
                              // Confirming stops the call ahead on the engine; Vent does nothing.
                              if (answer == Answer::confirm && self && self->doc_)
                                  self->doc_->stopTheCallAhead();
                          });
        return;
    }
    closeOffer_ = ask(this,
                      Question{sqlite ? tr("Databasen stopper ikke") : tr("Serveren svarer ikke"),
                               (sqlite ? tr("Forespørgslen stopper ikke, fordi SQLite ikke har afbrudt den.")
                                       : tr("Forespørgslen stopper ikke, fordi serveren ikke svarer."))
                                   + u' ' + tr("Luk forbindelsen for at afbryde den – du kan forbinde igen bagefter."),
                               tr("Luk forbindelsen"), std::nullopt, tr("Vent")},
                      [self](Answer answer) {
                          // Queued: the window replaces this screen, and the alert with it, as it
                          // shows the closed connection.
                          if (answer == Answer::confirm && self && self->doc_)
                              QMetaObject::invokeMethod(self->doc_, &QueryDocument::closeConnection, Qt::QueuedConnection);
                      });
}

void QueryEditorView::loadColumnNames()
{
    // The names arrive later through the engine's callback, and only while this view is alive.
    if (doc_)
        doc_->readColumnNames(this, [this](QStringList names) { columnNames_ = std::move(names); });
}

QStringList QueryEditorView::completionWords() const
{
    // Names come byte-coded: the query gets what they stand for, and no name that holds bytes
    // that are not UTF-8, which it could not name.
    QStringList words;
    // Host object names come first, then the column names last read. writtenName drops any name it
    // cannot write.
    for (const QStringList& names : {host_ ? host_->objectNames() : QStringList(), columnNames_})
        for (const QString& name : names)
            if (std::optional<QString> written = writtenName(name))
                words.append(std::move(*written));
    return words;
}

void QueryEditorView::insertFromHistory(const QString& sql)
{
    if (doc_) {
        QString text = doc_->text();
        // The history query goes on a line of its own: a newline is added after text that does not
        // end in one, and an empty text takes the query directly. setText then refills the editor
        // through textChanged.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        doc_->setText(text + sql);
    }
    if (history_)
        history_->close();
}

void QueryEditorView::showHistory()
{
    // A history list that is already open is raised rather than opened a second time.
    if (history_) {
        history_->raise();
        return;
    }
    auto* list = new HistoryList(
        queryHistory_, host_, [this](const QString& sql) { insertFromHistory(sql); }, this);
    list->setWindowFlags(Qt::Popup);
    list->setAttribute(Qt::WA_DeleteOnClose);
    // Centred over the view's lower edge, kept on the screen.
    QPoint at = mapToGlobal(QPoint((width() - list->width()) / 2, height() - list->height() - 8));
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - list->width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - list->height())));
    }
    list->move(at);
    history_ = list;
    list->show();
    list->searchField()->setFocus();
}

void QueryEditorView::showFind()
{
    findBar_->open();
}

void QueryEditorView::showReplace()
{
    findBar_->openReplace();
}

void QueryEditorView::exportResult()
{
    // Only a result with columns can be exported; a run that returned only messages has nothing to
    // write.
    if (doc_ && doc_->result() && !doc_->result()->meta().columns.isEmpty())
        Exporter::exportRows(doc_, std::nullopt, window());
}

QStringList QueryEditorView::completedMessages() const
{
    QStringList out;
    // Direct children only, which are the labels that showResult adds.
    for (const QLabel* label : completedMessages_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        out.append(label->text());
    return out;
}

void QueryEditorView::showResult()
{
    const std::shared_ptr<const QueryResult> result = doc_ ? doc_->result() : nullptr;
    const bool hasColumns = result && !result->meta().columns.isEmpty();
    // An error is shown in place of any result held, even when that result has rows.
    if (doc_ && doc_->error()) {
        errorPanel_->setMessage(*doc_->error());
        errorPanel_->setRetry({});
        resultStack_->setCurrentWidget(errorPanel_);
    } else if (hasColumns) {
        resultStack_->setCurrentWidget(grid_);
    } else if (result) {
        // The previous run's messages are deleted, then the last eight of this run are added: with
        // 12 messages, the 5th through the 12th are shown.
        qDeleteAll(completedMessages_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly));
        const QStringList& messages = result->meta().messages;
        const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        for (const QString& message : messages.mid(std::max<qsizetype>(0, messages.size() - 8))) {
            auto* label = plainLabel(visibleMessage(message), completedMessages_);
            label->setFont(mono);
            label->setAlignment(Qt::AlignCenter);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            completedMessages_->layout()->addWidget(label);
        }
        resultStack_->setCurrentWidget(completed_);
    } else {
        resultStack_->setCurrentWidget(placeholder_);
    }

    // The status line goes on describing the last result, an error shown or not.
    const std::optional<QueryStatus> shown = result ? std::optional(QueryStatus::of(*result)) : std::nullopt;
    countLabel_->setText(shown ? shown->count : QString());
    countLabel_->setVisible(shown && !shown->count.isEmpty());
    truncatedLabel_->setVisible(shown && shown->truncated);
    statementsLabel_->setText(shown ? shown->statements : QString());
    setPlainToolTip(statementsLabel_, shown ? visibleMessage(shown->statementsToolTip) : QString());
    statementsLabel_->setVisible(shown && !shown->statements.isEmpty());
    elapsedLabel_->setText(shown ? shown->elapsed : QString());
    elapsedLabel_->setVisible(shown.has_value());
    // Export is offered only for a result with columns, matching exportResult.
    exportButton_->setVisible(hasColumns);
}

void QueryEditorView::showRunState()
{
    const bool running = doc_ && doc_->running();
    // A client sort shows Stop too, with its progress instead of the spinner.
    const bool sorting = !running && doc_ && doc_->sorting();
    runButton_->setVisible(!running);
    runAllButton_->setVisible(!running);
    stopButton_->setVisible(running || sorting);
    spinner_->setVisible(running || sorting);
    spinner_->setRange(0, sorting ? 1000 : 0);
    spinner_->setAccessibleName(sorting ? tr("Sorterer") : tr("Kører"));
    timerLabel_->setVisible(running || sorting);
    if (running || sorting)
        clock_.start();
    else
        clock_.stop();
    // The label is updated at once rather than waiting for the first tick.
    updateTimer();
}

QString QueryEditorView::runningTime(qint64 milliseconds)
{
    // Whole seconds, with negative times taken as zero: 59,999 ms gives 0:59 and 3,725,000 ms
    // gives 1:02:05. Hours appear only from one hour up and are not padded.
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return QString::number(m) + QLatin1Char(':') + two(s);
}

void QueryEditorView::updateTimer()
{
    // A sort with no run shows its progress and a fixed label instead of a time. Without a run or
    // a start time, the label is cleared.
    if (doc_ && !doc_->running() && doc_->sorting()) {
        spinner_->setValue(doc_->sortProgress());
        timerLabel_->setText(tr("Sorterer …"));
        return;
    }
    if (!doc_ || !doc_->running() || !doc_->startedAt()) {
        timerLabel_->clear();
        return;
    }
    timerLabel_->setText(runningTime(doc_->startedAt()->msecsTo(QDateTime::currentDateTime())));
}

#include "moc_QueryEditorView.cpp"
