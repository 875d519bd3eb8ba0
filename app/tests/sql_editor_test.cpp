// The SQL editor: colouring, the highlighter's incremental passes, keys, completion and the
// statement under the caret.
#include "editor/CompletionPopup.h"
#include "editor/EditorProxy.h"
#include "editor/FindBar.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/TextSearch.h"
#include "editor/SQLTextView.h"
#include "editor/SQLColouring.h"
#include "editor/SQLCompletion.h"
#include "editor/SQLEditorText.h"
#include "editor/SQLHighlighter.h"
#include "base/BackgroundPool.h"
#include "base/VisibleName.h"
#include "hostile_values.h"
#include "platform/Settings.h"
#include "qt_print.h"
#include "wait_until.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using C = SQLColour;

// Spans written as (covered text, colour) pairs, easier to read than offsets.
std::vector<std::pair<QString, SQLColour>> coloured(const QString& text)
{
    std::vector<std::pair<QString, SQLColour>> out;
    for (const SQLColourSpan& s : SQLColouring::spans(text))
        out.emplace_back(text.mid(s.start, s.length), s.colour);
    return out;
}

struct ColourCase {
    const char* what;
    QString text;
    std::vector<std::pair<QString, SQLColour>> expected;
};

TEST(SQLColouringTest, ColoursEachKindOfToken)
{
    const QString q = QStringLiteral("'");
    const std::vector<ColourCase> cases = {
        {"lower-case keywords", QStringLiteral("select a from t"), {{QStringLiteral("select"), C::keyword}, {QStringLiteral("from"), C::keyword}}},
        {"mixed case", QStringLiteral("SeLeCt 1"), {{QStringLiteral("SeLeCt"), C::keyword}, {QStringLiteral("1"), C::number}}},
        {"keyword after a dot stays plain", QStringLiteral("t.select, t.x"), {}},
        {"line comment takes the keywords in it", QStringLiteral("x -- select from\nwhere"), {{QStringLiteral("-- select from"), C::comment}, {QStringLiteral("where"), C::keyword}}},
        {"block comment", QStringLiteral("/* a\nb */ end"), {{QStringLiteral("/* a\nb */"), C::comment}, {QStringLiteral("end"), C::keyword}}},
        {"unclosed block comment runs to the end", QStringLiteral("/* a\nselect"), {{QStringLiteral("/* a\nselect"), C::comment}}},
        {"string with a doubled quote", QStringLiteral("'it''s' x"), {{QStringLiteral("'it''s'"), C::string}}},
        {"unclosed string runs over lines", QStringLiteral("'abc\nselect"), {{QStringLiteral("'abc\nselect"), C::string}}},
        {"tagged dollar quote", QStringLiteral("$fn$ select 'x' $$ $fn$ from"), {{QStringLiteral("$fn$ select 'x' $$ $fn$"), C::string}, {QStringLiteral("from"), C::keyword}}},
        {"untagged dollar quote ends at the next $$", QStringLiteral("$$ a $$ select"), {{QStringLiteral("$$ a $$"), C::string}, {QStringLiteral("select"), C::keyword}}},
        {"unclosed dollar quote runs to the end", QStringLiteral("$q$ select\nfrom"), {{QStringLiteral("$q$ select\nfrom"), C::string}}},
        {"positional parameter is a number", QStringLiteral("where a = $1"), {{QStringLiteral("where"), C::keyword}, {QStringLiteral("1"), C::number}}},
        {"quoted identifier with a doubled quote", QStringLiteral("\"a\"\"b\" x"), {{QStringLiteral("\"a\"\"b\""), C::identifier}}},
        {"numbers", QStringLiteral("12 3.5 1e10"), {{QStringLiteral("12"), C::number}, {QStringLiteral("3.5"), C::number}, {QStringLiteral("1e10"), C::number}}},
        {"digits at the end of a word are the word's", QStringLiteral("abc123"), {}},
        {"non-keyword words are plain", QStringLiteral("users"), {}},
        {"non-ASCII digits are name characters, as the servers read them", QStringLiteral("x = \u0663\u0664"), {}},
    };
    for (const ColourCase& c : cases)
        EXPECT_EQ(coloured(c.text), c.expected) << c.what;
}

