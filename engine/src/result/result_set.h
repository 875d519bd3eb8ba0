// The result store: one run's rows as text in one buffer, an end offset per cell and a
// NULL bit per cell, plus the figures shown under the grid. Cells are written straight
// into it as they arrive; its buffers grow by remapping, never by copying.
#pragma once

#include "result/cell_ends.h"
#include "result/mapped_array.h"
#include "utf8/byte_codes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::result {

// Where a PostgreSQL result's column comes from, as the server describes it: the table's oid
// and the column's attribute number (0 for a column of no table), its type's oid and modifier;
// and for a type that reads enums, their labels as the result was read (enum_labels_sql).
struct ColumnSource {
    uint32_t table = 0;
    int16_t attnum = 0;
    uint32_t type = 0;
    int32_t modifier = -1;
    std::string labels;
    bool operator==(const ColumnSource&) const = default;
};

struct ColumnMeta {
    std::string name;
    std::string type;
    bool numeric = false;
    // Some cell of the column holds bytes that are not UTF-8, carried as byte codes
    // (utf8/byte_codes.h); in such a column every code point U+10FF80–U+10FFFF is a byte.
    bool byte_codes = false;
    bool operator==(const ColumnMeta&) const = default;
};

struct ResultSet {
    std::optional<uint64_t> affected;
    std::vector<ColumnMeta> columns;
    // PostgreSQL: per column, where it comes from; empty when the backend does not say.
    std::vector<ColumnSource> sources;
    std::vector<std::string> messages;
    uint64_t rows = 0;
    double elapsed_ms = 0;
    uint64_t statements = 0;
    uint64_t hidden_leading = 0;
    bool truncated = false;
    // A table page's "definition" (a JSON object's text): what the page read of its table, which
    // a save of edits made on it hands back; empty for any other result.
    std::string definition;
    TextArray text;
    CellEnds ends;
    std::vector<uint64_t> nulls;

    void push_text(std::string_view bytes)
    {
        text.append(bytes);
        ends.push_back(text.size());
    }
    // A text cell of `column` whose bytes may not be UTF-8: byte-coded when they are not.
    void push_checked(std::string_view bytes, size_t column)
    {
        if (utf8::ascii(bytes) || utf8::plain(bytes))
            push_text(bytes);
        else
            push_byte_coded(bytes, column);
    }
    void push_byte_coded(std::string_view bytes, size_t column);
    // Whether the cells from `first` on, whose text starts at `text_start`, read as UTF-8.
    bool plain_from(uint64_t first, size_t text_start) const;
    // Drops the cells from `first` on and their text, which starts at `text_start`.
    void drop_from(uint64_t first, size_t text_start)
    {
        ends.truncate(first);
        text.truncate(text_start);
    }
    void push_null()
    {
        mark_null(ends.size());
        ends.push_back(text.size());
    }
    void mark_null(uint64_t cell_index)
    {
        const uint64_t word = cell_index / 64;
        if (nulls.size() <= word)
            nulls.resize(word + 1, 0);
        nulls[word] |= uint64_t{1} << (cell_index % 64);
    }
    void shrink_to_fit();

    // The cell's bytes, or none for NULL and outside the result. An empty text is a
    // non-null pointer with length 0. Inline: a reader going through rows out of order has
    // many of these waiting on memory at once, and a short body lets more of them overlap.
    std::optional<std::string_view> cell(uint64_t row, uint64_t column) const
    {
        const uint64_t ncols = columns.size();
        if (column >= ncols || row >= rows)
            return std::nullopt;
        const uint64_t i = row * ncols + column;
        if (i >= ends.size() || is_null(i))
            return std::nullopt;
        const uint64_t start = i == 0 ? 0 : ends[i - 1];
        const uint64_t end = ends[i];
        // text.data() is never null, so an empty cell still has a pointer.
        return std::string_view(text.data() + start, end - start);
    }
    bool is_null(uint64_t cell_index) const
    {
        const uint64_t word = cell_index / 64;
        return word < nulls.size() && (nulls[word] >> (cell_index % 64)) & 1;
    }

    // Compact metadata JSON with members in the fixed order of the contract.
    std::string meta_json() const;
};

}  // namespace ovrin::result
