#include "workspace/QuickOpenMatches.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace {

QStringList graphemes(const QString& text)
{
    QStringList parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            parts.append(text.mid(start, end - start));
        start = end;
    }
    return parts;
}

bool containsRun(const QStringList& name, const QStringList& query)
{
    for (qsizetype i = 0; i + query.size() <= name.size(); ++i) {
        if (std::equal(query.cbegin(), query.cend(), name.cbegin() + i))
            return true;
    }
    return false;
}

bool inOrder(const QStringList& name, const QStringList& query)
{
    qsizetype at = 0;
    for (const QString& c : query) {
        while (at < name.size() && name[at] != c)
            ++at;
        if (at == name.size())
            return false;
        ++at;
    }
    return true;
}

std::optional<int> rank(const QStringList& name, const QStringList& query)
{
    if (name == query)
        return 0;
    if (name.size() >= query.size() && std::equal(query.cbegin(), query.cend(), name.cbegin()))
        return 1;
    if (containsRun(name, query))
        return 2;
    if (inOrder(name, query))
        return 3;
    return std::nullopt;
}

}  // namespace

QList<DBObject> quickOpenMatches(const QList<DBObject>& objects, const QString& query)
{
    if (query.isEmpty())
        return objects.mid(0, quickOpenLimit);
    const QStringList q = graphemes(query.toLower());
    struct Match {
        int rank;
        qsizetype length;
        qsizetype index;
    };
    std::vector<Match> matches;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QString& name = objects[i].name;
        const QStringList n = graphemes(name.toLower());
        if (const std::optional<int> r = rank(n, q))
            matches.push_back({*r, graphemes(name).size(), i});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.length < b.length;
    });
    QList<DBObject> result;
    for (const Match& m : matches) {
        if (result.size() == quickOpenLimit)
            break;
        result.append(objects[m.index]);
    }
    return result;
}
