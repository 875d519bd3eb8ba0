// Typing one character into the middle of a long SQL script in the editor (100,000 and
// 399,000 characters; --quick for fewer rounds): the time until the text is recoloured, beside
// one bare pass of the colouring expression over the same text, in interleaved rounds (median
// of each). Goal: keystroke / bare pass <= 3. A script past the colouring limit (450,000
// characters) is typed into as well: it gets no colours, and its keystroke must stay short.
#include "editor/SQLTextView.h"
#include "editor/SqlColouring.h"
#include "platform/Settings.h"

#include "median.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString script(qsizetype length)
{
    static const QString lines[] = {
        QStringLiteral("SELECT o.id, o.customer_id, sum(l.amount) AS total -- per order\n"),
        QStringLiteral("FROM orders o JOIN lines l ON l.order_id = o.id\n"),
        QStringLiteral("WHERE o.created_at >= '2024-01-01' AND o.status <> 'it''s void'\n"),
        QStringLiteral("GROUP BY o.id, o.customer_id HAVING count(*) > 3.5e2;\n"),
        QStringLiteral("/* a block comment\n   over two lines */ UPDATE \"Accounts\" SET balance = balance * 1.05;\n"),
        QStringLiteral("CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 42 $fn$ LANGUAGE sql;\n\n"),
    };
    QString out;
    out.reserve(length + 200);
    for (int i = 0; out.size() < length; ++i)
        out += lines[i % 6];
    out.truncate(length);
    return out;
}

double barePass(const QString& text)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype matches = 0;
    auto it = SqlColouring::expression().globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++matches;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (matches == 0)
        std::fprintf(stderr, "no matches\n");
    return ms;
}

double keystroke(SQLTextView& view)
{
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(int(view.document()->characterCount() / 2));
    QElapsedTimer timer;
    timer.start();
    cursor.insertText(QStringLiteral("x"));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    cursor.deletePreviousChar();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = quick ? 5 : 21;
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));

    std::printf("one keystroke in the middle of a script, median of %d rounds\n", rounds);
    for (qsizetype length : {qsizetype(100000), qsizetype(399000), qsizetype(450000)}) {
        const QString text = script(length);
        SQLTextView view(settings);
        view.resize(800, 600);
        view.show();
        view.setSqlText(text);
        QCoreApplication::processEvents();
        std::vector<double> bare, typed;
        for (int r = 0; r < rounds; ++r) {
            bare.push_back(barePass(text));
            typed.push_back(keystroke(view));
        }
        if (length < SqlColouring::limit)
            std::printf("  %6lld chars: keystroke %7.2f ms   bare pass %7.2f ms   ratio %.2f (goal <= 3)\n",
                        (long long)length, median(typed), median(bare), median(typed) / median(bare));
        else
            std::printf("  %6lld chars (past the limit, not coloured): keystroke %7.2f ms\n", (long long)length,
                        median(typed));
    }
    return 0;
}
