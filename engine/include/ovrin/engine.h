/* The engine's whole public surface: twelve plain functions, the one length of what a
 * result's cell shows and the one refusal text that their callers count on.
 *
 * Texts in and out are NUL-terminated UTF-8. A text the engine returns belongs to the
 * caller, who hands it back exactly once to engine_string_free. Failures are error
 * records as JSON texts; nothing thrown inside ever crosses these functions.
 *
 * A byte that is not part of UTF-8, in a cell, a name or a message, comes as the code point
 * U+10FF00 plus the byte, and a text really holding U+10FF80-U+10FFFF has those bytes coded
 * the same way. The names, keys, values and filters a request hands back are read back from
 * that form into the bytes they stand for; a query's SQL (and a page's free filter) is taken
 * as written, unless the query says "byte_coded": true. */
#ifndef OVRIN_ENGINE_H
#define OVRIN_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A SQLite blob's cell holds "0x" and the hexadecimal digits of its first this many bytes,
 * then U+2026 (an ellipsis) when the blob is longer. */
enum { OVRIN_BLOB_SHOWN_BYTES = 4096 };

/* A table page (engine_query with "browse") says in its metadata, before "hidden_leading", what
 * it read of its table's definition: "definition", an object (SQLite: the table, the file's
 * schema version and the page's columns with their declared types; PostgreSQL: the relation and
 * each column's attribute number, type and modifier). An "apply_changes" hands it back as its
 * own "definition", and on SQLite each update of a row named by its key also carries "shown", the
 * page's text of every cell it sets (texts, null for NULL, in the order of its "set"). The save is then refused
 * whole when the table, or a column it writes or names, is no longer the one the page showed; on
 * SQLite, once the file's schema changed since the page, also when a cell such an update writes
 * no longer shows what the page showed (a row named by its row identity carries every value the
 * page showed, which its statement compares). The front end always sends them; a request without
 * "definition" is not checked. */

/* The message of the QUERY error of an "apply_changes" whose wait for a lock that another
 * session holds ran out (at most its "lock_wait_ms"): the save was rolled back whole. */
#define OVRIN_LOCK_WAIT_REFUSED "The save stopped waiting for a lock another session holds; nothing was saved"

/* The start of the message of the CLOSED error of an "apply_changes" whose connection was lost
 * once its COMMIT was on its way: the server may have committed the save or not. */
#define OVRIN_SAVE_OUTCOME_UNKNOWN "The connection was lost while the save was being committed, so whether it was saved is not known"

typedef struct OvrinConn OvrinConn;
typedef struct OvrinResult OvrinResult;

/* Opens a connection from its options JSON; null on failure, with the error text
 * written through error_out when that is not null. */
OvrinConn* engine_connect(const char* options_json, char** error_out);
/* Shuts the connection down and frees it; null does nothing. A query or request of the same
 * handle still running on another thread (its server stopped answering) then fails with
 * CLOSED, and what it uses is freed when it returns. A handle is never given out twice: a
 * call with a closed one fails with CLOSED, a cancel does nothing. */
void engine_close(OvrinConn* conn);
/* Runs a script or a browse page; null on failure (error text through error_out). */
OvrinResult* engine_query(OvrinConn* conn, const char* request_json, char** error_out);
/* Answers a typed request: {"ok":...} or an error record; never null. */
char* engine_request(OvrinConn* conn, const char* request_json);
/* Stops what runs on the connection; may be called from another thread meanwhile. */
void engine_cancel(OvrinConn* conn);
/* Statement ranges as [[start,end],...] byte offsets; dialect "postgres" or anything else for SQLite. */
char* engine_split_statements(const char* sql, const char* dialect);
void engine_string_free(char* text);

void result_free(OvrinResult* result);
uint64_t result_row_count(const OvrinResult* result);
uint64_t result_column_count(const OvrinResult* result);
char* result_meta(const OvrinResult* result);
/* The cell's bytes (not NUL-terminated), or null for SQL NULL and outside the result. */
const char* result_cell(const OvrinResult* result, uint64_t row, uint64_t column, uint64_t* len_out);

#ifdef __cplusplus
}
#endif

#endif
