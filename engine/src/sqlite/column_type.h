// Whether a result column holds numbers, which the grid aligns to the right.
#pragma once

#include <string_view>

namespace ovrin::sqlite {

// From a declared type, by SQLite's affinity words: INT, REAL, FLOA, DOUB, NUM and DEC
// are numeric unless CHAR, CLOB, TEXT or BLOB decide first; the empty type is not.
bool is_numeric_type(std::string_view type);

// Whether a column of this declared type keeps each value in the storage class it is given:
// no affinity (no type, or BLOB), or ANY (in a STRICT table). Such a column may hold the
// integer 1 beside the real 1.0, which = finds alike.
bool keeps_storage_class(std::string_view type);
// Whether a column of that declared type has numeric affinity (INTEGER, REAL or NUMERIC), by
// SQLite's rules: INT, or none of CHAR, CLOB, TEXT and BLOB and not empty; in a STRICT table
// ANY has none.
bool has_numeric_affinity(std::string_view type, bool strict);

// A cell of a column without declared type counts as a number when it reads as a decimal
// floating-point text: sign, digits with at most one point, exponent; or inf, infinity, nan.
bool reads_as_number(std::string_view cell);

}  // namespace ovrin::sqlite