// What is drawn as code, string or comment is what each server reads as such.
TEST(SQLColouringTest, FollowsEachServersTokenRules)
{
    struct Case {
        const char* what;
        Dialect dialect;
        QString text;
        std::vector<std::pair<QString, SQLColour>> expected;
    };
    const std::vector<Case> cases = {
        {"a non-ASCII space is part of a name, so no dollar quote opens after it", Dialect::postgres, QStringLiteral("x\u2003$a$ delete --$a$"), {{QStringLiteral("delete"), C::keyword}, {QStringLiteral("--$a$"), C::comment}}},
        {"SQLite ends a line comment at LF only", Dialect::sqlite, QStringLiteral("-- a\rdelete\nend"), {{QStringLiteral("-- a\rdelete"), C::comment}, {QStringLiteral("end"), C::keyword}}},
        {"PostgreSQL ends it at CR too", Dialect::postgres, QStringLiteral("-- a\rdelete"), {{QStringLiteral("-- a"), C::comment}, {QStringLiteral("delete"), C::keyword}}},
        {"PostgreSQL comments nest", Dialect::postgres, QStringLiteral("/* /* */ delete */ end"), {{QStringLiteral("/* /* */ delete */"), C::comment}, {QStringLiteral("end"), C::keyword}}},
        {"SQLite comments do not", Dialect::sqlite, QStringLiteral("/* /* */ delete */"), {{QStringLiteral("/* /* */"), C::comment}, {QStringLiteral("delete"), C::keyword}}},
        {"E'' takes backslash escapes", Dialect::postgres, QStringLiteral("E'\\' delete' end"), {{QStringLiteral("E'\\' delete'"), C::string}, {QStringLiteral("end"), C::keyword}}},
        {"plain '' does not", Dialect::postgres, QStringLiteral("'\\' delete"), {{QStringLiteral("'\\'"), C::string}, {QStringLiteral("delete"), C::keyword}}},
        {"SQLite has no dollar quotes", Dialect::sqlite, QStringLiteral("$a$ delete $a$"), {{QStringLiteral("delete"), C::keyword}}},
        {"SQLite brackets and backticks quote names", Dialect::sqlite, QStringLiteral("[a delete] `b`"), {{QStringLiteral("[a delete]"), C::identifier}, {QStringLiteral("`b`"), C::identifier}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<QString, SQLColour>> got;
        for (const SQLColourSpan& s : SQLColouring::spans(c.text, c.dialect))
            got.emplace_back(c.text.mid(s.start, s.length), s.colour);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(SQLColouringTest, HugeLiteralNeedsNoBacktrackingStack)
{
    const QString body(300000, QLatin1Char('a'));
    for (const QString& text : {QStringLiteral("'") + body + QStringLiteral("' select"),
                                QStringLiteral("\"") + body + QStringLiteral("\" select"),
                                QStringLiteral("'") + body}) {
        const QList<SQLColourSpan> spans = SQLColouring::spans(text);
        ASSERT_FALSE(spans.isEmpty());
        EXPECT_EQ(spans.first().start, 0);
        EXPECT_GE(spans.first().length, 300001);
        if (text.endsWith(QLatin1String("select"))) {
            EXPECT_EQ(spans.last().colour, C::keyword);
        }
    }
}

TEST(SQLColouringTest, LimitAndBrokenText)
{
    EXPECT_TRUE(SQLColouring::spans(QString(SQLColouring::limit, QLatin1Char(' '))).isEmpty());
    EXPECT_FALSE(SQLColouring::spans(QString(SQLColouring::limit - 7, QLatin1Char(' ')) + QStringLiteral("select")).isEmpty());
    // A lone surrogate must not leave the whole text uncoloured.
    QString broken = QStringLiteral("select x");
    broken.insert(3, QChar(0xD800));
    EXPECT_EQ(coloured(broken).size(), 0u);  // "sel\uD800ect": neither half is a keyword
    broken = QStringLiteral("select ") + QChar(0xDC00) + QStringLiteral(" from");
    EXPECT_EQ(coloured(broken), (std::vector<std::pair<QString, SQLColour>>{{QStringLiteral("select"), C::keyword}, {QStringLiteral("from"), C::keyword}}));
    EXPECT_EQ(SQLColouring::keywords().size(), 187);
}

// The formats the highlighter gave each block, as (position, length, foreground) triples.
std::vector<std::tuple<int, int, QRgb>> drawnFormats(QTextDocument* doc)
{
    std::vector<std::tuple<int, int, QRgb>> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            if (r.length > 0)
                out.emplace_back(b.position() + r.start, r.length, r.format.foreground().color().rgb());
    }
    return out;
}

class SQLEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.ini")));
        view = std::make_unique<SQLTextView>(*settings);
        view->resize(600, 300);
        view->show();
        view->setFocus();
        QCoreApplication::processEvents();
    }

    // The whole text recoloured from scratch, to compare the incremental passes with.
    std::vector<std::tuple<int, int, QRgb>> freshFormats()
    {
        SQLTextView fresh(*settings);
        fresh.setSqlText(view->sqlText());
        waitUntil([&] { return !fresh.filling(); });
        fresh.highlighter()->rehighlight();
        return drawnFormats(fresh.document());
    }

    void type(const QString& text) { QTest::keyClicks(view.get(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view.get(), k, m); }
    void placeCaret(qsizetype at)
    {
        QTextCursor c = view->textCursor();
        c.setPosition(int(at));
        view->setTextCursor(c);
    }

    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<SQLTextView> view;
};

TEST_F(SQLEditorTest, EditsRecolourEveryBlockTheyChange)
{
    view->setSqlText(QStringLiteral("select a\nfrom t\n\nwhere x = 'y'\n\nselect 1;\n-- end"));
    view->highlighter()->rehighlight();
    struct Edit {
        const char* what;
        qsizetype at;
        QString typed;
    };
    // Each edit changes the colours of lines after the edited one (a blank line between them).
    const std::vector<Edit> edits = {
        {"open a string", 0, QStringLiteral("'")},
        {"close it again", 0, QStringLiteral("'")},
        {"open a block comment", 9, QStringLiteral("/*")},
        {"open a dollar quote", 0, QStringLiteral("$$")},
    };
    for (const Edit& e : edits) {
        placeCaret(e.at);
        type(e.typed);
        EXPECT_EQ(drawnFormats(view->document()), freshFormats()) << e.what;
    }
    // Deleting the opener of a comment that spans lines, and undoing edits.
    for (int i = 0; i < 6; ++i) {
        view->undo();
        EXPECT_EQ(drawnFormats(view->document()), freshFormats()) << "undo " << i;
    }
    // Removing a closing quote reaches back over the line before.
    view->setSqlText(QStringLiteral("x 'abc\ndef' select\n\nselect 'q'"));
    view->highlighter()->rehighlight();
    placeCaret(11);
    key(Qt::Key_Backspace);
    EXPECT_EQ(drawnFormats(view->document()), freshFormats());
}

TEST_F(SQLEditorTest, LongTextLosesItsColoursAndRegainsThem)
{
    QString text = QStringLiteral("select 1\n");
    while (text.size() + 100 < SQLColouring::limit)
        text += QString(99, QLatin1Char('x')) + QLatin1Char('\n');
    text += QString(SQLColouring::limit - 1 - text.size(), QLatin1Char('y'));
    view->setSqlText(text);
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    view->highlighter()->rehighlight();
    placeCaret(0);
    type(QStringLiteral("a"));  // reaches the limit
    EXPECT_TRUE(view->highlighter()->spans().isEmpty());
    key(Qt::Key_Backspace);
    EXPECT_FALSE(view->highlighter()->spans().isEmpty());
    EXPECT_EQ(drawnFormats(view->document()), freshFormats());
}

// Characters a text document cannot hold (CR, U+2029, U+FDD0) are shown as stand-ins and
// read back exactly: set, copied, pasted, typed next to, undone.
TEST_F(SQLEditorTest, ExactTextThroughStandIns)
{
    const QString exact = QStringLiteral("select 'a\r\nb\rc\u2029d\u2028e\u00a0f\uFDD0' -- x\ry");
    view->setSqlText(exact);
    EXPECT_EQ(view->sqlText(), exact);
    EXPECT_EQ(view->document()->blockCount(), 2);  // only the line feed breaks a line
    // Typing right after a stand-in types an ordinary character.
    placeCaret(exact.indexOf(u'\r') + 1);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\u21B5"));
    QCoreApplication::sendEvent(view.get(), &press);
    QString typed = exact;
    typed.insert(exact.indexOf(u'\r') + 1, QChar(0x21B5));
    EXPECT_EQ(view->sqlText(), typed);
    view->undo();
    EXPECT_EQ(view->sqlText(), exact);
    // Copy and paste carry the exact text.
    view->selectAll();
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), exact);
    view->moveCursor(QTextCursor::End);
    view->paste();
    EXPECT_EQ(view->sqlText(), exact + exact);
    view->undo();
    EXPECT_EQ(view->sqlText(), exact);
    // setSqlText of the same text changes nothing, not even the undo stack.
    view->setSqlText(exact);
    EXPECT_TRUE(view->document()->isRedoAvailable());
}

// A direction control would reorder the characters around it, so the script would read
// otherwise than what runs (the "Trojan Source" trick): set, pasted or typed, each is drawn as
// a "⇄" on a tint in its own place and read back exactly, while a "⇄" typed is the user's own.
TEST_F(SQLEditorTest, DirectionControlsShowAsMarkedStandInsAndRunAsWritten)
{
    const QString exact = QStringView(u"select 'abc\u202Edef', \"\u2066x\u2069\" -- \u202A\u202B\u202C\u202D\u2067\u2068").toString();
    QList<qsizetype> controls;
    QString drawn = exact;
    for (qsizetype i = 0; i < exact.size(); ++i) {
        if (isReorderingControl(exact[i].unicode())) {
            controls.append(i);
            drawn[i] = QChar(SQLEditorText::directionStandIn);
        }
    }
    // Key presses carrying each character, as an input method sends what no key has.
    const auto typeEach = [&](const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(view.get(), &press);
        }
    };
    const auto tinted = [&] {
        view->highlighter()->rehighlight();
        QList<qsizetype> at;
        const QTextBlock block = view->document()->firstBlock();
        for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
            if (r.format.hasProperty(QTextFormat::BackgroundBrush)) {
                for (int k = 0; k < r.length; ++k)
                    at.append(r.start + k);
            }
        }
        return at;
    };
    const struct {
        const char* way;
        std::function<void()> enter;
    } ways[] = {
        {"set", [&] { view->setSqlText(exact); }},
        {"pasted", [&] {
             QGuiApplication::clipboard()->setText(exact);
             view->paste();
         }},
        {"typed", [&] { typeEach(exact); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        view->setSqlText(QString());
        w.enter();
        EXPECT_EQ(view->sqlText(), exact);
        EXPECT_EQ(view->document()->toRawText(), drawn);
        EXPECT_EQ(tinted(), controls);
    }
    // A "⇄" typed right after a stand-in is an ordinary, untinted character.
    placeCaret(controls.first() + 1);
    typeEach(QString(QChar(SQLEditorText::directionStandIn)));
    EXPECT_EQ(view->sqlText(), QString(exact).insert(controls.first() + 1, QChar(SQLEditorText::directionStandIn)));
    EXPECT_EQ(tinted().size(), controls.size());
}

// Two long texts the same, or where they first differ (a long text printed whole helps no one).
::testing::AssertionResult sameText(const QString& actual, const QString& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size() << ", first differ at "
                                         << at << ": \"" << actual.mid(at, 20).toStdString() << "\" and \""
                                         << expected.mid(at, 20).toStdString() << "\"";
}

// The longest block of a document, in characters.
int longestBlock(const QTextDocument* document)
{
    int longest = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        longest = std::max(longest, b.length() - 1);
    return longest;
}

// However text comes in (set, pasted, dropped, typed, committed by an input method or put in
// through the accessibility interface), a long line is held in blocks short enough to lay out
// at once, direction controls are drawn as their stand-ins, the text reads back exactly, and
// what came in is one step to undo.
TEST_F(SQLEditorTest, EveryWayInHoldsLongLinesInPiecesAndDirectionControlsAsStandIns)
{
    const QString before = QStringLiteral("select 1;\n");
    QString controls;
    for (int i = 0; i < 5000; ++i)
        controls += QStringLiteral("\u202E x");
    QString words;
    while (words.size() < 60000)
        words += QStringLiteral("'ord' || ");
    const struct {
        const char* what;
        QString text;
    } texts[] = {
        {"a long literal", QStringLiteral("SELECT '%1';").arg(QString(100000, QLatin1Char('a')))},
        {"a long line of words", QStringLiteral("SELECT %1'';").arg(words)},
        {"direction controls", controls},
    };
    const auto sendTo = [](QObject* to, QEvent&& event) { QCoreApplication::sendEvent(to, &event); };
    const struct {
        const char* way;
        std::function<void(const QString&)> enter;
    } ways[] = {
        {"set", [&](const QString& t) { view->setSqlText(before + t); }},
        {"pasted", [&](const QString& t) {
             QGuiApplication::clipboard()->setText(t);
             view->paste();
         }},
        {"dropped", [&](const QString& t) {
             QMimeData data;
             data.setText(t);
             const QPoint at = view->cursorRect().center();
             sendTo(view->viewport(), QDragEnterEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier));
             sendTo(view->viewport(), QDragMoveEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier));
             sendTo(view->viewport(), QDropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier));
         }},
        {"typed", [&](const QString& t) { sendTo(view.get(), QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, t)); }},
        {"committed by an input method", [&](const QString& t) {
             QInputMethodEvent commit;
             commit.setCommitString(t);
             sendTo(view.get(), std::move(commit));
         }},
        {"put in through the accessibility interface", [&](const QString& t) {
             QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
             ASSERT_TRUE(iface && iface->editableTextInterface());
             iface->editableTextInterface()->insertText(int(before.size()), t);
         }},
    };
    for (const auto& w : ways) {
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(w.way) + ", " + t.what);
            view->setSqlText(before);
            view->moveCursor(QTextCursor::End);
            w.enter(t.text);
            ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
            const QString expected = before + t.text;
            EXPECT_TRUE(sameText(view->sqlText(), expected));
            EXPECT_TRUE(sameText(SQLEditorText::exactText(view->document()), expected));
            EXPECT_LE(longestBlock(view->document()), 2 * SQLEditorText::longestLine);
            const QString raw = view->document()->toRawText();
            EXPECT_FALSE(std::any_of(raw.cbegin(), raw.cend(), [](QChar c) { return isReorderingControl(c.unicode()); }));
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
            EXPECT_TRUE(sameText(iface->textInterface()->text(0, iface->textInterface()->characterCount()), expected));
            if (std::string_view(w.way) == "set")
                continue;
            view->undo();
            EXPECT_TRUE(sameText(view->sqlText(), before));
            EXPECT_TRUE(sameText(SQLEditorText::exactText(view->document()), before));
            view->redo();
            EXPECT_TRUE(sameText(view->sqlText(), expected));
            EXPECT_TRUE(sameText(SQLEditorText::exactText(view->document()), expected));
        }
    }
}

