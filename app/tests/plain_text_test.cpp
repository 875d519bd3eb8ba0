// The kit's label, tooltip and alert show a name or a server text as written, markup and all;
// a message of any length is shown at a bounded cost and size.
#include "base/VisibleName.h"
#include "ui/Alert.h"
#include "ui/ExactTextView.h"
#include "ui/Labels.h"
#include "ui/MessageExcerpt.h"
#include "ui/MessageText.h"

#include "alert_buttons.h"
#include "hostile_values.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

struct Case {
    std::string name;
    QString text;
};

// The hostile values, and markup as a table or column name might hold it.
std::vector<Case> cases()
{
    std::vector<Case> all = {{"bold", QStringLiteral("<b>x</b>")},
                             {"table", QStringLiteral("<table><tr><td>x</td></tr></table>")},
                             {"entity", QStringLiteral("a &amp; b &lt;c&gt;")},
                             {"link", QStringLiteral("<a href=\"https://example.com\">klik</a>")},
                             // A window's title reads "[*]" as its unsaved-changes mark.
                             {"title_mark", QStringLiteral("a[*]b")}};
    for (const HostileValue& v : hostileValues)
        all.push_back({v.name, v.text()});
    return all;
}

// What Qt shows for a tooltip: rich text where it guesses so, the text itself otherwise.
QString shownToolTip(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// The line breaks a text document keeps as paragraphs, as toPlainText gives them back.
QString asParagraphs(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar c : {QChar(u'\r'), QChar(u'\u2028'), QChar(u'\u2029')})
        text.replace(c, QLatin1Char('\n'));
    return text;
}

// Markup read as markup would be narrower than its characters (a text Qt takes for plain
// anyway is not measured: breaks and tabs lay it out otherwise).
bool drawnWhole(const QLabel& label, const QString& text)
{
    return !Qt::mightBeRichText(text) || label.sizeHint().width() >= QFontMetrics(label.font()).horizontalAdvance(text);
}

TEST(PlainText, LabelShowsMarkupAsWritten)
{
    QWidget window;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        QLabel* made = plainLabel(c.text, &window);
        EXPECT_EQ(made->textFormat(), Qt::PlainText);
        EXPECT_EQ(made->text(), c.text);
        EXPECT_TRUE(drawnWhole(*made, c.text));
        // A text set later stays plain too.
        QLabel* later = plainLabel(QString(), &window);
        later->setText(c.text);
        EXPECT_EQ(later->textFormat(), Qt::PlainText);
        EXPECT_TRUE(drawnWhole(*later, c.text));
        QLabel* title = titleLabel(c.text, 1.3, &window);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(warningLabel(c.text, &window)->textFormat(), Qt::PlainText);
        EXPECT_EQ(noteLabel(c.text, &window)->textFormat(), Qt::PlainText);
    }
}

TEST(PlainText, ToolTipShowsMarkupAsWritten)
{
    QWidget widget;
    QAction action;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        setPlainToolTip(&widget, c.text);
        setPlainToolTip(&action, c.text);
        const QString expected = Qt::mightBeRichText(widget.toolTip()) ? asParagraphs(c.text) : c.text;
        EXPECT_EQ(shownToolTip(widget.toolTip()), expected);
        EXPECT_EQ(shownToolTip(action.toolTip()), expected);
        // Assistive technology reads the text itself, never the tooltip's markup.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&widget);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->text(QAccessible::Description), c.text);
    }
}

TEST(PlainText, AlertShowsMarkupAsWritten)
{
    QWidget window;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The name in the title, the server's text as the message and as a detail under it.
        std::unique_ptr<QMessageBox> alert(makeAlert(&window, c.text, c.text));
        addOkButton(alert.get());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        // The title as the window system is given it, and as the alert's heading.
        alert->winId();
        ASSERT_TRUE(alert->windowHandle());
        EXPECT_EQ(alert->windowHandle()->title(), visibleName(c.text));
        EXPECT_EQ(alert->text(), visibleName(c.text));
        if (c.text.isEmpty())
            continue;  // no informative line without a text
        auto* below = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(below, nullptr);
        EXPECT_EQ(below->textFormat(), Qt::PlainText);
        EXPECT_EQ(below->text(), visibleMessage(c.text));
        setAlertDetail(alert.get(), c.text);
        EXPECT_EQ(below->textFormat(), Qt::PlainText);
        EXPECT_EQ(below->text(), visibleMessage(c.text + QStringLiteral("\n\n") + c.text));
    }
}

