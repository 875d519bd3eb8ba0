/*
 * Turns byte-coded texts back into the bytes they stand for. It walks a parsed request
 * recursively, or the fields of a typed page or query. SQL a user wrote is left as written.
 */
#include "request/coded_texts.h"

#include "utf8/byte_codes.h"

namespace ovrin::request {

void decode_text(std::string& text)
{
    // Only a text holding a byte code's first byte changes.
    if (text.find('\xF4') != std::string::npos)
        text = utf8::bytes_of(text);
}

void decode_texts(json::Value& request)
{
    if (request.is_string()) {
        decode_text(request.get_ref<std::string&>());
    } else if (request.is_array()) {
        for (auto& element : request)
            decode_texts(element);
    } else if (request.is_object()) {
        // Every member except raw_filter is descended into, so a free filter's SQL reaches the
        // builders exactly as typed.
        for (auto member : request.items())
            if (member.key() != "raw_filter")
                decode_texts(member.value());
    }
}

void decode_texts(Browse& browse)
{
    if (browse.schema)
        decode_text(*browse.schema);
    decode_text(browse.table);
    for (Order& order : browse.order)
        decode_text(order.column);
    for (Filter& filter : browse.filters) {
        decode_text(filter.column);
        if (filter.value)
            decode_text(*filter.value);
    }
}

void decode_texts(QueryRequest& query)
{
    if (query.browse)
        decode_texts(*query.browse);
    // Both must hold: a query without byte_coded keeps its SQL as the user wrote it.
    if (query.sql && query.byte_coded)
        decode_text(*query.sql);
}

}  // namespace ovrin::request
