// Typing into the SQL editor's find bar over a 399,000-character script (--quick for fewer
// rounds): the time from a keystroke in the search field until the matches are found, counted,
// the current one selected and those in view marked, beside one plain QString::indexOf pass
// over the same text for the same needle (every match, case ignored as the bar does by
// default), in interleaved rounds (median of each). Goal: keystroke / plain pass <= 3.
// Then one line of 200,000 × U+1F600, which is one block however long: the time from typing
// the emoji into the empty field until its 200,000 matches are found and those on screen (a
// screen full) marked, and the repaint after it, each a turn the window waits for. Goal: each
// <= 100 ms.
#include "editor/FindBar.h"
#include "editor/SQLTextView.h"
#include "platform/Settings.h"

#include "median.h"
#include "sql_script.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double plainPass(const QString& text, const QString& needle)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype found = 0;
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        ++found;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (found < 0)
        std::fprintf(stderr, "impossible\n");
    return ms;
}

double keystroke(QLineEdit* field, const QString& needle)
{
    field->setText(needle.chopped(1));
    QElapsedTimer timer;
    timer.start();
    field->insert(needle.right(1));
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = quick ? 5 : 21;
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));

    const QString text = script(399000);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new SQLTextView(settings, &window);
    auto* bar = new FindBar(
        editor, [editor](const QList<QTextEdit::ExtraSelection>& marks) {
            editor->setFindMarks(marks);
        },
        &window);
    QObject::connect(editor, &SQLTextView::documentReplaced, bar, &FindBar::followDocument);
    layout->addWidget(bar);
    layout->addWidget(editor);
    window.resize(900, 700);
    window.show();
    editor->setSqlText(text);
    QCoreApplication::processEvents();
    bar->open();

    std::printf("one keystroke in the find field over %lld characters, median of %d rounds\n",
                (long long)text.size(), rounds);
    // A needle that is everywhere, one that is rare, one that is nowhere.
    double worst = 0;
    for (const QString& needle : {QStringLiteral("o.id"), QStringLiteral("balance * 1.05"), QStringLiteral("zqxj")}) {
        std::vector<double> plain, typed;
        for (int r = 0; r < rounds; ++r) {
            plain.push_back(plainPass(text, needle));
            typed.push_back(keystroke(bar->searchField(), needle));
        }
        const double ratio = median(typed) / median(plain);
        worst = std::max(worst, ratio);
        std::printf("  %-16s %6lld matches: keystroke %7.3f ms   indexOf pass %7.3f ms   ratio %.2f (goal <= 3)\n",
                    qPrintable(QLatin1Char('"') + needle + QLatin1Char('"')), (long long)bar->matches().size(),
                    median(typed), median(plain), ratio);
    }
    std::printf("worst ratio %.2f (goal <= 3)\n", worst);

    const QString emoji = QString::fromUcs4(std::u32string(1, U'\U0001F600').data(), 1);
    editor->setSqlText(emoji.repeated(200000));
    while (editor->filling())
        QCoreApplication::processEvents();
    std::vector<double> typed, painted;
    for (int r = 0; r < rounds; ++r) {
        bar->searchField()->clear();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        bar->searchField()->insert(emoji);
        typed.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        editor->viewport()->repaint();
        painted.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("one emoji typed into the empty find field over one line of 200,000 x U+1F600, median of %d rounds\n",
                rounds);
    std::printf("  %lld matches: keystroke %7.1f ms (worst %.1f)   repaint %7.1f ms (worst %.1f)   (goal: each <= 100 ms)\n",
                (long long)bar->matches().size(), median(typed), *std::max_element(typed.begin(), typed.end()),
                median(painted), *std::max_element(painted.begin(), painted.end()));
    return 0;
}
