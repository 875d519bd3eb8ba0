/*
 * Builds the errors a save reports when the table it would change is no longer the one its page
 * read. Each function returns a CoreError and keeps no state. Five of them go through refusal,
 * which puts the shared opening before their text. The others write their whole message
 * themselves. All carry code::query except unreadable_definition, which carries code::request
 * because the save's own input is at fault.
 */
#include "changes/changed_definition.h"

#include "sql/quote.h"

namespace ovrin::changes {
namespace {

// What every refusal of a changed definition begins with, and how each ends.
constexpr std::string_view changed = "The table's definition changed since the page was read";
// Each caller appends this itself, since refusal adds only the opening. In cell_replaced the
// statement text follows it after a colon.
constexpr std::string_view nothing_saved = ", so nothing was saved";

// `what` must start with its own separator, ": " or ", ", because the opening ends without one.
// For example, ": t is no longer…" reads "…since the page was read: t is no longer…".
CoreError refusal(std::string what)
{
    return CoreError::make(code::query, std::string(changed) + what);
}

}  // namespace

CoreError unreadable_definition()
{
    return CoreError::make(code::request, "The save's \"definition\" is not one that a page of this connection gives");
}

// `table` goes in as the statements name it, unquoted. Column and schema names below are quoted
// with sql::quote_ident instead.
CoreError table_replaced(std::string_view table)
{
    return refusal(": " + std::string(table) + " is no longer the table the page showed (another client dropped it or "
                   + "made another one under its name)" + std::string(nothing_saved));
}

// Shares table_replaced's shape and differs only in the cause it names: the rows moved in the
// file, not the name reaching another table.
CoreError table_moved(std::string_view table)
{
    return refusal(": " + std::string(table) + " is no longer stored where the page read it (another client made "
                   + "another table under its name, or rebuilt the file, as VACUUM does)" + std::string(nothing_saved));
}

CoreError column_replaced(std::string_view column)
{
    return refusal(": the column " + sql::quote_ident(column) + " is no longer the one the page showed (another client "
                   + "renamed, dropped, added or retyped columns)" + std::string(nothing_saved));
}

CoreError name_reaches_another(std::string_view column)
{
    return CoreError::make(code::query, "The column " + sql::quote_ident(column) + " the page showed is not the one " + "its name reaches (the database's encoding reads another column's name as the same " + "characters)" + std::string(nothing_saved));
}

CoreError key_text_unfaithful(std::string_view column)
{
    return CoreError::make(code::query, "The key column " + sql::quote_ident(column) + " names the row by text that " + "the database's encoding may hold in more than one way (a text of the page did not read " + "back as the bytes the database holds), so the key may reach another row and nothing " + "was saved");
}

CoreError labels_changed(std::string_view column)
{
    return refusal(": the values of the column " + sql::quote_ident(column) + " no longer have the labels the page showed "
                   + "(another client renamed or added a value of its enum type)" + std::string(nothing_saved));
}

CoreError file_replaced(std::string_view schema)
{
    const std::string why = " is no longer the one the page was read from (another file was attached under its name, or "
                            "put in its place on disk)";
    return CoreError::make(code::query, "The database file of the schema " + sql::quote_ident(schema) + why + std::string(nothing_saved));
}

// Begins with ", and" so that the opening and this text read as one sentence. The failing
// statement ends the message, as apply_changes' reasons end with the statement's text.
CoreError cell_replaced(std::string_view column, std::string_view statement)
{
    return refusal(", and the column " + sql::quote_ident(column) + " of this row no longer holds what the page showed "
                   + "(another client may have dropped the column and added it again)" + std::string(nothing_saved) + ": "
                   + std::string(statement));
}

}  // namespace ovrin::changes