// A long paste goes into the document a piece per turn of the event loop: what runs holds all of
// it at once, the editor takes no typing and no undo meanwhile, then the caret is after it and
// one undo takes it out. A text set meanwhile takes its place.
TEST_F(SQLEditorTest, ALongPasteGoesInPieceByPieceAsOneEdit)
{
    QString pasted;
    while (pasted.size() <= 3 * SQLTextFill::piece)
        pasted += QStringLiteral("insert into t values ('a\u202Eb', 'c\rd');\n");
    const QString text = QStringLiteral("select 1;");
    const QString expected = QStringLiteral("select ") + pasted + QStringLiteral("1;");
    std::vector<qsizetype> replaced;
    QObject::connect(view.get(), &SQLTextView::sqlTextReplaced,
                     [&](qsizetype, qsizetype, QStringView added) { replaced.push_back(added.size()); });
    view->setSqlText(text);
    placeCaret(7);
    QGuiApplication::clipboard()->setText(pasted);
    view->paste();
    EXPECT_TRUE(view->filling());
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_LT(view->document()->characterCount() - 1, expected.size());
    EXPECT_TRUE(sameText(view->sqlText(), expected));
    EXPECT_EQ(replaced, std::vector<qsizetype>{pasted.size()});
    type(QStringLiteral("x"));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(sameText(view->sqlText(), expected));
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    EXPECT_TRUE(sameText(view->sqlText(), expected));
    EXPECT_TRUE(sameText(SQLEditorText::exactText(view->document()), expected));
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_EQ(view->textCursor().position(), 7 + pasted.size());
    EXPECT_EQ(replaced.size(), 1u);
    view->undo();
    EXPECT_TRUE(sameText(view->sqlText(), text));
    EXPECT_TRUE(sameText(SQLEditorText::exactText(view->document()), text));
    view->redo();
    EXPECT_TRUE(sameText(SQLEditorText::exactText(view->document()), expected));

    view->setSqlText(text);
    view->paste();
    ASSERT_TRUE(view->filling());
    view->setSqlText(QStringLiteral("select 2;"));
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    QTest::qWait(20);
    EXPECT_EQ(view->sqlText(), QStringLiteral("select 2;"));
    EXPECT_EQ(SQLEditorText::exactText(view->document()), QStringLiteral("select 2;"));
    EXPECT_FALSE(view->isReadOnly());
}

// A line that soft breaks cannot cut (characters outside the Basic Multilingual Plane alone)
// is one block however long. While one is in the editor, pasted, redone or set whole, lines
// wrap at the edge of the view and run left to right: Qt's word wrap would go over the rest of
// the run at every wrapped line, a second for each layout of 200,000 of them. What runs is the
// line as written, the paste is one step to undo, and with the line gone lines wrap at words
// and take their direction from their text again.
TEST_F(SQLEditorTest, ALineSoftBreaksCannotCutWrapsAtTheEdgeWhileItIsIn)
{
    const auto setForUncut = [&](bool uncut) {
        const QTextOption option = view->document()->defaultTextOption();
        return option.wrapMode() == (uncut ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere)
            && option.textDirection() == (uncut ? Qt::LeftToRight : Qt::LayoutDirectionAuto)
            && view->wordWrapMode() == option.wrapMode();
    };
    const QString line = QString::fromUcs4(std::u32string(100000, U'\U0010FF80').data(), 100000);
    const QString text = QStringLiteral("select '';");
    const QString expected = QStringLiteral("select '") + line + QStringLiteral("';");
    view->setSqlText(text);
    EXPECT_TRUE(setForUncut(false));
    placeCaret(8);
    QGuiApplication::clipboard()->setText(line);
    view->paste();
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    EXPECT_EQ(view->sqlText(), expected);
    EXPECT_EQ(SQLEditorText::exactText(view->document()), expected);
    EXPECT_TRUE(setForUncut(true));

    view->undo();
    EXPECT_EQ(view->sqlText(), text);
    EXPECT_TRUE(waitUntil([&] { return setForUncut(false); }));
    view->redo();
    EXPECT_EQ(view->sqlText(), expected);
    EXPECT_TRUE(setForUncut(true));

    // Set whole, past the colouring limit: the document made aside comes set for it.
    const QString longer = QStringLiteral("select '") + line.repeated(3) + QStringLiteral("';");
    view->setSqlText(QStringLiteral("select 1;"));
    EXPECT_TRUE(waitUntil([&] { return setForUncut(false); }));
    view->setSqlText(longer);
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    EXPECT_EQ(SQLEditorText::exactText(view->document()), longer);
    EXPECT_TRUE(setForUncut(true));
}

