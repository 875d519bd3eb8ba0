// Typing one character into the middle of an SQL script in the real editor (a shown
// SQLTextView, offscreen): the key goes through QTest, and the time runs until the text is
// recoloured, laid out and the viewport painted (a forced repaint, then pending events). Beside
// it, in interleaved rounds of the same run, one bare QRegularExpression pass over the same
// text (the usual SQL token pattern), the floor any whole-text colouring would pay.
// At 10,000 and 399,000 characters; --quick for fewer rounds. Goals at 399,000 characters:
// keystroke <= 3x the bare pass, and <= 1.5x the same keystroke at 10,000 characters. The
// 399,000 characters with CR LF line ends as well (every line holds a stand-in): goal <= 1.2x
// the keystroke with LF. A script past the colouring limit (450,000 characters) is typed into
// as well.
#include "editor/SQLTextView.h"
#include "editor/SQLColouring.h"
#include "platform/Settings.h"

#include "median.h"
#include "sql_script.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <cstdio>
#include <vector>

namespace {

// Comments, strings, dollar quotes, quoted names, numbers and words: one pass, nothing kept.
const QRegularExpression& tokenPattern()
{
    static const QRegularExpression re = [] {
        QRegularExpression r(QStringLiteral(
                                 R"((--[^\n]*)|(/\*[\s\S]*?(?:\*/|$))|('(?:[^']++|'')*+'?)|(\$([A-Za-z_][A-Za-z0-9_]*+|)\$[\s\S]*?(?:\$\5\$|$))|("(?:[^"]++|"")*+"?)|(\b\d++(?:\.\d++)?(?:[eE][+-]?\d++)?\b)|([A-Za-z_][A-Za-z0-9_]*+))"),
                             QRegularExpression::UseUnicodePropertiesOption);
        r.optimize();
        return r;
    }();
    return re;
}

double barePass(const QString& text)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype matches = 0;
    auto it = tokenPattern().globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++matches;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (matches == 0)
        std::fprintf(stderr, "no matches\n");
    return ms;
}

// One typed "x" in the middle of the text, until it is painted; the Backspace after it is not timed.
double keystroke(SQLTextView& view)
{
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(int(view.document()->characterCount() / 2));
    view.setTextCursor(cursor);
    view.ensureCursorVisible();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(&view, Qt::Key_X);
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    QTest::keyClick(&view, Qt::Key_Backspace);
    QCoreApplication::processEvents();
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = quick ? 7 : 31;
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.setValue(QLatin1String(Settings::autocompleteKey), false);

    // The same lengths in characters; the CR LF text has as many characters as the LF one.
    struct Script {
        qsizetype length;
        bool crlf;
    };
    const std::vector<Script> scripts = {{10000, false}, {399000, false}, {399000, true}, {450000, false}};
    struct Measured {
        std::vector<double> bare, typed;
    };
    std::vector<Measured> measured(scripts.size());
    std::vector<std::unique_ptr<SQLTextView>> views;
    std::vector<QString> texts;
    for (const Script& s : scripts) {
        QString text = script(s.length);
        if (s.crlf)
            text = text.replace(QLatin1Char('\n'), QLatin1String("\r\n")).left(s.length);
        texts.push_back(text);
        auto view = std::make_unique<SQLTextView>(settings);
        view->resize(800, 600);
        view->show();
        view->setSqlText(texts.back());
        // A long text goes in a piece per turn of the event loop.
        const auto filled = [&] { return view->document()->characterCount() - 1 == texts.back().size(); };
        while (!filled() || view->isReadOnly())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        view->activateWindow();
        view->setFocus();
        QCoreApplication::processEvents();
        views.push_back(std::move(view));
    }
    // Interleaved: every round measures every size and its bare pass once.
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < scripts.size(); ++i) {
            measured[i].bare.push_back(barePass(texts[i]));
            measured[i].typed.push_back(keystroke(*views[i]));
        }
    }

    std::printf("one keystroke in the middle of a script (colour, layout, paint), median of %d rounds\n", rounds);
    const double small = median(measured[0].typed);
    const double lf = median(measured[1].typed);
    for (size_t i = 0; i < scripts.size(); ++i) {
        const Measured& m = measured[i];
        const long long length = scripts[i].length;
        const double typed = median(m.typed), bare = median(m.bare);
        if (length == 10000)
            std::printf("  %6lld chars: keystroke %7.3f ms   bare regex pass %7.3f ms   keystroke/regex %.2f\n", length,
                        typed, bare, typed / bare);
        else if (scripts[i].crlf)
            std::printf("  %6lld chars, CR LF: keystroke %7.3f ms   keystroke/the same with LF %.2f (goal <= 1.2)\n",
                        length, typed, typed / lf);
        else if (length < SQLColouring::limit)
            std::printf("  %6lld chars: keystroke %7.3f ms   bare regex pass %7.3f ms   keystroke/regex %.2f (goal <= 3)"
                        "   keystroke/10k keystroke %.2f (goal <= 1.5)\n",
                        length, typed, bare, typed / bare, typed / small);
        else
            std::printf("  %6lld chars (past the limit, not coloured): keystroke %7.3f ms   keystroke/10k keystroke %.2f\n",
                        length, typed, typed / small);
    }
    return 0;
}
