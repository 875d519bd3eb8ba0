// The text by which a SQLite value is kept in a result.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::sqlite {

// REAL: whole numbers below 1e16 with one decimal ("3.0"), very large or very small ones in
// the shortest exponent form ("1e16", "1.5e-7"), the rest as the shortest plain decimal.
std::string real_text(double value);

// BLOB: "0x" and two upper-case hex digits per byte for the first OVRIN_BLOB_SHOWN_BYTES
// (4096) bytes, then "…" when there were more. Appends to out.
void append_blob_text(std::string& out, std::string_view bytes);

}  // namespace ovrin::sqlite