// A soft break takes the place of a character of its long line: typing next to it, deleting
// it from either side, a line break after it and a copy across it keep the exact text; the
// colouring goes on over it; blocks joined past twice the longest line are held in pieces again.
TEST_F(SQLEditorTest, EditsNextToSoftBreaksKeepTheExactText)
{
    const QString text = QStringLiteral("select '%1' as x;").arg(QString(35000, QLatin1Char('a')));
    QString expected = text;
    view->setSqlText(text);
    view->highlighter()->rehighlight();
    QTextDocument* doc = view->document();
    ASSERT_GE(doc->blockCount(), 4);
    const auto check = [&](const char* step) {
        EXPECT_TRUE(sameText(view->sqlText(), expected)) << step;
        EXPECT_TRUE(sameText(SQLEditorText::exactText(doc), expected)) << step;
        EXPECT_LE(longestBlock(doc), 2 * SQLEditorText::longestLine) << step;
    };
    const int end = doc->firstBlock().length() - 1;
    EXPECT_EQ(SQLEditorText::softBreakAfter(doc->firstBlock()), u'a');
    // The literal is coloured as one string on both sides of the break.
    const auto colourAt = [&](const QTextBlock& block, int at) {
        for (const QTextLayout::FormatRange& r : block.layout()->formats())
            if (r.start <= at && at < r.start + r.length && r.format.hasProperty(QTextFormat::ForegroundBrush))
                return r.format.foreground().color();
        return QColor();
    };
    EXPECT_EQ(colourAt(doc->firstBlock().next(), 0), colourAt(doc->firstBlock(), 10));
    EXPECT_NE(colourAt(doc->firstBlock(), 10), colourAt(doc->firstBlock(), 0));

    placeCaret(end);
    type(QStringLiteral("bc"));
    expected.insert(end, QStringLiteral("bc"));
    check("typed before a break");
    key(Qt::Key_Delete);
    expected.remove(end + 2, 1);
    check("deleted the character a break stands for");
    const int second = doc->firstBlock().length() - 1;
    placeCaret(second + 1);
    key(Qt::Key_Backspace);
    expected.remove(second, 1);
    check("Backspace over the character a break stands for");
    key(Qt::Key_Return);
    expected.insert(second, QLatin1Char('\n'));
    check("Return where the break was");
    type(QStringLiteral("d"));
    expected.insert(second + 1, QLatin1Char('d'));
    check("typed at the start of a line");

    const QTextBlock broken = doc->findBlock(second + 5);
    ASSERT_TRUE(SQLEditorText::softBreakAfter(broken));
    const int at = broken.position() + broken.length() - 1;
    QTextCursor across = view->textCursor();
    across.setPosition(at - 2);
    across.setPosition(at + 3, QTextCursor::KeepAnchor);
    view->setTextCursor(across);
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.mid(at - 2, 5));

    // Deleting what three breaks stand for joins four blocks: more than twice the longest line.
    for (int i = 0; i < 3; ++i) {
        const QTextBlock last = doc->lastBlock().previous();
        ASSERT_TRUE(SQLEditorText::softBreakAfter(last));
        const int breakAt = last.position() + last.length() - 1;
        placeCaret(breakAt);
        key(Qt::Key_Delete);
        expected.remove(breakAt, 1);
    }
    check("blocks joined");
    EXPECT_EQ(drawnFormats(doc), freshFormats());

    while (doc->isUndoAvailable()) {
        view->undo();
        EXPECT_TRUE(sameText(view->sqlText(), SQLEditorText::exactText(doc))) << "undo";
    }
    EXPECT_TRUE(sameText(view->sqlText(), text));
}

// What is typed just after a soft break is a character of its own, never the one the break
// stands for: with the caret in the piece after a break, emptied, a line feed, a letter and a
// space there run and are saved as typed.
TEST_F(SQLEditorTest, AKeyJustAfterASoftBreakIsTypedAsItself)
{
    const QString text = QString(2 * SQLEditorText::longestLine, u'x') + QStringLiteral("z\nselect 1");
    const struct {
        const char* name;
        Qt::Key key;
        QChar typed;
    } cases[] = {
        {"Return", Qt::Key_Return, u'\n'},
        {"a letter", Qt::Key_Q, u'q'},
        {"a space", Qt::Key_Space, u' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setSqlText(QString());
        view->setSqlText(text);
        QTextDocument* doc = view->document();
        ASSERT_EQ(SQLEditorText::softBreakAfter(doc->firstBlock()), u'x');
        // The piece after the break emptied: the caret is just after the break.
        const QTextBlock piece = doc->firstBlock().next();
        const int after = piece.position(), length = piece.length() - 1;
        QTextCursor emptied = view->textCursor();
        emptied.setPosition(after);
        emptied.setPosition(after + length, QTextCursor::KeepAnchor);
        view->setTextCursor(emptied);
        key(Qt::Key_Delete);
        QString expected = text;
        expected.remove(after, length);
        ASSERT_TRUE(sameText(view->sqlText(), expected));
        ASSERT_EQ(view->textCursor().position(), after);
        key(c.key);
        expected.insert(after, c.typed);
        EXPECT_TRUE(sameText(view->sqlText(), expected));
        EXPECT_TRUE(sameText(SQLEditorText::exactText(doc), expected));
    }
}

// The character a soft break stands for is drawn in its own token's colour: a direction
// control's stand-in just before the break lends it nothing of its mark.
TEST_F(SQLEditorTest, TheCharacterAtASoftBreakAfterAStandInIsNotDrawnAsAMark)
{
    view->setSqlText(QString::fromUtf16(u"\u202Ex").repeated(SQLEditorText::mostStandIns + 100));
    waitUntil([&] { return !view->filling(); });
    view->highlighter()->rehighlight();
    const QTextBlock first = view->document()->firstBlock();
    ASSERT_EQ(SQLEditorText::softBreakAfter(first), u'x');
    QTextCursor end(first);
    end.setPosition(first.position() + first.length() - 1);
    view->setTextCursor(end);
    view->ensureCursorVisible();
    QCoreApplication::processEvents();
    const QRect caret = view->cursorRect(end);
    const QRect cell(caret.x() + 1, caret.y(), view->fontMetrics().horizontalAdvance(QLatin1Char('x')) - 1, caret.height());
    const QImage drawn = view->viewport()->grab().toImage();
    int ink = 0, marked = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            ink += c.lightness() < 160;
            marked += c.red() - std::max(c.green(), c.blue()) > 80;
        }
    }
    EXPECT_GT(ink, 0) << "nothing drawn where the break's character belongs";
    EXPECT_EQ(marked, 0) << "drawn in the stand-in's mark";
}

// The view keeps its exact text edit by edit (a long script is not read whole at every key):
// after every kind of edit, next to stand-ins and line breaks of every kind, it is what a
// whole reading of the document gives, and what the same edits make of the text itself.
TEST_F(SQLEditorTest, ExactTextFollowsEveryEdit)
{
    QString expected = QStringLiteral("select 'a\r\nb\rc\u2029d\u2028e\u00a0f\uFDD0';\r\n-- x\ry\r\nselect 2");
    for (const HostileValue& v : hostileValues) {
        if (!v.sqliteOnly)
            expected += QStringLiteral("\r\n") + v.text();
    }
    view->setSqlText(expected);
    std::vector<QString> states = {expected};
    const auto check = [&](const char* what) {
        EXPECT_EQ(view->sqlText(), SQLEditorText::exactText(view->document())) << what;
        EXPECT_EQ(view->sqlText(), expected) << what;
    };
    check("set");
    // Where each edit goes: after the first occurrence of a piece of the text, plus an offset.
    struct Edit {
        const char* what;
        QString after;
        qsizetype offset, removed;
        QString inserted;
        bool paste;
    };
    const std::vector<Edit> edits = {
        {"typed after a lone CR", QStringLiteral("b\r"), 0, 0, QStringLiteral("x"), false},
        {"typed before a lone CR", QStringLiteral("b"), 0, 0, QStringLiteral("y"), false},
        {"a CR LF deleted", QStringLiteral("'a"), 0, 2, QString(), false},
        {"a stand-in and its neighbours typed over", QStringLiteral("c"), 0, 3, QStringLiteral("z"), false},
        {"pasted with every break", QStringLiteral("sel"), 0, 0, QStringLiteral("1\r\n2\r3\u2029\u20284\uFDD1\n5"), true},
        {"lines pasted over", QStringLiteral("-- x"), -3, 40, QStringLiteral("\r\r\n\n"), true},
        {"everything replaced", QString(), 0, -1, QStringLiteral("\u00a0\r"), true},
        {"typed at the end", QStringLiteral("\r"), 0, 0, QStringLiteral("q"), false},
    };
    for (const Edit& e : edits) {
        const qsizetype found = expected.indexOf(e.after);
        ASSERT_GE(found, 0) << e.what;
        const qsizetype at = found + e.after.size() + e.offset;
        const qsizetype removed = e.removed < 0 ? expected.size() - at : e.removed;
        QTextCursor c = view->textCursor();
        c.setPosition(int(at));
        c.setPosition(int(at + removed), QTextCursor::KeepAnchor);
        view->setTextCursor(c);
        if (e.paste) {
            QApplication::clipboard()->setText(e.inserted);
            view->paste();
        } else if (e.inserted.isEmpty()) {
            key(Qt::Key_Delete);
        } else {
            type(e.inserted);
        }
        expected.replace(at, removed, e.inserted);
        states.push_back(expected);
        check(e.what);
    }
    // Undone and redone to the ends (characters typed in a row are one step).
    while (view->document()->isUndoAvailable()) {
        view->undo();
        EXPECT_EQ(view->sqlText(), SQLEditorText::exactText(view->document())) << "undo";
    }
    EXPECT_EQ(view->sqlText(), states.front());
    while (view->document()->isRedoAvailable()) {
        view->redo();
        EXPECT_EQ(view->sqlText(), SQLEditorText::exactText(view->document())) << "redo";
    }
    EXPECT_EQ(view->sqlText(), states.back());
}

