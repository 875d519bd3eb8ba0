/*
 * The screen of one table tab. It stacks a data page (filter bar, divider, and a grid area that
 * switches between a blank page with a spinner, an error panel and the grid) with a structure
 * view, above a bottom bar with the mode picker, row buttons, filter toggle, pending-edits group,
 * save state and paging. Nearly every change signal of the browser goes to refresh(), which
 * recomputes the grid area and the bar from the browser's state, so the widgets keep little state
 * of their own beyond the save note, its flags and the open dialogs. Saving goes through
 * askBeforeSaving, which asks whether to send again a save whose outcome is unknown and whether to
 * save on a production connection, before commit; followSave watches savingChanged and shows a
 * timed note when a long save ends. The SQL preview numbers its requests so only the newest answer
 * fills a sheet.
 */
#include "browser/TableBrowserView.h"

#include "browser/CommitChangesNotice.h"
#include "browser/FilterBar.h"
#include "browser/SQLPreviewSheet.h"
#include "browser/StructureView.h"
#include "browser/TableBrowser.h"
#include "base/VisibleName.h"
#include "engine/ApplyChangesReply.h"
#include "grid/DataGridView.h"
#include "platform/ThemeIcon.h"
#include "tab/ErrorPanel.h"
#include "platform/Icons.h"
#include "tab/IconButton.h"
#include "ui/Alert.h"
#include "ui/ElidedLabel.h"
#include "ui/Labels.h"
#include "ui/SegmentLook.h"
#include "platform/StatusColors.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A sunken horizontal rule: used under the filter bar and above the bottom bar.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A busy bar rather than a percentage, because the range 0..0 makes Qt animate it; the height is
// fixed at 10 and the width is given by the caller, e.g. 80 on the blank grid page and 30 in the
// status group.
QProgressBar* spinner(int width, QWidget* parent, const QString& name = QObject::tr("Indlæser"))
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 10);
    bar->setAccessibleName(name);
    return bar;
}

// How long the bar tells how a save that took long ended.
constexpr int saveNoteMs = 6000;

// A checkable, text-only tool button styled as a segment; the mode picker puts two of them in one
// exclusive button group.
QToolButton* segment(const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    button->setCheckable(true);
    button->setAutoRaise(false);
    lookLikeSegment(button);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

// The title depends on whether ApplyChangesReply::outcomeUnknown judges that the error leaves the
// outcome unknown; the body is always the error's description. The box is returned so the caller
// can close it before showing the next one.
QMessageBox* showSaveFailure(const EngineError& error, QWidget* parent)
{
    // A save whose connection was lost at its COMMIT may be in the table.
    return showNotice(parent,
                      ApplyChangesReply::outcomeUnknown(error) ? QObject::tr("Det vides ikke, om ændringerne blev gemt")
                                                               : QObject::tr("Ændringerne blev ikke gemt"),
                      error.errorDescription());
}

// Before edits whose last save may have been committed are sent again: new rows would be
// added twice.
QMessageBox* askSaveAgain(QWidget* parent, std::function<void(bool confirmed)> answered)
{
    // Only Answer::confirm counts as yes; any other answer gives false to `answered`.
    return ask(parent,
               Question{QObject::tr("Gem ændringerne igen?"),
                        QObject::tr("Forbindelsen blev afbrudt, mens den sidste gemning blev afsluttet, så det vides ikke, om "
                                    "ændringerne blev gemt. Gemmes de igen, kan nye rækker blive tilføjet to gange. Opdater "
                                    "tabellen for at se, hvad den indeholder."),
                        QObject::tr("Gem igen")},
               [answered = std::move(answered)](Answer answer) { answered(answer == Answer::confirm); });
}

// Without a host the connection name in the text is empty. The confirm button carries the count,
// e.g. three pending changes give a button that reads "Gem 3 ændringer".
QMessageBox* askProductionSave(const TabHost* host, qint64 count, QWidget* parent,
                               std::function<void(bool confirmed)> answered)
{
    const QString name = host ? visibleName(host->connectionName()) : QString();
    return ask(parent,
               Question{QObject::tr("Gem i produktion?"),
                        QObject::tr("Du er ved at ændre data i %1, som er markeret som produktion.").arg(name),
                        QObject::tr("Gem %1 ændringer").arg(count)},
               [answered = std::move(answered)](Answer answer) { answered(answer == Answer::confirm); });
}

// A null host counts as not production.
bool isProduction(const TabHost* host)
{
    return host && host->production();
}

// Asks in turn what a save of the browser's edits needs first: whether to send again edits
// whose last save may have been committed, then, on a production connection, whether to save
// there. `answered` gets true once each question asked is answered yes (at once when none is),
// false at the first no; `shown` gets each question as it opens.
void askBeforeSaving(TableBrowser* browser, const TabHost* host, QWidget* parent, std::function<void(QMessageBox*)> shown,
                     std::function<void(bool confirmed)> answered)
{
    // A QPointer, so an answer that comes after the browser is destroyed sees null instead of a
    // dangling pointer.
    const QPointer<TableBrowser> target(browser);
    const auto production = [target, host, parent, shown, answered] {
        // A browser gone by now gives false; a connection that is not production needs no question
        // and gives true at once.
        if (!target || !isProduction(host)) {
            answered(bool(target));
            return;
        }
        // The count is read when this question opens, after any first question was answered, so it
        // shows the changes as they stand then.
        shown(askProductionSave(host, target->pendingChangeCount(), parent, answered));
    };
    // Without an unknown outcome from the last save, the production question is the only one that
    // may be asked.
    if (!browser->changeSaver()->outcomeUnknown()) {
        production();
        return;
    }
    // The production question follows only a yes; a no ends the chain with false.
    shown(askSaveAgain(parent, [production, answered](bool confirmed) {
        if (confirmed)
            production();
        else
            answered(false);
    }));
}

}  // namespace

