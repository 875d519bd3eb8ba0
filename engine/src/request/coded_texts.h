// The names and values a request hands back come in the form every text leaves the engine in
// (utf8/byte_codes.h), and are read back here into the bytes they stand for: a name or value
// the user saw names exactly that object or value, also where its bytes are not UTF-8. SQL the
// user wrote (a query's text, a page's free filter) is read as it was written; a value the
// user typed comes byte-coded like the others, so it arrives as typed.
#pragma once

#include "json/writer.h"
#include "request/changes.h"
#include "request/query_request.h"

namespace ovrin::request {

// One text.
void decode_text(std::string& text);
// Every string of a typed request's parsed text but a free filter's.
void decode_texts(json::Value& request);
// A page's schema, table, sort keys and filters (names and values); not its free filter.
void decode_texts(Browse& browse);
// The SQL of a query that says it is byte-coded; a user's SQL is left as written.
void decode_texts(QueryRequest& query);

}  // namespace ovrin::request