// A long text goes in a piece per turn of the event loop: meanwhile the view reads as the
// whole text, takes no typing and reports no edit; then it is editable, with the caret at the
// start and nothing to undo. A newer text, long or short, takes its place at any time.
TEST_F(SQLEditorTest, LongTextGoesInPieceByPiece)
{
    const QString line = QStringLiteral("select 'a\u00a0b', \"\u2028\" -- \u2029 x\r\n");
    QString text;
    while (text.size() <= 3 * SQLTextFill::atOnce)
        text += line;
    text += QStringLiteral("lone\rend\uFDD0");
    int edits = 0;
    QObject::connect(view.get(), &SQLTextView::sqlTextEdited, [&] { ++edits; });

    view->setSqlText(text);
    EXPECT_TRUE(view->filling());
    EXPECT_LT(view->document()->characterCount() - 1, text.size());
    EXPECT_EQ(view->sqlText(), text);
    EXPECT_TRUE(view->isReadOnly());
    type(QStringLiteral("x"));
    EXPECT_EQ(view->sqlText(), text);
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    EXPECT_EQ(view->sqlText(), text);
    EXPECT_EQ(SQLEditorText::exactText(view->document()), text);
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_EQ(view->textCursor().position(), 0);
    EXPECT_FALSE(view->document()->isUndoAvailable());
    EXPECT_EQ(edits, 0);
    // Past the colouring limit nothing is coloured.
    EXPECT_TRUE(view->highlighter()->spans().isEmpty());
    type(QStringLiteral("y"));
    EXPECT_EQ(view->sqlText(), QStringLiteral("y") + text);
    EXPECT_EQ(edits, 1);

    // A newer long text while one goes in, then a short one.
    const QString other = QString(text).replace(QLatin1Char('a'), QLatin1Char('b'));
    view->setSqlText(text);
    view->setSqlText(other);
    EXPECT_EQ(view->sqlText(), other);
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    EXPECT_EQ(SQLEditorText::exactText(view->document()), other);
    view->setSqlText(text);
    view->setSqlText(QStringLiteral("select\r1"));
    EXPECT_FALSE(view->filling());
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_EQ(SQLEditorText::exactText(view->document()), QStringLiteral("select\r1"));
    QTest::qWait(50);
    EXPECT_EQ(view->sqlText(), QStringLiteral("select\r1"));
    EXPECT_EQ(edits, 1);

    // Under the colouring limit it is coloured as it goes in, as a text set at once is.
    QString coloured;
    while (coloured.size() <= SQLTextFill::atOnce)
        coloured += QStringLiteral("select 'it''s' /* a\n comment */ from \"t\" where x = 1;\n");
    view->setSqlText(coloured);
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    EXPECT_FALSE(view->highlighter()->spans().isEmpty());
    EXPECT_EQ(drawnFormats(view->document()), freshFormats());
}

// Past the colouring limit the text goes into a document made off the GUI thread, which then
// takes the view's own place: it is set up as the view's was, the colouring follows it (and
// comes back when the text shrinks under the limit), and edits undo on it. A newer text set
// meanwhile, or the view closed meanwhile, leaves the made document unused.
TEST_F(SQLEditorTest, ALongTextMadeAsideTakesTheViewsDocumentsPlace)
{
    QString text = QStringLiteral("select 'x';\r\n");
    while (text.size() <= SQLColouring::limit + 1000)
        text += QStringLiteral("update t set a = 'b\u00a0c' where id = 12; -- \u2029\r\n");
    const QFont font = view->document()->defaultFont();
    const QTextOption option = view->document()->defaultTextOption();
    int replaced = 0;
    QObject::connect(view.get(), &SQLTextView::documentReplaced, [&] { ++replaced; });

    view->setSqlText(text);
    ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
    EXPECT_EQ(replaced, 1);
    QTextDocument* doc = view->document();
    EXPECT_EQ(SQLEditorText::exactText(doc), text);
    EXPECT_EQ(doc->defaultFont(), font);
    EXPECT_EQ(doc->defaultTextOption().tabStopDistance(), option.tabStopDistance());
    EXPECT_EQ(doc->defaultTextOption().wrapMode(), option.wrapMode());
    EXPECT_EQ(doc->documentMargin(), 10);
    EXPECT_EQ(doc->parent(), view.get());
    EXPECT_FALSE(doc->isUndoAvailable());
    EXPECT_TRUE(view->highlighter()->spans().isEmpty());

    // Cut under the limit, it is coloured as a text set at once is; undo brings the text back.
    QTextCursor cut = view->textCursor();
    cut.setPosition(13);
    cut.setPosition(int(text.size() - SQLColouring::limit + 2000), QTextCursor::KeepAnchor);
    view->setTextCursor(cut);
    key(Qt::Key_Delete);
    const QString shorter = text.left(13) + text.mid(text.size() - SQLColouring::limit + 2000);
    EXPECT_EQ(view->sqlText(), shorter);
    EXPECT_FALSE(view->highlighter()->spans().isEmpty());
    EXPECT_EQ(drawnFormats(view->document()), freshFormats());
    view->undo();
    EXPECT_EQ(view->sqlText(), text);
    EXPECT_EQ(SQLEditorText::exactText(view->document()), text);

    // A newer text set while one is made: the made one never shows.
    const QString other = QString(text).replace(QLatin1Char('t'), QLatin1Char('u'));
    for (const QString& newer : {QStringLiteral("select\r2"), other}) {
        replaced = 0;
        view->setSqlText(shorter + QStringLiteral(" "));
        view->setSqlText(text.left(SQLColouring::limit + 10));
        view->setSqlText(newer);
        BackgroundPool::waitForDone();
        ASSERT_TRUE(waitUntil([&] { return !view->filling(); }));
        QTest::qWait(20);
        EXPECT_EQ(view->sqlText(), newer);
        EXPECT_EQ(SQLEditorText::exactText(view->document()), newer);
        EXPECT_EQ(replaced, newer.size() > SQLColouring::limit ? 1 : 0);
        EXPECT_FALSE(view->isReadOnly());
    }

    // Closed while its text is made.
    auto closing = std::make_unique<SQLTextView>(*settings);
    closing->setSqlText(text);
    closing.reset();
    BackgroundPool::waitForDone();
    QTest::qWait(20);
}

// A long script goes in, a piece at a time (under the colouring limit) or into a document made
// aside (over it), with a CR LF split across every piece's end; the first keystrokes after that
// (at the end, inside a split CR LF, at the start) and a Backspace over the CR leave the view's
// text, the widget's and the document's the same, with LF and CR LF line ends alike. The
// document keeps a copy of its own: one shared with the view would make the next keystroke copy
// the whole script.
TEST(LongScriptEditTest, FirstKeystrokesAfterALongFillKeepEveryCopyTheSame)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    const qsizetype piece = SQLTextFill::piece;
    static_assert(SQLTextFill::atOnce + 32 * 1024 < SQLColouring::limit);
    const QString lf = QStringLiteral("\n"), crlf = QStringLiteral("\r\n");
    const std::pair<qsizetype, QString> cases[] = {{SQLTextFill::atOnce + 32 * 1024, lf},
                                                   {SQLTextFill::atOnce + 32 * 1024, crlf},
                                                   {2 * SQLTextFill::atOnce, lf},
                                                   {2 * SQLTextFill::atOnce, crlf}};
    for (const auto& [length, lineEnd] : cases) {
        SCOPED_TRACE(length);
        QString text;
        while (text.size() <= length)
            text += QStringLiteral("select 'a\u00a0b', \"\u2028\" -- \u2029 x") + lineEnd;
        for (qsizetype at = piece; at < text.size(); at += piece) {
            text[at - 1] = QLatin1Char('\r');
            text[at] = QLatin1Char('\n');
        }
        QueryDocument doc(QStringLiteral("Script"), text, nullptr);
        QueryEditorView view(&doc, nullptr, nullptr, nullptr, &settings);
        view.resize(900, 600);
        view.show();
        SQLTextView* editor = view.editor();
        ASSERT_TRUE(editor->filling());
        ASSERT_TRUE(waitUntil([&] { return !editor->filling(); }));
        ASSERT_EQ(SQLEditorText::exactText(editor->document()), text);
        editor->setFocus();

        QString expected = text;
        const auto typeAt = [&](qsizetype at, const QString& typed) {
            QTextCursor cursor = editor->textCursor();
            cursor.setPosition(int(at));
            editor->setTextCursor(cursor);
            QTest::keyClicks(editor, typed);
            expected.insert(at, typed);
        };
        const auto same = [&](const char* step) {
            EXPECT_EQ(editor->sqlText(), expected) << step;
            EXPECT_EQ(SQLEditorText::exactText(editor->document()), expected) << step;
            EXPECT_EQ(doc.text(), expected) << step;
            EXPECT_FALSE(doc.text().isSharedWith(editor->sqlText())) << step;
        };
        typeAt(expected.size(), QStringLiteral("x"));
        same("at the end");
        typeAt(3 * piece, QStringLiteral("ab"));
        same("between a split CR and its LF");
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(editor, Qt::Key_Backspace);
        expected.remove(3 * piece - 1, 3);
        same("Backspace over the CR");
        typeAt(0, QStringLiteral("-- "));
        same("at the start");
        editor->undo();
        expected.remove(0, 3);
        same("undone");
    }
}