// Saving for callers that have no bar of their own. The open editor's text is committed first; a
// save already running reports false with a reason, no edits report true, and otherwise the
// questions are asked before commit. The question boxes are not kept, so nothing here stops a
// second call from opening a second set.
void TableBrowserView::saveEdits(TableBrowser* browser, QWidget* parent,
                                 std::function<void(bool saved, const QString& reason)> done)
{
    if (!browser) {
        done(false, QString());
        return;
    }
    // Must come before the hasUnsavedEdits check, so an editor's changed text counts as an edit to
    // save.
    browser->commitOpenEditUnlessSaving();
    if (browser->changeSaver()->saving()) {
        done(false, tr("Ændringerne gemmes allerede."));
        return;
    }
    if (!browser->hasUnsavedEdits()) {
        done(true, QString());
        return;
    }
    // The commit runs only after the questions are answered, when the browser may be gone.
    QPointer<TableBrowser> target(browser);
    auto commit = [target, done] {
        if (!target) {
            done(false, QString());
            return;
        }
        // The reason is the error's description only when the save failed; a success passes an
        // empty reason.
        target->commit([done](Expected<void, EngineError> saved) {
            done(saved.has_value(), saved ? QString() : saved.error().errorDescription());
        });
    };
    askBeforeSaving(
        browser, browser->host(), parent, [](QMessageBox*) {}, [commit, done](bool confirmed) {
        if (confirmed)
            commit();
        else
            done(false, QString()); });
}

