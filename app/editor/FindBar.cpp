/*
 * A find-and-replace bar bound to one SQLTextView. Searching runs over a cached copy of the
 * document's text. matches_ holds the sorted start offsets of the needle, current_ indexes the
 * selected match, and anchor_ is where an incremental search begins. setCurrent selects a match in
 * the editor, then refreshes the count and the marks; mark hands the visible matches to the marks_
 * callback. Document edits invalidate the cache and queue a rescan through the zero-delay timer,
 * and each replacement ends by searching again.
 */
#include "editor/FindBar.h"

#include "editor/SQLTextView.h"
#include "editor/SQLEditorText.h"
#include "editor/TextSearch.h"
#include "platform/Icons.h"
#include "tab/IconButton.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Marks beyond this many in view are not drawn (a one-letter search in a dense script).
constexpr qsizetype maxMarks = 2000;

}  // namespace

FindBar::FindBar(SQLTextView* editor, std::function<void(const QList<QTextEdit::ExtraSelection>&)> marks,
                 QWidget* parent)
    : QWidget(parent), editor_(editor), marks_(std::move(marks))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setAccessibleName(tr("Søg i SQL"));

    search_ = new LineEdit(this);
    search_->setPlaceholderText(tr("Søg"));
    search_->setAccessibleName(tr("Søg efter"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(220);
    previous_ = iconButton(desktopIcon(QStringLiteral("go-up"), QStyle::SP_ArrowUp), tr("Forrige resultat (Shift+F3)"), this);
    next_ = iconButton(desktopIcon(QStringLiteral("go-down"), QStyle::SP_ArrowDown), tr("Næste resultat (F3)"), this);
    case_ = textButton(QStringLiteral("Aa"), tr("Forskel på store og små bogstaver"), this);
    case_->setAccessibleName(tr("Forskel på store og små bogstaver"));
    case_->setCheckable(true);
    count_ = plainLabel(QString(), this);
    count_->setAccessibleName(tr("Antal fundne"));
    count_->setForegroundRole(QPalette::PlaceholderText);
    // The label is made wide enough for five-digit counts, so the row does not shift as the count
    // changes.
    count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("00000 af 00000")));
    replaceToggle_ = textButton(tr("Erstat…"), tr("Vis erstatning (Ctrl+H)"), this);
    replaceToggle_->setCheckable(true);
    done_ = textButton(tr("Færdig"), tr("Luk søgningen (Esc)"), this);

    replaceRow_ = new QWidget(this);
    replace_ = new LineEdit(replaceRow_);
    replace_->setPlaceholderText(tr("Erstat med"));
    replace_->setAccessibleName(tr("Erstat med"));
    replace_->setMinimumWidth(220);
    replaceOne_ = textButton(tr("Erstat"), tr("Erstat det aktuelle resultat"), replaceRow_);
    replaceAll_ = textButton(tr("Erstat alle"), tr("Erstat alle resultater"), replaceRow_);

    auto* findRow = new QHBoxLayout;
    findRow->setSpacing(6);
    findRow->addWidget(search_, 1);
    findRow->addWidget(previous_);
    findRow->addWidget(next_);
    findRow->addWidget(case_);
    findRow->addWidget(count_);
    findRow->addStretch(0);
    findRow->addWidget(replaceToggle_);
    findRow->addWidget(done_);
    auto* replaceLayout = new QHBoxLayout(replaceRow_);
    replaceLayout->setContentsMargins(0, 0, 0, 0);
    replaceLayout->setSpacing(6);
    replaceLayout->addWidget(replace_, 1);
    replaceLayout->addWidget(replaceOne_);
    replaceLayout->addWidget(replaceAll_);
    replaceLayout->addStretch(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 5, 10, 5);
    column->setSpacing(4);
    column->addLayout(findRow);
    column->addWidget(replaceRow_);
    replaceRow_->hide();
    hide();

    // The filters let Return in either field step through the matches or replace one.
    search_->installEventFilter(this);
    replace_->installEventFilter(this);
    // A change of needle or of case sensitivity searches again from anchor_.
    connect(search_, &QLineEdit::textChanged, this, &FindBar::search);
    connect(case_, &QToolButton::toggled, this, &FindBar::search);
    connect(next_, &QToolButton::clicked, this, &FindBar::findNext);
    connect(previous_, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(replaceToggle_, &QToolButton::toggled, this, &FindBar::setReplaceShown);
    connect(replaceOne_, &QToolButton::clicked, this, &FindBar::replaceCurrent);
    connect(replaceAll_, &QToolButton::clicked, this, &FindBar::replaceAll);
    connect(done_, &QToolButton::clicked, this, &FindBar::close);

    // The connection is kept so followDocument can move it to another document.
    documentWatch_ = connect(editor_->document(), &QTextDocument::contentsChange, this, &FindBar::documentChanged);
    // Only caret moves made by the user become the anchor. setCurrent raises selecting_ while it
    // moves the selection itself.
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!selecting_)
            anchor_ = editor_->textCursor().selectionStart();
    });
    // Only matches in view are drawn, so scrolling marks again.
    connect(editor_->verticalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::mark);
    // Edits made while the bar is open are searched again once they settle.
    again_.setSingleShot(true);
    // A zero interval fires after the current events are processed. Restarting the timer folds
    // several change signals from one edit into one rescan.
    again_.setInterval(0);
    connect(&again_, &QTimer::timeout, this, [this] {
        if (isVisible())
            rescan();
    });
    showCount();
}

