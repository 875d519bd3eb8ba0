#include "pg/read_only.h"

namespace ovrin::pg {

ReadOnlyScript read_only_script(std::string_view statement, char transaction_status)
{
    if (transaction_status == 'I')
        return {"SET TRANSACTION READ ONLY; " + std::string(statement), 1};
    return {"SAVEPOINT ovrin_read_only; SET TRANSACTION READ ONLY; " + std::string(statement) + "; ROLLBACK TO SAVEPOINT ovrin_read_only; RELEASE SAVEPOINT ovrin_read_only",
            2};
}

}  // namespace ovrin::pg