// Each child is created with the container it is placed in as its parent, so the widget tree
// matches the layouts built below.
TableBrowserView::TableBrowserView(TableBrowser* browser, TabHost* host, QWidget* parent)
    : QWidget(parent),
      browser_(browser),
      host_(host),
      content_(new QStackedWidget(this)),
      dataPage_(new QWidget(content_)),
      filterBar_(new FilterBar(browser, dataPage_)),
      filterDivider_(divider(dataPage_)),
      gridArea_(new QStackedWidget(dataPage_)),
      blank_(new QWidget(gridArea_)),
      gridSpinner_(spinner(80, blank_)),
      errorPanel_(new ErrorPanel(gridArea_)),
      grid_(new DataGridView(gridArea_)),
      structure_(new StructureView(browser, content_))
{
    // The loading spinner sits centered on the otherwise empty page shown before the first result
    // arrives.
    auto* blankLayout = new QVBoxLayout(blank_);
    blankLayout->addWidget(gridSpinner_, 0, Qt::AlignCenter);
    // Retry reads the count again too; the browser may refuse it while edits are pending.
    errorPanel_->setRetry([this] {
        if (browser_)
            browser_->reload(true);
    });
    // The grid reads and edits its cells through the browser as its GridSource.
    grid_->setSource(browser);
    // The grid area's pages are blank, error and grid; refreshGridArea picks them by widget, not
    // by index.
    gridArea_->addWidget(blank_);
    gridArea_->addWidget(errorPanel_);
    gridArea_->addWidget(grid_);

    auto* dataLayout = new QVBoxLayout(dataPage_);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    dataLayout->setSpacing(0);
    dataLayout->addWidget(filterBar_);
    dataLayout->addWidget(filterDivider_);
    // Stretch 1 gives the grid area all the height the filter bar and divider leave.
    dataLayout->addWidget(gridArea_, 1);
    content_->addWidget(dataPage_);
    content_->addWidget(structure_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content_, 1);
    layout->addWidget(divider(this));
    layout->addWidget(makeBottomBar());

    // Ctrl+S belongs to the menu's "Gem ændringer", which reaches this screen as the notice below:
    // a second owner of the key would make Qt fire neither.
    connect(&CommitChangesNotice::shared(), &CommitChangesNotice::posted, this, [this](TableBrowser* target) {
        // Only the screen of that very browser answers.
        if (target && target == browser_)
            save();
    });

    // Every state signal ends in the same full refresh, so no signal has to know which widgets it
    // affects. For savingChanged, refresh is connected before followSave and so runs first;
    // followSave refreshes the bar itself when it changes the note.
    if (browser_) {
        for (auto signal : {&TableBrowser::resultChanged, &TableBrowser::pageChanged, &TableBrowser::countChanged,
                            &TableBrowser::loadingChanged, &TableBrowser::errorChanged, &TableBrowser::editsChanged,
                            &TableBrowser::savingChanged, &TableBrowser::canEditChanged, &TableBrowser::filtersChanged,
                            &TableBrowser::columnsChanged})
            connect(browser_, signal, this, &TableBrowserView::refresh);
        connect(browser_, &TableBrowser::savingChanged, this, &TableBrowserView::followSave);
        // The selection only matters to the bar, where the delete button needs selected rows.
        connect(browser_, &GridSource::selectedRowsChanged, this, &TableBrowserView::refreshBar);
        connect(browser_, &TableBrowser::modeChanged, this, &TableBrowserView::modeChanged);
        connect(browser_, &TableBrowser::pendingEditsBlocked, this, &TableBrowserView::askToDiscard);
        connect(browser_, &TableBrowser::duplicateFailed, this, [this](const QString& reason) {
            showNotice(this, tr("Rækken blev ikke duplikeret"), reason);
        });
    }
    // A screen made while the browser is already in Struktur shows it without a new request.
    if (browser_ && browser_->mode() == BrowserMode::structure)
        structureMode_->setChecked(true);
    else
        dataMode_->setChecked(true);
    // No signal has fired yet, so the first state is drawn here.
    refresh();
}

TableBrowserView::~TableBrowserView() = default;

TableBrowser* TableBrowserView::browser() const
{
    return browser_;
}