void FindBar::open()
{
    const QTextCursor cursor = editor_->textCursor();
    const QString selected = cursor.selectedText();
    // Even when nothing is selected, incremental search starts at the caret.
    anchor_ = cursor.selectionStart();
    const bool wasVisible = isVisible();
    show();
    // A selection spanning lines contains U+2029 and is not used as the needle. A new needle
    // searches through textChanged. An already open bar keeps its matches.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        search_->setText(selected);
    else if (!wasVisible)
        search();
    search_->setFocus(Qt::ShortcutFocusReason);
    // Everything is selected, so typing replaces the previous needle.
    search_->selectAll();
}

void FindBar::openReplace()
{
    open();
    replaceToggle_->setChecked(true);
}

void FindBar::close()
{
    hide();
    // The marks are cleared before focus goes back to the text.
    marks_({});
    editor_->setFocus(Qt::OtherFocusReason);
}

void FindBar::setReplaceShown(bool shown)
{
    replaceRow_->setVisible(shown);
    // Focus moves only when the bar is showing. openReplace opens the bar first, so the field is
    // focused there.
    if (shown && isVisible())
        replace_->setFocus(Qt::OtherFocusReason);
}

Qt::CaseSensitivity FindBar::caseSensitivity() const
{
    return case_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

const QString& FindBar::text()
{
    // The text is rebuilt only on demand after a document change has invalidated it.
    if (!textValid_) {
        text_ = TextSearch::documentText(*editor_->document());
        textValid_ = true;
    }
    return text_;
}

void FindBar::documentChanged(int from, int removed, int added)
{
    if (!textValid_)
        return;
    // The colouring reports its formats as changes too; those leave the text as it was.
    if (removed == added && from + added <= text_.size()) {
        QTextCursor range(editor_->document());
        range.setPosition(from);
        // The end is clamped to exclude the document's final block separator. The size check then
        // catches a piece shortened by that clamp.
        range.setPosition(std::min(from + added, editor_->document()->characterCount() - 1), QTextCursor::KeepAnchor);
        QString piece = range.selectedText();
        // selectedText gives block breaks as U+2029. They become '\n' before comparing with the
        // cached text.
        piece.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        if (QStringView(text_).mid(from, piece.size()) == piece && piece.size() == qsizetype(added))
            return;
    }
    textValid_ = false;
    if (isVisible())
        again_.start();
}

void FindBar::followDocument()
{
    // The old document's signal is dropped so its changes stop reaching this bar.
    disconnect(documentWatch_);
    documentWatch_ = connect(editor_->document(), &QTextDocument::contentsChange, this, &FindBar::documentChanged);
    textValid_ = false;
    if (isVisible())
        again_.start();
}

void FindBar::search()
{
    const QString needle = search_->text();
    matches_ = TextSearch::findAll(text(), needle, caseSensitivity());
    needleLength_ = needle.size();
    // firstFrom picks the current match for anchor_. A negative index selects nothing.
    setCurrent(TextSearch::firstFrom(matches_, anchor_));
}

void FindBar::rescan()
{
    // The user is editing the text: the caret stays where it is; the current match is the one
    // still selected, if any.
    matches_ = TextSearch::findAll(text(), search_->text(), caseSensitivity());
    const QTextCursor cursor = editor_->textCursor();
    // Example: matches {4, 20}, needle length 3. A selection of 20..23 makes current_ 1; a
    // selection of 20..22 gives -1.
    const auto it = std::lower_bound(matches_.cbegin(), matches_.cend(), qsizetype(cursor.selectionStart()));
    const bool selected = it != matches_.cend() && *it == cursor.selectionStart()
        && cursor.selectionEnd() - cursor.selectionStart() == needleLength_;
    current_ = selected ? it - matches_.cbegin() : -1;
    showCount();
    mark();
}

void FindBar::setCurrent(qsizetype index)
{
    current_ = index;
    if (index >= 0) {
        QTextCursor cursor(editor_->document());
        cursor.setPosition(int(matches_[index]));
        cursor.setPosition(int(matches_[index] + needleLength_), QTextCursor::KeepAnchor);
        // The flag keeps this selection from moving anchor_.
        selecting_ = true;
        editor_->setTextCursor(cursor);
        selecting_ = false;
        editor_->ensureCursorVisible();
    }
    showCount();
    mark();
}

void FindBar::showCount()
{
    if (search_->text().isEmpty())
        count_->clear();
    else if (matches_.isEmpty())
        count_->setText(tr("Ingen resultater"));
    else if (current_ < 0)
        count_->setText(tr("%1 fundet").arg(matches_.size()));
    else
        count_->setText(tr("%1 af %2").arg(current_ + 1).arg(matches_.size()));
}

void FindBar::mark()
{
    if (!isVisible() || matches_.isEmpty()) {
        marks_({});
        return;
    }
    // Matches of a text that has changed since are not marked: the search runs again.
    if (!textValid_)
        return;
    // Only the matches in view are drawn, by the lines shown (a line of 200,000 characters is
    // one block); scrolling marks the next ones.
    const auto [first, last] = editor_->shownRange();
    // The search starts needleLength_-1 before the first shown position, so a match that begins
    // above the view but reaches into it is marked. Example: first 100, length 5 takes matches
    // from 96.
    auto from = std::lower_bound(matches_.begin(), matches_.end(), first - needleLength_ + 1);
    const auto to = std::upper_bound(from, matches_.end(), last);
    QTextCharFormat found;
    found.setBackground(QColor(0xff, 0xe5, 0x6b, 0xa0));
    QList<QTextEdit::ExtraSelection> marks;
    // The current match is skipped here and appended last with its own format, so it is drawn over
    // the others even outside the cap.
    for (qsizetype n = 0; from != to && n < maxMarks; ++from, ++n) {
        if (current_ >= 0 && *from == matches_[current_])
            continue;
        QTextEdit::ExtraSelection mark{QTextCursor(editor_->document()), found};
        mark.cursor.setPosition(int(*from));
        mark.cursor.setPosition(int(*from + needleLength_), QTextCursor::KeepAnchor);
        marks.append(mark);
    }
    if (current_ >= 0) {
        QTextCharFormat now;
        now.setBackground(QColor(0xff, 0x9f, 0x0a, 0xc0));
        QTextEdit::ExtraSelection mark{QTextCursor(editor_->document()), now};
        mark.cursor.setPosition(int(matches_[current_]));
        mark.cursor.setPosition(int(matches_[current_] + needleLength_), QTextCursor::KeepAnchor);
        marks.append(mark);
    }
    marks_(marks);
}

void FindBar::findNext()
{
    if (!isVisible())
        open();
    // Text that has changed since the last search is searched again first.
    if (!textValid_)
        search();
    const QTextCursor cursor = editor_->textCursor();
    // Starting from the selection's end skips the match already selected. Example: a match
    // selected at 10..13 searches from 13.
    setCurrent(TextSearch::firstFrom(matches_, cursor.hasSelection() ? cursor.selectionEnd() : cursor.position()));
}

void FindBar::findPrevious()
{
    if (!isVisible())
        open();
    if (!textValid_)
        search();
    // Searching back from the selection's start leaves the selected match out.
    setCurrent(TextSearch::lastBefore(matches_, editor_->textCursor().selectionStart()));
}

void FindBar::replaceCurrent()
{
    // A read-only text (one still going in, too) is searched, never changed.
    if (editor_->isReadOnly())
        return;
    if (!textValid_)
        search();
    if (current_ < 0)
        return;
    const qsizetype at = matches_[current_];
    QTextCursor cursor(editor_->document());
    cursor.beginEditBlock();
    cursor.setPosition(int(at));
    cursor.setPosition(int(at + needleLength_), QTextCursor::KeepAnchor);
    SQLEditorText::insert(cursor, replace_->text());
    cursor.endEditBlock();
    // On to the next match after the replaced text.
    anchor_ = at + replace_->text().size();
    search();
}

void FindBar::replaceAll()
{
    if (editor_->isReadOnly())
        return;
    if (!textValid_)
        search();
    if (matches_.isEmpty())
        return;
    // The stretch from the first match to the end of the last, replaced in one pass and put in
    // as a paste goes in: one step to undo, and a long one a piece per turn of the event loop.
    // An insertion per match held the window for seconds with a million of them.
    const QString with = replace_->text();
    const QStringView from = text();
    const qsizetype first = matches_.first();
    const qsizetype end = matches_.last() + needleLength_;
    QString replaced;
    // The reservation is the span plus any growth per match. Example: matches {2, 10}, needle 3,
    // replacement "abcd": first 2, end 13, reserving 11 + 2*1 = 13. That is exactly the length the
    // loop builds: "abcd", the 5 characters 5..10, then "abcd".
    replaced.reserve(end - first + matches_.size() * std::max<qsizetype>(0, with.size() - needleLength_));
    qsizetype at = first;
    for (qsizetype match : std::as_const(matches_)) {
        replaced += from.sliced(at, match - at);
        replaced += with;
        at = match + needleLength_;
    }
    // Only the stretch from the first match to the end of the last is replaced.
    editor_->replaceText(first, end, replaced);
    search();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Return in the search field is consumed. Shift+Return steps back, plain Return steps
        // forward.
        if (isReturn && watched == search_) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
        // Return in the replace field replaces the current match.
        if (isReturn && watched == replace_) {
            replaceCurrent();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent* event)
{
    // Escape from any control of the bar (the fields and buttons leave it unhandled).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Any other key goes on to the base class.
    QWidget::keyPressEvent(event);
}

#include "moc_FindBar.cpp"