TEST_F(SQLEditorTest, RunKeys)
{
    std::vector<bool> runs;
    QObject::connect(view.get(), &SQLTextView::runRequested, [&](bool whole) { runs.push_back(whole); });
    view->setSqlText(QStringLiteral("select 1"));
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    key(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    key(Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(runs, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("select 1"));
}

TEST_F(SQLEditorTest, TabAndReturnKeepIndentation)
{
    view->setSqlText(QStringLiteral("\t  select"));
    view->moveCursor(QTextCursor::End);
    key(Qt::Key_Return);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("\t  select\n\t  "));
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("\t  select\n\t  \n\t  "));
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(view->toPlainText().count(QLatin1Char('\n')), 3);

    view->setSqlText(QStringLiteral("abcdef"));
    QTextCursor c = view->textCursor();
    c.setPosition(1);
    c.setPosition(4, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    key(Qt::Key_Tab);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("a  ef"));
    view->undo();
    EXPECT_EQ(view->toPlainText(), QStringLiteral("abcdef"));
}

TEST(SQLCompletionTest, Candidates)
{
    struct Case {
        const char* what;
        QString prefix;
        QStringList names;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"names first, then keywords in list order", QStringLiteral("se"), {QStringLiteral("sessions"), QStringLiteral("users")}, {QStringLiteral("sessions"), QStringLiteral("select"), QStringLiteral("set"), QStringLiteral("sequence"), QStringLiteral("serial"), QStringLiteral("sets")}},
        {"upper-case prefix gives upper-case keywords", QStringLiteral("SE"), {}, {QStringLiteral("SELECT"), QStringLiteral("SET"), QStringLiteral("SEQUENCE"), QStringLiteral("SERIAL"), QStringLiteral("SETS")}},
        {"a name equal to a keyword is listed once", QStringLiteral("sel"), {QStringLiteral("select")}, {QStringLiteral("select")}},
        {"the exact word is not offered", QStringLiteral("select"), {QStringLiteral("select")}, {}},
        {"nor the keyword in upper case", QStringLiteral("SELECT"), {}, {}},
        {"names match without regard to case", QStringLiteral("Us"), {QStringLiteral("users"), QStringLiteral("USAGE")}, {QStringLiteral("users"), QStringLiteral("USAGE"), QStringLiteral("using")}},
        {"repeated names once", QStringLiteral("us"), {QStringLiteral("users"), QStringLiteral("users")}, {QStringLiteral("users"), QStringLiteral("using")}},
        {"empty prefix", QString(), {QStringLiteral("a")}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SQLCompletion::candidates(c.prefix, c.names), c.expected) << c.what;

    QStringList many;
    for (int i = 0; i < 50; ++i)
        many.append(QStringLiteral("col%1").arg(i));
    const QStringList capped = SQLCompletion::candidates(QStringLiteral("c"), many);
    EXPECT_EQ(capped.size(), SQLCompletion::maxCandidates);
    EXPECT_EQ(capped.last(), QStringLiteral("col39"));
    many.resize(35);
    const QStringList mixed = SQLCompletion::candidates(QStringLiteral("c"), many);
    EXPECT_EQ(mixed.size(), 40);
    EXPECT_EQ(mixed[35], QStringLiteral("cross"));
}

TEST(SQLCompletionTest, PartialWordAndPause)
{
    struct Case {
        QString text;
        qsizetype start;
        bool opens;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("se"), 0, true},
        {QStringLiteral("s"), 0, false},
        {QStringLiteral("1x"), 0, false},
        {QStringLiteral("x1"), 0, true},
        {QStringLiteral("_x"), 0, true},
        {QStringLiteral("t."), 2, false},
        {QStringLiteral("t.ab"), 2, true},
        {QStringLiteral("from æb"), 5, true},
        {QStringLiteral("a \U0001D11Eab"), 4, true},  // a surrogate ends the walk
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLCompletion::partialWordStart(c.text, c.text.size()), c.start) << c.text.toStdString();
        EXPECT_EQ(SQLCompletion::opensAfterPause(c.text, c.text.size()), c.opens) << c.text.toStdString();
    }
    EXPECT_FALSE(SQLCompletion::opensAfterPause(QString(), 0));
}