// Builds the bottom bar and stores its widgets in members that refreshBar shows, hides and enables
// later. The constructor calls it before it checks a mode segment, which needs dataMode_ and
// structureMode_ to exist.
QWidget* TableBrowserView::makeBottomBar()
{
    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);

    dataMode_ = segment(tr("Data"), bar);
    structureMode_ = segment(tr("Struktur"), bar);
    modeGroup_ = new QButtonGroup(bar);
    modeGroup_->setExclusive(true);
    // The button ids are the BrowserMode values, so idClicked can cast the id straight back to a
    // mode.
    modeGroup_->addButton(dataMode_, static_cast<int>(BrowserMode::data));
    modeGroup_->addButton(structureMode_, static_cast<int>(BrowserMode::structure));
    connect(modeGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        if (browser_)
            browser_->setMode(static_cast<BrowserMode>(id));
    });
    auto* picker = new QWidget(bar);
    picker->setAccessibleName(tr("Visning"));
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    pickerLayout->addWidget(dataMode_);
    pickerLayout->addWidget(structureMode_);

    add_ = iconButton(glyphIcon(QStringLiteral("list-add"), QStringLiteral("+")), tr("Tilføj række"), bar);
    // onClick wraps the call so a click does nothing once the browser is gone.
    onClick(add_, [](TableBrowser& b) { b.addRow(); });
    delete_ = iconButton(glyphIcon(QStringLiteral("list-remove"), QStringLiteral("−")), tr("Slet valgte rækker"), bar);
    // Deletes the current selection; refreshBar enables this button only when rows are selected
    // and canEdit() holds.
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (browser_)
            browser_->deleteRows(browser_->selectedRows());
    });
    filter_ = iconButton(glyphIcon(QStringLiteral("view-filter"), QStringLiteral("▽")), tr("Filtrér (Ctrl+Alt+F)"), bar);
    // Checkable for its look only: refreshBar sets the checked state from the filter set, not from
    // the click.
    filter_->setCheckable(true);
    onClick(filter_, [](TableBrowser& b) { b.toggleFilters(); });

    pendingGroup_ = new QWidget(bar);
    pendingCount_ = plainLabel(QString(), pendingGroup_);
    setStatusTextColor(pendingCount_, StatusColor::pending);
    QFont medium = pendingCount_->font();
    medium.setWeight(QFont::Medium);
    pendingCount_->setFont(medium);
    showSQL_ = new QPushButton(tr("Vis SQL"), pendingGroup_);
    showSQL_->setFlat(true);
    connect(showSQL_, &QPushButton::clicked, this, &TableBrowserView::showSQLPreview);
    discard_ = new QPushButton(tr("Kassér"), pendingGroup_);
    discard_->setFlat(true);
    connect(discard_, &QPushButton::clicked, this, [this] {
        if (browser_)
            browser_->discardEdits();
    });
    // Index 0 is the save button and index 1 a spinner page; refreshBar switches between them by
    // whether a save runs.
    saveStack_ = new QStackedWidget(pendingGroup_);
    save_ = new QPushButton(tr("Gem"), saveStack_);
    setPlainToolTip(save_, tr("Gem ændringer (Ctrl+S)"));
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &TableBrowserView::save);
    saveStack_->addWidget(save_);
    auto* savingPage = new QWidget(saveStack_);
    auto* savingLayout = new QHBoxLayout(savingPage);
    savingLayout->setContentsMargins(0, 0, 0, 0);
    savingLayout->addWidget(spinner(40, savingPage, tr("Gemmer")), 0, Qt::AlignCenter);
    saveStack_->addWidget(savingPage);
    // The larger of the button's hint and a width of 60, so swapping in the spinner does not move
    // the rest of the bar.
    saveStack_->setFixedSize(save_->sizeHint().expandedTo(QSize(60, 0)));
    auto* pendingLayout = new QHBoxLayout(pendingGroup_);
    pendingLayout->setContentsMargins(0, 0, 0, 0);
    pendingLayout->setSpacing(10);
    pendingLayout->addWidget(pendingCount_);
    pendingLayout->addWidget(showSQL_);
    pendingLayout->addWidget(discard_);
    pendingLayout->addWidget(saveStack_);

    // Cut where the bar is narrow, rather than making the window wider.
    saveState_ = new ElidedLabel(QString(), Qt::ElideRight, bar);
    // Hidden until refreshBar has a state or a note to show.
    saveState_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    saveState_->hide();
    // Shown only while a save waits for another session's lock.
    stopSave_ = new QPushButton(tr("Stop"), bar);
    setPlainToolTip(stopSave_, tr("Stop gemningen: intet bliver gemt, og ændringerne bliver her."));
    stopSave_->hide();
    connect(stopSave_, &QPushButton::clicked, this, [this] {
        if (browser_)
            browser_->stopSave();
    });
    // Single shot: a note disappears saveNoteMs after the latest showSaveNote, which restarts the
    // timer.
    saveNoteTimer_ = new QTimer(this);
    saveNoteTimer_->setSingleShot(true);
    saveNoteTimer_->setInterval(saveNoteMs);
    connect(saveNoteTimer_, &QTimer::timeout, this, [this] {
        saveNote_.clear();
        refreshBar();
    });

    statusGroup_ = new QWidget(bar);
    status_ = plainLabel(QString(), statusGroup_);
    status_->setForegroundRole(QPalette::PlaceholderText);
    QFont tabular = status_->font();
    // 95 percent of the label's size, with a monospace hint so the numbers keep their width while
    // paging.
    tabular.setPointSizeF(tabular.pointSizeF() * 0.95);
    tabular.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    status_->setFont(tabular);
    barSpinner_ = spinner(30, statusGroup_);
    auto* statusLayout = new QHBoxLayout(statusGroup_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    statusLayout->addWidget(status_);
    statusLayout->addWidget(barSpinner_);

    previous_ = iconButton(glyphIcon(QStringLiteral("go-previous"), QStringLiteral("‹")), tr("Forrige side"), bar);
    onClick(previous_, [](TableBrowser& b) { b.previousPage(); });
    next_ = iconButton(glyphIcon(QStringLiteral("go-next"), QStringLiteral("›")), tr("Næste side"), bar);
    onClick(next_, [](TableBrowser& b) { b.nextPage(); });
    reload_ = iconButton(glyphIcon(QStringLiteral("view-refresh"), QStringLiteral("⟳")), tr("Genindlæs"), bar);
    onClick(reload_, [](TableBrowser& b) { b.reload(true); });
    auto* paging = new QHBoxLayout;
    paging->setSpacing(2);
    paging->addWidget(previous_);
    paging->addWidget(next_);

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(10);
    layout->addWidget(picker);
    layout->addWidget(add_);
    layout->addWidget(delete_);
    layout->addWidget(filter_);
    // The stretch pushes the save state, pending group, status and paging to the right edge.
    layout->addStretch(1);
    layout->addWidget(saveState_);
    layout->addWidget(stopSave_);
    layout->addWidget(pendingGroup_);
    layout->addWidget(statusGroup_);
    layout->addLayout(paging);
    layout->addWidget(reload_);
    return bar;
}

