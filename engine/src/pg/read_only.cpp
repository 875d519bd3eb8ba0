#include "pg/read_only.h"

namespace ovrin::pg {

ReadOnlyWrap read_only_wrap(char transaction_status)
{
    if (transaction_status == 'I')
        return {"BEGIN READ ONLY; ", "\n; ROLLBACK", "ROLLBACK", 1};
    if (transaction_status == 'T') {
        const std::string back = "ROLLBACK TO SAVEPOINT ovrin_read_only; RELEASE SAVEPOINT ovrin_read_only";
        return {"SAVEPOINT ovrin_read_only; SET TRANSACTION READ ONLY; ", "\n; " + back, back, 2};
    }
    return {};
}

}  // namespace ovrin::pg
