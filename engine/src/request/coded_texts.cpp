#include "request/coded_texts.h"

#include "utf8/byte_codes.h"

namespace ovrin::request {

void decode_text(std::string& text)
{
    // Only a text holding a byte code's first byte changes.
    if (text.find('\xF4') != std::string::npos)
        text = utf8::bytes_of(text);
}

namespace {

void decode(std::string& text) { decode_text(text); }

}  // namespace

void decode_texts(json::Value& request)
{
    if (request.is_string()) {
        decode(request.get_ref<std::string&>());
    } else if (request.is_array()) {
        for (auto& element : request)
            decode_texts(element);
    } else if (request.is_object()) {
        for (auto member : request.items())
            if (member.key() != "raw_filter")
                decode_texts(member.value());
    }
}

void decode_texts(Browse& browse)
{
    if (browse.schema)
        decode(*browse.schema);
    decode(browse.table);
    for (Order& order : browse.order)
        decode(order.column);
    for (Filter& filter : browse.filters) {
        decode(filter.column);
        if (filter.value)
            decode(*filter.value);
    }
}

void decode_texts(Changes& changes)
{
    if (changes.schema)
        decode(*changes.schema);
    decode(changes.table);
    const auto entries = [](std::vector<Entry>& list) {
        for (Entry& entry : list) {
            decode(entry.column);
            if (entry.value)
                decode(*entry.value);
        }
    };
    for (Change& change : changes.changes) {
        if (auto* update = std::get_if<Update>(&change)) {
            entries(update->key);
            entries(update->set);
            for (auto& text : update->shown)
                if (text && *text)
                    decode(**text);
        } else if (auto* insert = std::get_if<Insert>(&change)) {
            entries(insert->values);
        } else {
            entries(std::get<Delete>(change).key);
        }
    }
    if (changes.definition)
        decode_texts(*changes.definition);
}

void decode_texts(QueryRequest& query)
{
    if (query.browse)
        decode_texts(*query.browse);
    if (query.sql && query.byte_coded)
        decode(*query.sql);
}

}  // namespace ovrin::request
