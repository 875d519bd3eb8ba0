#include "pg/read_only.h"

#include "pg/text_formats.h"

namespace ovrin::pg {

ReadOnlyWrap read_only_wrap(char transaction_status, Path path)
{
    // The text formats are set for the wrap alone: its end takes them back with the rest.
    const std::string formats = local_settings(path == Path::engine);
    if (transaction_status == 'I')
        return {"BEGIN READ ONLY; " + formats, "ROLLBACK"};
    if (transaction_status == 'T')
        return {"SAVEPOINT ovrin_read_only; SET TRANSACTION READ ONLY; " + formats,
                "ROLLBACK TO SAVEPOINT ovrin_read_only; RELEASE SAVEPOINT ovrin_read_only"};
    return {};
}

}  // namespace ovrin::pg