TEST_F(SQLEditorTest, PopupOpensAfterThePause)
{
    view->setCompletionWords([] { return QStringList{QStringLiteral("sessions")}; });
    type(QStringLiteral("s"));
    EXPECT_FALSE(view->completionPending());
    type(QStringLiteral("e"));
    EXPECT_TRUE(view->completionPending());
    EXPECT_FALSE(view->completionPopup()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return view->completionPopup()->isVisible(); }, 10000));
    EXPECT_EQ(view->completionPopup()->candidates(),
              (QStringList{QStringLiteral("sessions"), QStringLiteral("select"), QStringLiteral("set"),
                           QStringLiteral("sequence"), QStringLiteral("serial"), QStringLiteral("sets")}));
    EXPECT_TRUE(view->completionPopup()->current().isEmpty());
    // Typing on narrows the open list; Down and Return accept.
    type(QStringLiteral("l"));
    EXPECT_EQ(view->completionPopup()->candidates(), QStringList{QStringLiteral("select")});
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(view->completionPopup()->isVisible());
    EXPECT_EQ(view->toPlainText(), QStringLiteral("select"));
    key(Qt::Key_Escape);

    // A moved caret stops the pending list.
    view->setSqlText(QString());
    type(QStringLiteral("se"));
    placeCaret(1);
    QTest::qWait(SQLCompletion::pauseMs + 200);
    EXPECT_FALSE(view->completionPopup()->isVisible());

    // With autocomplete off nothing opens by itself, but Ctrl+Space opens the list, for one letter too.
    settings->setValue(QLatin1String(Settings::autocompleteKey), false);
    view->setSqlText(QString());
    type(QStringLiteral("s"));
    EXPECT_FALSE(view->completionPending());
    key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(view->completionPopup()->isVisible());
    EXPECT_EQ(view->completionPopup()->candidates().first(), QStringLiteral("sessions"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->completionPopup()->isVisible());
    key(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(view->completionPopup()->isVisible());
}

TEST(EditorProxyTest, StatementAtCaret)
{
    // "select 1; select 2;\n\nselect 3"
    const QString text = QStringLiteral("select 1; select 2;\n\nselect 3");
    struct Case {
        const char* what;
        qsizetype cursor;
        QString expected;
    };
    const qsizetype second = text.indexOf(QLatin1String("select 2"));
    const qsizetype third = text.indexOf(QLatin1String("select 3"));
    const std::vector<Case> cases = {
        {"inside the first", 3, QStringLiteral("select 1")},
        {"inside the second on the same line", second + 3, QStringLiteral("select 2")},
        {"directly before a statement", second, QStringLiteral("select 2")},
        {"on the blank line between", third - 1, QStringLiteral("select 2")},
        {"after the last", text.size(), QStringLiteral("select 3")},
    };
    for (const Case& c : cases) {
        const QString got = EditorProxy::statementAt(text, c.cursor, Dialect::sqlite);
        EXPECT_TRUE(got.startsWith(c.expected)) << c.what << ": " << got.toStdString();
    }
    EXPECT_TRUE(EditorProxy::statementAt(QStringLiteral("  \n select 1"), 0, Dialect::postgres).startsWith(QLatin1String("select 1")))
        << "before the first";
    EXPECT_EQ(EditorProxy::statementAt(QString(), 0, Dialect::postgres), QString());
    EXPECT_EQ(EditorProxy::statementAt(QStringLiteral("   "), 1, Dialect::postgres), QString());
}

TEST_F(SQLEditorTest, ProxyRunsTheSelectionOrTheStatementAndFlashesTheFirstCopy)
{
    EditorProxy proxy;
    EXPECT_EQ(proxy.currentStatement(), QString());
    proxy.textView = view.get();
    proxy.dialect = Dialect::sqlite;
    view->setSqlText(QStringLiteral("select 1;\nselect 1;"));
    placeCaret(view->toPlainText().size() - 2);
    EXPECT_TRUE(proxy.currentStatement().startsWith(QLatin1String("select 1")));
    proxy.flashCurrentStatement();
    ASSERT_EQ(view->extraSelections().size(), 1);
    EXPECT_EQ(view->extraSelections().first().cursor.selectionStart(), 0);

    QTextCursor c = view->textCursor();
    c.setPosition(7);
    c.setPosition(13, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    EXPECT_EQ(proxy.currentStatement(), QStringLiteral("1;\nsel"));

    view->setSqlText(QString());
    EXPECT_EQ(proxy.currentStatement(), QString());
    view.reset();
    EXPECT_EQ(proxy.currentStatement(), QString());
}

}  // namespace

namespace {

TEST(TextSearchTest, FindsWithoutOverlapsAndSteps)
{
    struct Case {
        const char* what;
        QString text, needle;
        Qt::CaseSensitivity cs;
        QList<qsizetype> expected;
    };
    const std::vector<Case> cases = {
        {"case-insensitive", QStringLiteral("Select x; SELECT y; select"), QStringLiteral("select"), Qt::CaseInsensitive, {0, 10, 20}},
        {"case-sensitive", QStringLiteral("Select x; SELECT y; select"), QStringLiteral("SELECT"), Qt::CaseSensitive, {10}},
        {"no overlaps", QStringLiteral("aaaa"), QStringLiteral("aa"), Qt::CaseSensitive, {0, 2}},
        {"empty needle", QStringLiteral("abc"), QString(), Qt::CaseSensitive, {}},
        {"no-break space is not a space", QStringLiteral("a\u00A0b a b"), QStringLiteral("a b"), Qt::CaseSensitive, {4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextSearch::findAll(c.text, c.needle, c.cs), c.expected) << c.what;
    const QList<qsizetype> m = {3, 8, 12};
    EXPECT_EQ(TextSearch::firstFrom(m, 0), 0);
    EXPECT_EQ(TextSearch::firstFrom(m, 8), 1);
    EXPECT_EQ(TextSearch::firstFrom(m, 13), 0);  // wraps
    EXPECT_EQ(TextSearch::lastBefore(m, 8), 0);
    EXPECT_EQ(TextSearch::lastBefore(m, 3), 2);  // wraps
    EXPECT_EQ(TextSearch::firstFrom({}, 0), -1);
}

class FindBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.ini")));
        view = std::make_unique<QueryEditorView>(nullptr, nullptr, nullptr, nullptr, settings.get());
        view->resize(900, 600);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        editor()->setPlainText(text);
        editor()->setFocus();
        bar = view->findBar();
    }
    SQLTextView* editor() const { return view->editor(); }
    QString selected() const { return editor()->textCursor().selectedText(); }
    qsizetype caret() const { return editor()->textCursor().selectionStart(); }
    QList<qsizetype> marked() const
    {
        QList<qsizetype> out;
        for (const QTextEdit::ExtraSelection& s : editor()->extraSelections())
            out.append(s.cursor.selectionStart());
        std::sort(out.begin(), out.end());
        return out;
    }

    // "select" at 0, 18 and 37; the no-break space at 10 is kept as it is.
    const QString text = QStringLiteral("select a\u00A0b;\n-- x\nSELECT 1;\n\nselect a b;");
    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<QueryEditorView> view;
    FindBar* bar = nullptr;
};

TEST_F(FindBarTest, FindsAndMarksAsTheUserTypesAndStepsBothWays)
{
    EXPECT_FALSE(bar->isVisible());
    view->showFind();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->searchField()->hasFocus());
    QTest::keyClicks(bar->searchField(), QStringLiteral("sel"));
    EXPECT_EQ(bar->matches(), (QList<qsizetype>{0, 17, 28}));
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("1 af 3"));
    EXPECT_EQ(marked(), (QList<qsizetype>{0, 17, 28}));
    QTest::keyClicks(bar->searchField(), QStringLiteral("ect a b"));
    // The exact text: "a<no-break space>b" is not "a b".
    EXPECT_EQ(bar->matches(), (QList<qsizetype>{28}));
    EXPECT_EQ(selected(), QStringLiteral("select a b"));
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("1 af 1"));

    bar->searchField()->setText(QStringLiteral("select"));
    EXPECT_EQ(caret(), 0);
    auto field = [this] { return static_cast<QWidget*>(bar->searchField()); };
    const std::vector<std::tuple<Qt::Key, Qt::KeyboardModifiers, bool, qsizetype, const char*>> steps = {
        {Qt::Key_Return, Qt::NoModifier, true, 17, "2 af 3"},
        {Qt::Key_F3, Qt::NoModifier, true, 28, "3 af 3"},
        {Qt::Key_F3, Qt::NoModifier, false, 0, "1 af 3"},  // wraps, from the text too
        {Qt::Key_F3, Qt::ShiftModifier, false, 28, "3 af 3"},
        {Qt::Key_G, Qt::ControlModifier, true, 0, "1 af 3"},
        {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, true, 28, "3 af 3"},
        {Qt::Key_Return, Qt::ShiftModifier, true, 17, "2 af 3"},
    };
    for (const auto& [key, modifiers, inField, expected, label] : steps) {
        QTest::keyClick(inField ? field() : static_cast<QWidget*>(editor()), key, modifiers);
        EXPECT_EQ(caret(), expected) << label;
        EXPECT_EQ(bar->countLabel()->text(), QString::fromUtf8(label));
    }

    // Case sensitivity narrows the matches.
    bar->caseButton()->click();
    EXPECT_EQ(bar->matches(), (QList<qsizetype>{0, 28}));
    bar->searchField()->setText(QStringLiteral("nowhere"));
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("Ingen resultater"));
    EXPECT_TRUE(marked().isEmpty());
}

TEST_F(FindBarTest, EscapeClosesTheBarAndReturnsToTheTextWithTheMatchSelected)
{
    view->showFind();
    QTest::keyClicks(bar->searchField(), QStringLiteral("SELECT 1"));
    ASSERT_FALSE(marked().isEmpty());
    for (QWidget* from : {static_cast<QWidget*>(bar->searchField()), static_cast<QWidget*>(bar->caseButton())}) {
        view->showFind();
        from->setFocus();
        QTest::keyClick(from, Qt::Key_Escape);
        EXPECT_FALSE(bar->isVisible());
        EXPECT_TRUE(editor()->hasFocus());
        EXPECT_EQ(selected(), QStringLiteral("SELECT 1"));
        EXPECT_TRUE(marked().isEmpty());
    }
    // Opened over a selection on one line, the bar seeks it.
    QTextCursor c = editor()->textCursor();
    c.setPosition(5);
    c.setPosition(8, QTextCursor::KeepAnchor);
    editor()->setTextCursor(c);
    view->showFind();
    EXPECT_EQ(bar->searchField()->text(), QStringLiteral("t a"));
    EXPECT_EQ(bar->searchField()->selectedText(), QStringLiteral("t a"));
}

