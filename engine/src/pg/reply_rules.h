// What a reply may hold, for every reader of one (a script's run, the engine's own SQL, a
// save's statements, a statement's description): which messages answer the way the request
// was sent, in what order, each message's form, and how many statements it may complete.
// A reader hands each message over in turn and acts on what it is; whatever it keeps, it
// keeps only what these rules let through.
#pragma once

#include "pg/client_error.h"
#include "pg/protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::pg {

// How the request was sent.
enum class Flow {
    simple,    // one Query: the rows and completions of every statement in its text
    execute,   // Parse, Bind, Describe of the portal, Execute, Sync: one statement's rows
    describe,  // Parse, Describe of the statement, Sync: its columns, no rows
};

class ReplyRules {
public:
    // most_completions: how many statements the request can complete.
    ReplyRules(Flow flow, size_t most_completions);

    // How many statements a simple query of sql can complete: the server ends each at a
    // semicolon or at the end of the text, and answers a text without one as one empty query.
    static size_t most_statements(std::string_view sql);

    enum class Kind {
        described,  // RowDescription: fields() holds the columns; rows may follow
        row,        // DataRow of the described result: read its cells with cells()
        completed,  // CommandComplete or EmptyQueryResponse: count() and tag()
        failed,     // ErrorResponse: status() holds the first of them
        copy,       // a COPY with the client, which we refuse: status() says so
        other,      // a step of the extended protocol, or the closing ReadyForQuery
    };

    // What the message is; nullopt when it breaks the rules (why() then says how, and
    // nothing more of the reply can be trusted).
    std::optional<Kind> take(const wire::Frame& frame);
    const std::string& why() const { return why_; }

    // The columns of the last row description.
    std::vector<wire::Field>& fields() { return fields_; }
    // Gives a row's cells in column order to cell(std::optional<std::string_view>); false,
    // the reply broken, when the row does not match its description (cell then had a prefix).
    template <class Cell>
    bool cells(std::string_view body, Cell&& cell)
    {
        if (wire::for_each_cell(body, columns_, cell))
            return true;
        return broken("data row does not match its row description");
    }
    // The row count (0 for an empty query or a tag without one) and the tag of the completion
    // just taken; the tag lies in that message's bytes.
    uint64_t count() const { return count_; }
    std::string_view tag() const { return tag_; }
    // Ok, or the first failure of the request's statements: the server's first error, or
    // the refusal of a COPY with the client.
    const ClientStatus& status() const { return status_; }

private:
    bool broken(std::string what);
    bool allowed(char type) const;

    const Flow flow_;
    const size_t most_completions_;
    size_t completions_ = 0;
    bool open_ = false;  // a described result whose rows may still come
    size_t columns_ = 0;
    std::vector<wire::Field> fields_;
    uint64_t count_ = 0;
    std::string_view tag_;
    ClientStatus status_ = ok_client_status();
    std::string why_;
};

}  // namespace ovrin::pg
