// What another session does to a table between a page and its save, and what the save does:
// the cases of both backends' tests of the page's definition, and the refusals they expect.
#pragma once

#include <string>

namespace ovrin::test {

struct DefinitionCase {
    const char* name;
    const char* meanwhile;
    const char* kind;  // update, insert or delete
    const char* id;    // the row's key: the one changed, deleted or inserted
    const char* column;
    // Empty for a save; else the start of the error message.
    const char* refusal;
    const char* after;  // the table afterwards: "names: row row", each row's cells joined by "|"
};

// The refusal of a column that is no longer the page's, and of a table that is no longer the
// page's (`table` as the statements name it).
inline std::string column_refusal(const std::string& column)
{
    return "The table's definition changed since the page was read: the column \"" + column
        + "\" is no longer the one the page showed (another client renamed, dropped, added or retyped columns), so "
          "nothing was saved";
}
inline std::string table_refusal(const std::string& table)
{
    return "The table's definition changed since the page was read: " + table
        + " is no longer the table the page showed (another client dropped it or made another one under its name), so "
          "nothing was saved";
}

}  // namespace ovrin::test
