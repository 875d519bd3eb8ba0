// Names and texts written as SQL, for anything that builds a statement: the engine's change
// and page statements (bytes of UTF-8) and the front end's exports and readings (UTF-16).
// Header only and free of dependencies, so both quote by the same rules.
//
// `String` is the text written to (std::string, QString: push_back, reserve, value_type);
// `Text` a view of what is quoted (std::string_view, QStringView), whose units compare with
// String's.
#pragma once

#include <algorithm>

namespace ovrin::sql_quote {

// Appends `text` as runs that end after each unit `doubled` says is written twice, that unit
// then written again: a text without such units goes in whole.
template <typename String, typename Text, typename Doubled>
void append_doubling(String& out, const Text& text, Doubled doubled)
{
    const auto* const data = text.data();
    const auto size = text.size();
    decltype(text.size()) from = 0;
    for (decltype(text.size()) i = 0; i < size; ++i) {
        if (!doubled(data[i]))
            continue;
        out.append(data + from, i + 1 - from);
        from = i;
    }
    out.append(data + from, size - from);
}

// Appends `text` between two `quote`s, each quote inside doubled.
template <typename String, typename Text>
void append_quoted(String& out, const Text& text, typename String::value_type quote)
{
    out.push_back(quote);
    append_doubling(out, text, [quote](auto c) { return c == quote; });
    out.push_back(quote);
}

// Appends "name" with its inner quotes doubled; "schema"."name" when the schema is not empty.
template <typename String, typename Text>
void append_identifier(String& out, const Text& schema, const Text& name)
{
    using Unit = typename String::value_type;
    if (!schema.empty()) {
        append_quoted(out, schema, Unit(u'"'));
        out.push_back(Unit(u'.'));
    }
    append_quoted(out, name, Unit(u'"'));
}

template <typename String, typename Text>
String identifier(const Text& schema, const Text& name)
{
    String out;
    out.reserve(schema.size() + name.size() + 5);
    append_identifier(out, schema, name);
    return out;
}

// Appends 'text' with its quotes doubled. For PostgreSQL a text holding a backslash is E'...'
// with its backslashes doubled too: '...' would read them as written or as escapes depending on
// the server's standard_conforming_strings, E'...' reads them the same under either.
template <typename String, typename Text>
void append_literal(String& out, const Text& text, bool postgres)
{
    using Unit = typename String::value_type;
    const bool escape = postgres && std::find(text.begin(), text.end(), Unit(u'\\')) != text.end();
    if (escape)
        out.push_back(Unit(u'E'));
    out.push_back(Unit(u'\''));
    append_doubling(out, text, [escape](auto c) { return c == Unit(u'\'') || (escape && c == Unit(u'\\')); });
    out.push_back(Unit(u'\''));
}

template <typename String, typename Text>
String literal(const Text& text, bool postgres)
{
    String out;
    out.reserve(text.size() + 3);
    append_literal(out, text, postgres);
    return out;
}

}  // namespace ovrin::sql_quote
