// A statement of the engine's own as a shape with its literals taken out and bound: the many
// statements of a save that differ only in their values share one prepared statement. A bound
// text or blob is the same value its literal is, so the statement means what its text says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sqlite {

struct BoundStatement {
    struct Value {
        bool blob = false;
        // The bytes: a piece of the statement itself where the literal holds them as they are,
        // else `owned`.
        std::string_view bytes;
        std::string owned;
    };
    // The text with a "?" for each text literal ('…') and blob literal (X'…').
    std::string shape;
    std::vector<Value> values;
};

// The values may point into `statement`, which must outlive them.
BoundStatement bind_literals(std::string_view statement);

}  // namespace ovrin::sqlite