TEST_F(FindBarTest, ReplaceAndReplaceAllAreOneUndoStepEach)
{
    // Typing first: an undo of the replacement must not take the typing with it.
    editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor(), QStringLiteral(" x"));
    const QString typed = TextSearch::documentText(*editor()->document());
    QTest::keyClick(editor(), Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(bar->replaceField()->isVisible());
    bar->searchField()->setText(QStringLiteral("select"));
    bar->replaceField()->setText(QStringLiteral("pick"));
    editor()->setFocus();
    QTextCursor start = editor()->textCursor();
    start.setPosition(0);
    editor()->setTextCursor(start);
    bar->findNext();
    ASSERT_EQ(caret(), 0);

    bar->replaceButton()->click();
    EXPECT_TRUE(TextSearch::documentText(*editor()->document()).startsWith(QStringLiteral("pick a\u00A0b;")));
    EXPECT_EQ(bar->matches().size(), 2);
    EXPECT_EQ(caret(), 15);  // on to the next one
    editor()->undo();
    EXPECT_EQ(TextSearch::documentText(*editor()->document()), typed);

    bar->replaceAllButton()->click();
    EXPECT_EQ(TextSearch::documentText(*editor()->document()),
              QStringLiteral("pick a\u00A0b;\n-- x\npick 1;\n\npick a b; x"));
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("Ingen resultater"));
    editor()->undo();
    EXPECT_EQ(TextSearch::documentText(*editor()->document()), typed);
    editor()->undo();
    EXPECT_EQ(TextSearch::documentText(*editor()->document()), text);
}

TEST_F(FindBarTest, EditsWhileTheBarIsOpenAreSearchedWithoutMovingTheCaret)
{
    view->showFind();
    bar->searchField()->setText(QStringLiteral("select"));
    editor()->setFocus();
    editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor(), QStringLiteral(" select"));
    QTRY_COMPARE(bar->matches().size(), 4);
    EXPECT_EQ(editor()->textCursor().position(), editor()->document()->characterCount() - 1);
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("4 fundet"));
}

// A text still going in is read-only: Replace and Replace all leave it as it is.
TEST_F(FindBarTest, ReplaceLeavesATextStillGoingInAlone)
{
    QString text;
    while (text.size() <= 2 * SQLTextFill::atOnce)
        text += QStringLiteral("select 1;\r\n");
    editor()->setSqlText(text);
    ASSERT_TRUE(editor()->filling());
    view->showReplace();
    bar->searchField()->setText(QStringLiteral("select"));
    bar->replaceField()->setText(QStringLiteral("pick"));
    bar->replaceButton()->click();
    bar->replaceAllButton()->click();
    EXPECT_EQ(editor()->sqlText(), text);
    ASSERT_TRUE(waitUntil([&] { return !editor()->filling(); }));
    EXPECT_EQ(SQLEditorText::exactText(editor()->document()), text);
    bar->replaceAllButton()->click();
    EXPECT_EQ(editor()->sqlText(), QString(text).replace(QStringLiteral("select"), QStringLiteral("pick")));
}

// Replace all puts the replaced stretch in as a paste goes in: in one pass, a piece per turn
// of the event loop (the editor read-only meanwhile), one step to undo. An insertion per match
// held the window for seconds.
TEST_F(FindBarTest, ReplaceAllOfManyMatchesGoesInAsAPasteAndUndoesInOneStep)
{
    QString text = QStringLiteral("-- start\n");
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("x,y\r\n");
    text += QStringLiteral("-- end");
    editor()->setSqlText(text);
    ASSERT_TRUE(waitUntil([&] { return !editor()->filling(); }));
    view->showReplace();
    bar->searchField()->setText(QStringLiteral(","));
    ASSERT_EQ(bar->matches().size(), 20000);
    bar->replaceField()->setText(QStringLiteral(" AS "));
    bar->replaceAllButton()->click();
    const QString expected = QString(text).replace(QStringLiteral(","), QStringLiteral(" AS "));
    EXPECT_EQ(editor()->sqlText(), expected) << "what runs holds all of it at once";
    EXPECT_TRUE(editor()->filling()) << "a piece at a time";
    ASSERT_TRUE(waitUntil([&] { return !editor()->filling(); }));
    EXPECT_EQ(SQLEditorText::exactText(editor()->document()), expected);
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("Ingen resultater"));
    editor()->undo();
    EXPECT_EQ(SQLEditorText::exactText(editor()->document()), text);
    EXPECT_EQ(editor()->sqlText(), text);
}

// A line of emoji alone is one block however long: after "Erstat alle" is undone on it, the
// marks are those of the matches on screen (by the lines shown, not the blocks), also where the
// view is scrolled to the middle of the line, and none falls outside the screen.
TEST_F(FindBarTest, MarksTheMatchesOnScreenOfALineThatIsOneBlock)
{
    const QString emoji = QString::fromUcs4(std::u32string(1, U'\U0001F600').data(), 1);
    const QString text = emoji.repeated(100000);
    editor()->setSqlText(text);
    ASSERT_TRUE(waitUntil([&] { return !editor()->filling(); }));
    ASSERT_EQ(editor()->document()->blockCount(), 1);
    view->showReplace();
    bar->searchField()->setText(emoji);
    bar->replaceField()->setText(QStringLiteral("yy"));
    bar->replaceAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !editor()->filling(); }));
    ASSERT_EQ(editor()->sqlText(), QStringLiteral("yy").repeated(100000));
    editor()->undo();
    ASSERT_EQ(editor()->sqlText(), text);
    QTRY_COMPARE(bar->matches().size(), 100000);

    QScrollBar* scroll = editor()->verticalScrollBar();
    for (const int at : {scroll->maximum() / 2, scroll->maximum()}) {
        SCOPED_TRACE(at);
        scroll->setValue(at);
        QCoreApplication::processEvents();
        const QRect shown = editor()->viewport()->rect();
        const int first = editor()->cursorForPosition(shown.topLeft()).position();
        const int last = editor()->cursorForPosition(shown.bottomRight()).position();
        const int middle = editor()->cursorForPosition(shown.center()).position() / 2 * 2;
        ASSERT_LT(first, middle);
        QList<qsizetype> marked;
        for (const QTextEdit::ExtraSelection& mark : editor()->extraSelections())
            marked.append(mark.cursor.selectionStart());
        EXPECT_TRUE(marked.contains(middle)) << middle << " in view " << first << "–" << last;
        // The hit tests give the characters at the corners' pixels: a character more either way.
        for (const qsizetype at : std::as_const(marked)) {
            EXPECT_GE(at, first - 2);
            EXPECT_LE(at, last + 2);
        }
    }
}

// A long text goes into a document that takes the editor's place: the open bar searches that
// one, and edits in it are searched again.
TEST_F(FindBarTest, SearchesTheDocumentALongTextWentInto)
{
    QString text;
    qsizetype count = 0;
    for (; text.size() <= SQLColouring::limit; ++count)
        text += QStringLiteral("select 1;\r\n");
    view->showFind();
    bar->searchField()->setText(QStringLiteral("select"));
    QTRY_COMPARE(bar->matches().size(), 3);
    editor()->setSqlText(text);
    ASSERT_TRUE(waitUntil([&] { return !editor()->filling(); }));
    QTRY_COMPARE(bar->matches().size(), count);
    for (const QTextEdit::ExtraSelection& mark : editor()->extraSelections())
        EXPECT_EQ(mark.cursor.document(), editor()->document());
    editor()->moveCursor(QTextCursor::Start);
    QTest::keyClicks(editor(), QStringLiteral("select "));
    QTRY_COMPARE(bar->matches().size(), count + 1);
}

TEST_F(FindBarTest, EveryControlHasAnAccessibleName)
{
    view->showFind();
    bar->replaceToggle()->setChecked(true);
    for (QWidget* w : bar->findChildren<QWidget*>()) {
        if (w->focusPolicy() == Qt::NoFocus && !qobject_cast<QLabel*>(w))
            continue;
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QToolButton*>(w) || qobject_cast<QLabel*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
    }
}

}  // namespace

TEST_F(FindBarTest, FindsAndReplacesCharactersTheEditorHoldsAsStandIns)
{
    // A lone CR and U+2029 are held as stand-ins in the view; the search sees what they stand for.
    editor()->setSqlText(QStringLiteral("a\rb\u2029c x"));
    view->showFind();
    bar->searchField()->setText(QStringLiteral("\r"));
    EXPECT_EQ(bar->matches(), (QList<qsizetype>{1}));
    bar->searchField()->setText(QStringLiteral("\u2029c"));
    EXPECT_EQ(bar->matches(), (QList<qsizetype>{3}));

    bar->replaceToggle()->setChecked(true);
    bar->searchField()->setText(QStringLiteral("x"));
    bar->replaceField()->setText(QStringLiteral("1\r2"));
    bar->replaceAllButton()->click();
    EXPECT_EQ(editor()->sqlText(), QStringLiteral("a\rb\u2029c 1\r2"));
}
