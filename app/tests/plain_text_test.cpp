// The kit's label, tooltip and alert show a name or a server text as written, markup and all.
#include "engine/VisibleName.h"
#include "ui/Alert.h"
#include "ui/Labels.h"

#include "hostile_values.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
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
    }
}

TEST(PlainText, AlertShowsMarkupAsWritten)
{
    QWidget window;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The name in the title, the server's text as the message; both kinds of alert.
        std::unique_ptr<QMessageBox> alert(makeAlert(&window, c.text, c.text));
        addOkButton(alert.get());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        // The title as the window system is given it.
        alert->winId();
        ASSERT_TRUE(alert->windowHandle());
        EXPECT_EQ(alert->windowHandle()->title(), visibleName(c.text));
        EXPECT_EQ(alert->text(), visibleMessage(c.text));
        if (c.text.isEmpty())
            continue;  // no informative line without a text
        setAlertDetail(alert.get(), c.text);
        auto* detail = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->textFormat(), Qt::PlainText);
        EXPECT_EQ(detail->text(), visibleMessage(c.text));

        std::unique_ptr<QMessageBox> headed(makeHeadedAlert(&window, c.text, c.text));
        EXPECT_EQ(headed->textFormat(), Qt::PlainText);
        EXPECT_EQ(headed->text(), visibleName(c.text));
        auto* below = headed->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(below, nullptr);
        EXPECT_EQ(below->textFormat(), Qt::PlainText);
        EXPECT_EQ(below->text(), visibleMessage(c.text));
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

}  // namespace