TEST(PlainText, AlertButtonsAndModality)
{
    QWidget window;
    QMessageBox* notice = showNotice(&window, QStringLiteral("<b>x</b>"), QStringLiteral("<i>y</i>"));
    ASSERT_EQ(notice->buttons().size(), 1);
    EXPECT_EQ(notice->buttons().first()->text(), QStringLiteral("OK"));
    EXPECT_EQ(notice->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(notice->testAttribute(Qt::WA_DeleteOnClose));
    notice->close();

    std::unique_ptr<QMessageBox> question(makeAlert(nullptr, QStringLiteral("Slet?"), QStringLiteral("x")));
    EXPECT_EQ(question->windowModality(), Qt::ApplicationModal);
    QPushButton* cancel = addCancelButton(question.get());
    EXPECT_EQ(cancel->text(), QStringLiteral("Annuller"));
    EXPECT_EQ(question->escapeButton(), cancel);
}

// A question that can lose something: its answers read as given, the losing one is never the
// default, Escape and closing the alert are its cancel, and the answer is given once.
TEST(PlainText, AQuestionAnswersOnceAndNeverDefaultsToTheLosingAnswer)
{
    enum class Press { confirm,
                       other,
                       cancel,
                       escape,
                       close };
    const struct {
        const char* name;
        std::optional<QString> other;
        std::optional<QString> cancel;
        Press press;
        Answer expected;
    } cases[] = {
        {"the losing answer", std::nullopt, std::nullopt, Press::confirm, Answer::confirm},
        {"Annuller", std::nullopt, std::nullopt, Press::cancel, Answer::cancel},
        {"Escape", std::nullopt, std::nullopt, Press::escape, Answer::cancel},
        {"closed", std::nullopt, std::nullopt, Press::close, Answer::cancel},
        {"the further answer", QStringLiteral("Gem"), std::nullopt, Press::other, Answer::other},
        {"Escape beside a further answer", QStringLiteral("Gem"), std::nullopt, Press::escape, Answer::cancel},
        {"a named cancel", std::nullopt, QStringLiteral("Vent"), Press::cancel, Answer::cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.show();
        Question question{QStringLiteral("<b>Slet “R&D”?</b>"), QStringLiteral("<i>x</i>"), QStringLiteral("Slet"), c.other,
                          c.cancel};
        QList<Answer> answers;
        QMessageBox* box = ask(&window, question, [&](Answer answer) { answers.append(answer); });
        ASSERT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->text(), QStringLiteral("<b>Slet “R&D”?</b>"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("<i>x</i>"));
        QPushButton* confirm = buttonTitled(box, QStringLiteral("Slet"));
        QPushButton* cancel = buttonTitled(box, c.cancel.value_or(QStringLiteral("Annuller")));
        QPushButton* other = c.other ? buttonTitled(box, *c.other) : nullptr;
        EXPECT_EQ(box->buttons().size(), c.other ? 3 : 2);
        EXPECT_NE(box->defaultButton(), confirm);
        EXPECT_EQ(box->defaultButton(), other ? other : cancel);
        EXPECT_EQ(box->escapeButton(), cancel);
        switch (c.press) {
        case Press::confirm: confirm->click(); break;
        case Press::other: other->click(); break;
        case Press::cancel: cancel->click(); break;
        case Press::escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Press::close: box->close(); break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 5000));
        QTest::qWait(10);
        EXPECT_EQ(answers, QList<Answer>{c.expected});
    }
}

// An alert given a server's message of a megabyte (a failed save's, say) shows its beginning
// and end, and stays within the screen; as its message and with it again as the detail.
TEST(PlainText, AnAlertShowsALongMessageShortened)
{
    QWidget window;
    QString lines;
    for (int i = 0; lines.size() < 1000000; ++i)
        lines += QStringLiteral("ERROR:  linje %1 af en meget lang fejl\n").arg(i);
    for (const QString& message : {lines, QStringLiteral("ERROR:  ") + QString(1000000, QLatin1Char('x'))}) {
        SCOPED_TRACE(message.left(20).toStdString());
        const auto shortened = [&](const QString& shown) {
            return shown.startsWith(message.left(200)) && shown.endsWith(message.right(100)) && shown.size() < 2000;
        };
        std::unique_ptr<QMessageBox> alert(makeAlert(&window, QStringLiteral("Ændringerne blev ikke gemt"), message));
        addOkButton(alert.get());
        EXPECT_TRUE(shortened(alert->informativeText()));
        setAlertDetail(alert.get(), message);
        EXPECT_TRUE(shortened(alert->informativeText()));
        alert->show();
        EXPECT_LE(alert->height(), alert->screen()->availableGeometry().height());
    }
}

// A message longer than the bounds keeps its beginning and its end, cut at line feeds where
// they fall, never inside a CR LF or a surrogate pair; a selection of the "…" takes all it
// stands for, and one of the whole excerpt the whole message.
TEST(MessageExcerpt, ALongMessageKeepsItsBeginningAndEnd)
{
    QString lines;
    for (int i = 0; i < 100; ++i)
        lines += QStringLiteral("linje %1\n").arg(i);
    const QString crlf = QStringLiteral("a").repeated(74) + QStringLiteral("\r\n") + QStringLiteral("b").repeated(100);
    const QString pair = QStringLiteral("c").repeated(74) + QStringLiteral("\U0001F600") + QStringLiteral("d").repeated(100);
    const struct {
        const char* name;
        QString message;
        qsizetype characters, lines;
        QString shown;
    } cases[] = {
        {"short", QString::fromUtf16(u"ERROR: \u202Eb\nc"), 100, 10, QStringLiteral("ERROR: <U+202E>b\nc")},
        {"exactly the bounds", QStringLiteral("x").repeated(100), 100, 10, QStringLiteral("x").repeated(100)},
        {"one long line", QStringLiteral("x").repeated(1000), 100, 10,
         QStringLiteral("x").repeated(75) + QStringLiteral("…") + QStringLiteral("x").repeated(25)},
        {"many lines", lines, 10000, 8,
         QStringLiteral("linje 0\nlinje 1\nlinje 2\nlinje 3\nlinje 4\nlinje 5\n…\nlinje 98\nlinje 99\n")},
        {"lines longer than the characters", lines, 40, 100,
         QStringLiteral("linje 0\nlinje 1\nlinje 2\n…\nlinje 99\n")},
        {"a CR LF pair at the cut", crlf, 100, 10, QStringLiteral("a").repeated(74) + QStringLiteral("…") + QStringLiteral("b").repeated(25)},
        {"a surrogate pair at the cut", pair, 100, 10, QStringLiteral("c").repeated(74) + QStringLiteral("…") + QStringLiteral("d").repeated(25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownText shown = messageExcerpt(c.message, c.characters, c.lines);
        EXPECT_EQ(shown.text(), c.shown);
        const auto [first, end] = shown.originalSpan(0, shown.text().size());
        EXPECT_EQ(first, 0);
        EXPECT_EQ(end, c.message.size());
        const qsizetype mark = shown.text().indexOf(QStringLiteral("…"));
        if (mark < 0)
            continue;
        const auto [from, to] = shown.originalSpan(mark, mark + 1);
        EXPECT_EQ(c.message.first(from) + c.message.sliced(to), shown.text().first(mark) + shown.text().sliced(mark + 1))
            << "the mark stands for exactly what is left out";
    }
}

// A message text 520 wide, at most 15 lines, in a window of its own, shown.
struct ShownMessageText {
    ShownMessageText()
    {
        (new QVBoxLayout(&window))->addWidget(text);
        window.resize(600, 900);
        window.show();
    }
    QWidget window;
    MessageText* text = new MessageText(noteLabel(QString(), nullptr), 520, 15, &window);
};

// A short message is the caller's label, whole; a long one scrolls in a view as tall as the
// lines given, holds no more than an excerpt, and a copy of all of it is the whole message.
TEST(MessageText, ALongMessageScrollsBoundedAndIsCopiedWhole)
{
    ShownMessageText shown;
    QWidget& window = shown.window;
    MessageText* text = shown.text;
    const int lineHeight = text->label()->fontMetrics().lineSpacing();

    text->setMessage(QStringLiteral("FATAL:  <b>adgangskoden</b> er forkert"));
    EXPECT_FALSE(text->scrolls());
    EXPECT_TRUE(text->label()->isVisibleTo(&window));
    EXPECT_EQ(text->label()->text(), QStringLiteral("FATAL:  <b>adgangskoden</b> er forkert"));
    EXPECT_EQ(text->label()->textFormat(), Qt::PlainText);
    const int shortHeight = text->sizeHint().height();

    QString lines;
    for (int i = 0; lines.size() < 1000000; ++i)
        lines += QStringLiteral("ERROR:  linje %1 af en meget lang fejl\n").arg(i);
    for (const QString& message : {lines, QStringLiteral("x").repeated(1000000), QStringLiteral("kort\n").repeated(16)}) {
        SCOPED_TRACE(message.left(20).toStdString());
        text->setMessage(message);
        ASSERT_TRUE(text->scrolls());
        EXPECT_FALSE(text->label()->isVisibleTo(&window));
        EXPECT_LE(text->sizeHint().height(), 16 * lineHeight);
        EXPECT_LE(text->minimumSizeHint().height(), 4 * lineHeight);
        QCoreApplication::processEvents();
        EXPECT_LE(text->height(), 16 * lineHeight);
        EXPECT_GT(text->view()->verticalScrollBar()->maximum(), 0) << "it scrolls";
        EXPECT_LE(text->view()->document()->characterCount(), 21000);
        text->view()->selectAll();
        text->view()->copy();
        EXPECT_EQ(QApplication::clipboard()->text(), message);
    }

    text->setMessage(QStringLiteral("FATAL:  <b>adgangskoden</b> er forkert"));
    EXPECT_FALSE(text->scrolls());
    EXPECT_TRUE(text->label()->isVisibleTo(&window));
    EXPECT_EQ(text->sizeHint().height(), shortHeight);
}

// A word longer than a line (a name without spaces, a path) is never cut: such a message wraps
// anywhere, as tall as its lines, and is shown whole without scrolling; a copy of all of it is
// the whole message. Messages whose words fit stay in the caller's label.
TEST(MessageText, AWordLongerThanALineWrapsAnywhereAndShowsWhole)
{
    ShownMessageText shown;
    QWidget& window = shown.window;
    MessageText* text = shown.text;
    const int lineHeight = text->label()->fontMetrics().lineSpacing();
    const QString word = QString(100, QLatin1Char('x')).replace(50, 1, QLatin1Char('y'));
    const struct {
        QString message;
        bool wraps;
    } cases[] = {
        {QStringLiteral("no such table: ") + word, true},
        {QStringLiteral("ERROR:  relation \"%1\" does not exist\nLINE 1: SELECT * FROM %1").arg(word), true},
        {QStringLiteral("FATAL:  database \"lager\" does not exist"), false},
        {QStringLiteral("ERROR:  syntax error at or near \"FORM\" ").repeated(6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        text->setMessage(c.message);
        QCoreApplication::processEvents();
        EXPECT_EQ(text->scrolls(), c.wraps);
        if (!c.wraps) {
            EXPECT_TRUE(text->label()->isVisibleTo(&window));
            continue;
        }
        ExactTextView* view = text->view();
        EXPECT_EQ(view->toPlainText(), c.message);
        EXPECT_EQ(view->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "all of it in view";
        EXPECT_LE(text->height(), 8 * lineHeight) << "no taller than its lines";
        view->selectAll();
        view->copy();
        EXPECT_EQ(QApplication::clipboard()->text(), c.message);
    }
}

}  // namespace
