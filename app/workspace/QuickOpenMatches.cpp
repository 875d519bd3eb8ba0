/*
 * Ranks catalog objects against a typed query for quick open. The query and each name are
 * lower-cased and composed by comparable, and the query is split once into whole characters. rank
 * tries four tests from strictest to loosest and returns the first that holds. quickOpenMatches
 * keeps each hit's rank, its name's length in characters and its place in the input, sorts stably
 * by rank then length, and copies out at most quickOpenLimit objects.
 */
#include "workspace/QuickOpenMatches.h"

#include "ui/NameFilter.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace {

// A boundary equal to the previous one adds nothing, so no part is empty; an e followed by a
// combining accent stays one part.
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

// Lower case (the full mapping, whatever the locale) and canonically composed, so a letter
// stored decomposed compares equal to the one typed.
QString comparable(const QString& text)
{
    return NameFilter::canonical(text.toLower());
}

// The query's characters one after another in the name, each the next equal whole character.
bool inOrder(const QString& name, const QStringList& query)
{
    qsizetype at = 0;
    for (const QString& c : query) {
        // Each search starts just past the previous hit, so a repeated query character needs a
        // repeated occurrence: "ab" in "xaxb" finds a at 1, then b at 3.
        at = NameFilter::find(name, c, at, Qt::CaseSensitive);
        if (at < 0)
            return false;
        at += c.size();
    }
    return true;
}

// Lower is better: 0 equal, 1 prefix, 2 substring anywhere, 3 characters in order.
std::optional<int> rank(const QString& name, const QString& query, const QStringList& queryCharacters)
{
    if (name == query)
        return 0;
    // A prefix whose end would split a whole character of the name is not counted here; it falls
    // through to the later tests.
    if (name.startsWith(query) && NameFilter::atCharacterBoundary(name, query.size()))
        return 1;
    if (NameFilter::find(name, query, 0, Qt::CaseSensitive) >= 0)
        return 2;
    if (inOrder(name, queryCharacters))
        return 3;
    return std::nullopt;
}

}  // namespace

QList<DBObject> quickOpenMatches(const QList<DBObject>& objects, const QString& query)
{
    // No ranking for an empty query: the first quickOpenLimit objects in loaded order.
    if (query.isEmpty())
        return objects.mid(0, quickOpenLimit);
    const QString q = comparable(query);
    const QStringList characters = graphemes(q);
    struct Match {
        int rank;
        qsizetype length;
        qsizetype index;
    };
    std::vector<Match> matches;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QString& name = objects[i].name;
        // The length is counted on the name as loaded, not on its comparable form.
        if (const std::optional<int> r = rank(comparable(name), q, characters))
            matches.push_back({*r, graphemes(name).size(), i});
    }
    // For query "us": "us" ranks 0, "users" 1, "bus" 2 and "unset" 3 (u at 0, s at 2); being
    // stable, the sort keeps "users" and "usage" (both rank 1, length 5) in loaded order.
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
