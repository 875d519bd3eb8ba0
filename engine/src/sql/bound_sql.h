// A statement of the engine's own, written twice from the same pieces: as text, each value its
// literal (what a preview shows and what a backend that binds nothing runs), and as a shape
// with a "?" in place of each such literal and the values to bind there, in order. A bound
// value is the value its literal means; where a reader of the literal would not give that
// value exactly (SQLite's reading of a decimal text), the bound one is the exact value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sql {

struct BoundValue {
    enum class Kind { text,
                      blob,
                      integer,
                      real };

    Kind kind = Kind::text;
    std::string bytes;  // text, blob
    int64_t integer = 0;
    double real = 0;

    static BoundValue of_text(std::string bytes) { return {Kind::text, std::move(bytes)}; }
    static BoundValue of_blob(std::string bytes) { return {Kind::blob, std::move(bytes)}; }
    static BoundValue of_integer(int64_t value) { return {Kind::integer, {}, value}; }
    static BoundValue of_real(double value) { return {Kind::real, {}, 0, value}; }

    // A real equals only the same double, bit for bit (-0.0 is not 0.0).
    bool operator==(const BoundValue& other) const;
};

struct BoundSql {
    std::string text;
    std::string shape;
    std::vector<BoundValue> values;

    BoundSql() = default;
    // Plain SQL, the same in both forms, without values.
    BoundSql(std::string plain) : text(plain), shape(std::move(plain)) {}
    BoundSql(const char* plain) : BoundSql(std::string(plain)) {}

    bool empty() const { return text.empty(); }
    // Plain SQL after what there is.
    BoundSql& append(std::string_view plain);
    // A value after what there is: its literal in the text, `placeholder` (its "?") in the shape.
    BoundSql& add(std::string_view literal, BoundValue value, std::string_view placeholder = "?");
    // A quoted name (sql/quote.h) after what there is, in both forms.
    BoundSql& append_name(std::string_view name);
    // A text literal (sql/quote.h) after what there is: in both forms (a statement that binds
    // nothing), or in the text, its "?" in the shape and `value` bound there.
    BoundSql& append_literal(std::string_view text, bool postgres);
    BoundSql& add_literal(std::string_view text, BoundValue value);
    // `head`, a quoted name (as written when not `quote_name`), `infix`, then a value as add()
    // or add_literal() (`quote_value`) puts it: one term of a statement that binds its values.
    BoundSql& add_term(std::string_view head, std::string_view name, bool quote_name, std::string_view infix,
                       std::string_view literal, bool quote_value, BoundValue value);
    BoundSql& operator+=(const BoundSql& piece);
    bool operator==(const BoundSql&) const = default;

    // Where what is added next starts, and all that was added from there on.
    struct Position {
        size_t text = 0;
        size_t shape = 0;
        size_t values = 0;
        bool operator==(const Position&) const = default;
    };
    Position position() const { return {text.size(), shape.size(), values.size()}; }
    BoundSql since(Position from) const;
};

BoundSql operator+(BoundSql head, const BoundSql& piece);

}  // namespace ovrin::sql
