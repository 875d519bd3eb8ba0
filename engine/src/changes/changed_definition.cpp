#include "changes/changed_definition.h"

#include "sql/quote.h"

namespace ovrin::changes {

CoreError unreadable_definition()
{
    return CoreError::make(code::request, "The save's \"definition\" is not one that a page of this connection gives");
}

CoreError table_replaced(std::string_view table)
{
    return CoreError::make(code::query, "The table's definition changed since the page was read: " + std::string(table) + " is no longer the table the page showed (another client dropped it or made "
                                                                                                                          "another one under its name), so nothing was saved");
}

CoreError column_replaced(std::string_view column)
{
    return CoreError::make(code::query, "The table's definition changed since the page was read: the column " + sql::quote_ident(column) + " is no longer the one the page showed (another client renamed, dropped, added or "
                                                                                                                                           "retyped columns), so nothing was saved");
}

CoreError cell_replaced(std::string_view column, std::string_view statement)
{
    return CoreError::make(code::query, "The table's definition changed since the page was read, and the column " + sql::quote_ident(column) + " of this row no longer holds what the page showed (another client may have dropped "
                                                                                                                                               "the column and added it again), so nothing was saved: "
                               + std::string(statement));
}

}  // namespace ovrin::changes