// Calls are dropped once the browser is gone, so no button needs its own null check.
void TableBrowserView::onClick(QAbstractButton* button, std::function<void(TableBrowser&)> call)
{
    connect(button, &QAbstractButton::clicked, this, [this, call = std::move(call)] {
        if (browser_)
            call(*browser_);
    });
}

// Zero without a browser; otherwise it counts updated, new and deleted rows plus rows that open
// editors would update.
qint64 TableBrowserView::pendingCount() const
{
    if (!browser_)
        return 0;
    return browser_->pendingChangeCount();
}

// The shown range is offset+1 to offset+rows in the locale's number format: offset 100 with 50
// rows gives 101 and 150, then "af" and the total when known, with a tilde before an estimated
// one. A result with no rows reads "Ingen rækker".
QString TableBrowserView::statusText() const
{
    if (!browser_)
        return {};
    const QLocale locale;
    const auto& result = browser_->result();
    const qint64 rows = result ? result->rowCount() : 0;
    QString text;
    if (rows == 0) {
        text = tr("Ingen rækker");
    } else {
        text = locale.toString(browser_->pager().offset() + 1) + QChar(0x2013) + locale.toString(browser_->pager().offset() + rows);
        if (const std::optional<qint64> total = browser_->pager().totalCount()) {
            text += QLatin1Char(' ') + tr("af") + QLatin1Char(' ');
            if (browser_->pager().countIsEstimate())
                text += QLatin1Char('~');
            text += locale.toString(*total);
        }
    }
    // The elapsed time is added whenever a result exists, even an empty one, and rounded to whole
    // milliseconds by %.0f.
    if (result)
        text += QStringLiteral(" · ") + QString::asprintf("%.0f ms", result->meta().elapsedMs);
    return text;
}

