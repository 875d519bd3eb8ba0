// What a virtual table is, read from its CREATE VIRTUAL TABLE text: its module, and whether a
// change of one of its rows is kept as that row.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::sqlite {

enum class VirtualRows {
    // The module keeps each row itself: an R*Tree, a full-text index holding its own content.
    own,
    // A full-text index over another table's rows, or over none (its content= option): a change
    // would reach the index alone and leave it out of step with the rows it indexes.
    elsewhere,
    // Any other module (a table-valued function, dbstat, a vocabulary, one of an extension):
    // nothing says a change is kept as the row it names.
    unknown,
};

struct VirtualTable {
    // The module as written, unquoted; empty when the text names none.
    std::string module;
    VirtualRows rows = VirtualRows::unknown;
};

// `definition`: the table's text in sqlite_schema.
VirtualTable virtual_table(std::string_view definition);

}  // namespace ovrin::sqlite
