#include "pg/read_only.h"

#include "pg/text_formats.h"

namespace ovrin::pg {

ReadOnlyWrap read_only_wrap(char transaction_status)
{
    // The text formats are set for the wrap alone: its end takes them back with the rest.
    const std::string formats(local_text_formats);
    if (transaction_status == 'I')
        return {"BEGIN READ ONLY; " + formats, "\n; ROLLBACK", "ROLLBACK", 1 + local_text_format_statements};
    if (transaction_status == 'T') {
        const std::string back = "ROLLBACK TO SAVEPOINT ovrin_read_only; RELEASE SAVEPOINT ovrin_read_only";
        return {"SAVEPOINT ovrin_read_only; SET TRANSACTION READ ONLY; " + formats, "\n; " + back, back,
                2 + local_text_format_statements};
    }
    return {};
}

}  // namespace ovrin::pg