// The save button's and Ctrl+S's path. It returns quietly when nothing is pending, a save is
// running or a question is open; otherwise it asks before saving and starts the commit on a yes.
void TableBrowserView::save()
{
    // Ctrl+S and the menu leave the focus in an open cell editor: its value is saved too.
    if (browser_)
        browser_->commitOpenEditUnlessSaving();
    if (!browser_ || pendingCount() == 0)
        return;
    // A second press or Ctrl+S while the batch is under way must not send it again.
    if (browser_->changeSaver()->saving() || productionAlert_)
        return;
    // Each question that opens is kept in productionAlert_, which is what the guard above tests
    // while it is open.
    askBeforeSaving(
        browser_, host_, this, [this](QMessageBox* question) { productionAlert_ = question; },
        [this](bool confirmed) {
            if (confirmed)
                startCommit();
        });
}

// Checks again for a running save, because the questions may have been answered after another save
// started.
void TableBrowserView::startCommit()
{
    if (!browser_ || browser_->changeSaver()->saving())
        return;
    QPointer<TableBrowserView> self(this);
    // The view may be gone by the time the save ends, so the answer checks self first. Failures
    // other than a stop open a notice; stops are told by followSave's note.
    browser_->commit([self](Expected<void, EngineError> saved) {
        // A stop the user asked for is told in the bar.
        if (self && !saved && saved.error().code != QLatin1String(ChangeSaver::stoppedCode))
            self->showSaveError(saved.error());
    });
    // Redraws at once so the bar switches to the saving state right after commit is called.
    refresh();
}

// While a save runs, it clears any note left from an earlier save and sets two flags that stay
// true for the rest of this save: that it waited for a lock, and that it was asked to stop. When
// the save ends, a success after waiting gives a success note, and a failure after a stop gives a
// warning note. A quick success and other failures give none, since a failure already opened a
// notice. The flags are reset for the next save.
void TableBrowserView::followSave()
{
    if (!browser_)
        return;
    if (browser_->changeSaver()->saving()) {
        if (saveNoteTimer_->isActive()) {
            saveNoteTimer_->stop();
            saveNote_.clear();
            refreshBar();
        }
        saveWaited_ = saveWaited_ || browser_->changeSaver()->waitsForLock();
        saveStopped_ = saveStopped_ || browser_->changeSaver()->stopping();
        return;
    }
    // The edits are gone when a save has ended saved.
    const bool saved = !browser_->hasUnsavedEdits();
    if (saved && saveWaited_)
        showSaveNote(tr("Ændringerne er gemt."), StatusColor::success);
    else if (!saved && saveStopped_)
        showSaveNote(tr("Gemningen blev stoppet. Intet blev gemt."), StatusColor::warning);
    saveWaited_ = false;
    saveStopped_ = false;
}

void TableBrowserView::showSaveNote(const QString& note, StatusColor color)
{
    saveNote_ = note;
    saveNoteColor_ = color;
    saveNoteTimer_->start();
    refreshBar();
}

// Only one failure notice at a time: the earlier one is closed before the new one opens.
void TableBrowserView::showSaveError(const EngineError& error)
{
    if (saveErrorAlert_)
        saveErrorAlert_->close();
    saveErrorAlert_ = showSaveFailure(error, this);
}

// Offers to discard the pending edits when the browser refuses a step. Nothing is asked without a
// browser, while a save runs or while the same question is already open.
void TableBrowserView::askToDiscard()
{
    // The browser refused a step (a header click, Return in the filter bar) that would drop
    // the pending edits: offer to discard them, never drop them unasked.
    if (!browser_ || pendingEditsAlert_ || browser_->changeSaver()->saving())
        return;
    // Kept in pendingEditsAlert_ so repeated refusals, such as several header clicks, open one
    // question, not a stack of them.
    pendingEditsAlert_ = ask(this,
                             Question{tr("Ændringerne er ikke gemt"),
                                      tr("Gem eller kassér de %1 ændringer, før tabellen indlæses igen.").arg(pendingCount()),
                                      tr("Kassér ændringer")},
                             [this](Answer answer) {
                                 // The step the user asked for is carried out once the edits are gone.
                                 if (answer == Answer::confirm && browser_ && !browser_->changeSaver()->saving())
                                     browser_->discardEditsAndContinue();
                             });
}

