// Where a PostgreSQL script sets client_encoding in its own text, read by the server's token
// rules (ovrin/sql_lexer.h): a SET or RESET of it that begins a statement (SESSION or LOCAL,
// SET NAMES, TO or =), and a call of set_config whose first argument is the literal
// 'client_encoding' (any case, E'' and dollar-quoted forms too). What runs inside a DO block
// or a function, or a name made up at run time, is not in the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sql {

struct EncodingSetting {
    enum class To {
        named,     // the encoding in `name`
        default_,  // the session's default: RESET, DEFAULT, SET NAMES alone
        unknown,   // an expression, known only when it runs
    };
    To to = To::unknown;
    std::string name;
};

// Each such setting, in the order of the text.
std::vector<EncodingSetting> encoding_settings(std::string_view script);

}  // namespace ovrin::sql