// Asks the browser for the SQL a save would run and shows it in a sheet. Only the newest request's
// answer is used.
void TableBrowserView::showSQLPreview()
{
    if (!browser_)
        return;
    // Each request replaces the sheet that is open. An answer that keeps the user waiting
    // while it is made (values of megabytes) gets a sheet with a spinner first; one closed
    // meanwhile is not opened again. One waiting behind another call on the connection opens
    // its sheet when the statements are there.
    const quint64 request = ++previewRequests_;
    if (previewSheet_)
        previewSheet_->close();
    // An answer opens its own sheet when none waits for it, so a sheet made for the request
    // tells that it was answered.
    waitForPreview(request);
    QPointer<TableBrowserView> self(this);
    browser_->previewChanges([self, request](Expected<QStringList, EngineError> outcome) {
        if (!self || request != self->previewRequests_)
            return;
        // Trace for request 3: when the answer comes before the delay, previewWaitedFor_ is not 3,
        // so a sheet is opened and filled, and openPreviewSheet sets previewWaitedFor_ to 3, so
        // the timer later returns. When the spinner sheet opened first, the answer fills it, or is
        // dropped if the user closed it.
        const bool waited = self->previewWaitedFor_ == request;
        if (waited && !self->previewSheet_)
            return;
        SQLPreviewSheet* sheet = waited ? self->previewSheet_.data() : self->openPreviewSheet();
        if (outcome.has_value())
            sheet->present(outcome.value(), std::nullopt);
        else
            sheet->present({}, outcome.error().errorDescription());
    });
}

// After previewSpinnerDelayMs, if the request is still the newest and has no sheet, it waits again
// while the preview is queued behind another call on the connection, and otherwise opens a sheet
// with a spinner.
void TableBrowserView::waitForPreview(quint64 request)
{
    QTimer::singleShot(previewSpinnerDelayMs, this, [this, request] {
        if (request != previewRequests_ || previewWaitedFor_ == request)
            return;
        if (browser_ && browser_->changeSaver()->previewQueued())
            waitForPreview(request);
        else
            openPreviewSheet();
    });
}

// Closes any open sheet and opens a new one for the newest request. The dialect comes from the
// host's database kind, Postgres without a host; the sheet deletes itself when it is closed.
SQLPreviewSheet* TableBrowserView::openPreviewSheet()
{
    if (previewSheet_)
        previewSheet_->close();
    const Dialect dialect = browser_ && browser_->host() ? dialectOf(browser_->host()->databaseKind()) : Dialect::postgres;
    auto* sheet = new SQLPreviewSheet(dialect, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    previewSheet_ = sheet;
    // Marks the newest request as having a sheet, which both showSQLPreview's answer and
    // waitForPreview check.
    previewWaitedFor_ = previewRequests_;
    sheet->open();
    return sheet;
}

// Keeps the segments in step with the browser's mode and starts loading the structure when
// Struktur is shown and no structure is held yet.
void TableBrowserView::modeChanged()
{
    if (!browser_)
        return;
    const bool structure = browser_->mode() == BrowserMode::structure;
    (structure ? structureMode_ : dataMode_)->setChecked(true);
    if (structure && !browser_->structureLoader()->structure())
        browser_->structureLoader()->start();
    refresh();
}

void TableBrowserView::refresh()
{
    refreshGridArea();
    refreshBar();
}

// Picks the shown page: the structure view or the data page, then in the grid area an error before
// a result before the blank page.
void TableBrowserView::refreshGridArea()
{
    if (!browser_)
        return;
    const bool structure = browser_->mode() == BrowserMode::structure;
    content_->setCurrentWidget(structure ? static_cast<QWidget*>(structure_) : dataPage_);
    filterBar_->setVisible(browser_->filterSet().shown());
    filterDivider_->setVisible(browser_->filterSet().shown());
    if (const std::optional<QString>& error = browser_->error()) {
        errorPanel_->setMessage(*error);
        gridArea_->setCurrentWidget(errorPanel_);
    } else if (browser_->result()) {
        gridArea_->setCurrentWidget(grid_);
    } else {
        gridArea_->setCurrentWidget(blank_);
    }
    // The large spinner only while loading with no result at all; while a later page loads, the
    // old page stays and the bar's spinner shows instead.
    gridSpinner_->setVisible(browser_->loading() && !browser_->result());
}

void TableBrowserView::refreshBar()
{
    if (!browser_)
        return;
    const bool data = browser_->mode() == BrowserMode::data;
    const bool pending = pendingCount() > 0;
    const bool saving = browser_->changeSaver()->saving();
    const bool editable = browser_->editableTable();

    // Add and delete are shown for editable tables in data mode, but enabled only while canEdit()
    // holds, which is off while a page loads or a save runs.
    add_->setVisible(data && editable);
    delete_->setVisible(data && editable);
    add_->setEnabled(browser_->canEdit());
    delete_->setEnabled(browser_->canEdit() && !browser_->selectedRows().empty());
    filter_->setVisible(data);
    bool anyEnabled = false;
    for (const FilterItem& item : browser_->filterSet().rows())
        anyEnabled = anyEnabled || item.enabled;
    // The filled symbol only while the bar is open with a filter that is on.
    const bool filtering = browser_->filterSet().shown() && anyEnabled;
    filter_->setChecked(filtering);
    filter_->setIcon(filtering ? themeIcon(
                         QStringLiteral("view-filter"),
                         [] { return glyphIcon(QStringLiteral("view-filter"), QStringLiteral("▼")); },
                         QStringLiteral("view-filter-active"))
                               : glyphIcon(QStringLiteral("view-filter"), QStringLiteral("▽")));

    // The pending group and the status group take turns: the status and its spinner show only when
    // nothing is pending.
    pendingGroup_->setVisible(pending);
    pendingCount_->setText(tr("%1 ændringer").arg(pendingCount()));
    showSQL_->setEnabled(!saving);
    discard_->setEnabled(!saving);
    saveStack_->setCurrentIndex(saving ? 1 : 0);

    // Only a running save can wait for a lock; a note kept from a finished save shows only when
    // neither state below applies.
    const bool waiting = saving && browser_->changeSaver()->waitsForLock();
    QString saveState = saveNote_;
    StatusColor saveStateColor = saveNoteColor_;
    // Stopping outranks waiting, which outranks the timed note.
    if (saving && browser_->changeSaver()->stopping()) {
        saveState = tr("Stopper gemningen…");
        saveStateColor = StatusColor::pending;
    } else if (waiting) {
        saveState = tr("Venter på en anden sessions lås");
        saveStateColor = StatusColor::warning;
    }
    saveState_->setText(saveState);
    setStatusTextColor(saveState_, saveStateColor);
    saveState_->setVisible(!saveState.isEmpty());
    stopSave_->setVisible(waiting);
    // Disabled once a stop was asked for, so it cannot be sent twice.
    stopSave_->setEnabled(!browser_->changeSaver()->stopping());

    statusGroup_->setVisible(!pending && data);
    status_->setText(statusText());
    // A table that cannot be edited explains why in the status tooltip: the page's key fault, or
    // the general text when there is none.
    setPlainToolTip(status_, editable ? QString() : browser_->shownPage().keyFault().value_or(ShownPage::notEditableText()));
    barSpinner_->setVisible(browser_->loading());

    previous_->setVisible(data);
    next_->setVisible(data);
    reload_->setVisible(data);
    const bool loading = browser_->loading();
    // An offset of 1 or more means an earlier page exists; paging is disabled while edits are
    // pending, since the browser refuses it then.
    previous_->setEnabled(browser_->pager().offset() >= 1 && !loading && !pending);
    next_->setEnabled(browser_->hasNextPage() && !loading && !pending);
    // Reload stays enabled while a page loads, because reload cancels the previous load.
    reload_->setEnabled(!pending && !saving);
}

bool TableBrowserView::showsGridSpinner() const
{
    // Uses isHidden, which reads the spinner's own flag, so the answer holds even when this view
    // is not on screen.
    return gridArea_->currentWidget() == blank_ && !gridSpinner_->isHidden();
}

bool TableBrowserView::showsBarSpinner() const
{
    return !statusGroup_->isHidden() && !barSpinner_->isHidden();
}

#include "moc_TableBrowserView.cpp"
