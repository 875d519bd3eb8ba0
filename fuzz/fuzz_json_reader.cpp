// The strict readers on arbitrary bytes: every outcome is a record or a REQUEST refusal
// ending in a position inside the text; the same text always gives the same outcome; a
// parsed value writes back to text that reads as the same value once its strings are read
// back from the byte-code form; a browse page read from text reads the same from its
// parsed value; and a change request read straight from its text is what its parsed value
// makes of it.
#include "config/config.h"
#include "json/reader.h"
#include "request/changes.h"
#include "request/coded_texts.h"
#include "request/query_request.h"
#include "utf8/byte_codes.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_refusal(const ovrin::CoreError& e, std::string_view text, bool positioned)
{
    if (e.code != "REQUEST" || e.fingerprint)
        std::abort();
    if (!positioned)
        return;
    const size_t at = e.message.rfind(" at line ");
    const size_t col = e.message.rfind(" column ");
    if (at == std::string::npos || col == std::string::npos || col < at)
        std::abort();
    const unsigned long line = std::stoul(e.message.substr(at + 9, col - at - 9));
    const unsigned long column = std::stoul(e.message.substr(col + 8));
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    if (line < 1 || line > lines || column > text.size())
        std::abort();
}

template <class T>
void check_same(const ovrin::Result<T>& a, const ovrin::Result<T>& b)
{
    if (a.ok() != b.ok())
        std::abort();
    if (!a.ok() && a.error() != b.error())
        std::abort();
}

// The value with every string and key read back from the byte-code form the writer uses.
ovrin::json::Value bytes_of(const ovrin::json::Value& v)
{
    if (v.is_string())
        return ovrin::utf8::bytes_of(v.get_ref<const std::string&>());
    if (v.is_array()) {
        ovrin::json::Value out = ovrin::json::Value::array();
        for (const auto& e : v)
            out.push_back(bytes_of(e));
        return out;
    }
    if (v.is_object()) {
        ovrin::json::Value out = ovrin::json::Value::object();
        for (const auto& [k, e] : v.items())
            out[ovrin::utf8::bytes_of(k)] = bytes_of(e);
        return out;
    }
    return v;
}

bool same_page(const ovrin::request::Browse& a, const ovrin::request::Browse& b)
{
    if (a.schema != b.schema || a.table != b.table || a.limit != b.limit || a.offset != b.offset || a.raw_filter != b.raw_filter || a.with_rowid != b.with_rowid || a.order.size() != b.order.size() || a.filters.size() != b.filters.size())
        return false;
    for (size_t i = 0; i < a.order.size(); ++i)
        if (a.order[i].column != b.order[i].column || a.order[i].descending != b.order[i].descending)
            return false;
    for (size_t i = 0; i < a.filters.size(); ++i)
        if (a.filters[i].column != b.filters[i].column || a.filters[i].op != b.filters[i].op || a.filters[i].value != b.filters[i].value)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto value = ovrin::json::parse(text);
    check_same(value, ovrin::json::parse(text));
    if (value.ok()) {
        const auto again = ovrin::json::parse(ovrin::json::write(value.value()));
        if (!again.ok() || bytes_of(again.value()) != value.value())
            std::abort();
        // The parsed-value readers take any value.
        (void)ovrin::request::Browse::from_value(value.value());
        (void)ovrin::request::Changes::from_value(value.value());
    } else {
        check_refusal(value.error(), text, true);
    }

    if (const auto direct = ovrin::request::read_change_request(text)) {
        if (!value.ok())
            std::abort();
        ovrin::json::Value decoded = value.value();
        ovrin::request::decode_texts(decoded);
        const auto op = decoded.find("op");
        const auto changes = ovrin::request::Changes::from_value(decoded);
        if (op == decoded.end() || *op != direct->op || !changes.ok() || changes.value() != direct->changes)
            std::abort();
    }

    const auto config = ovrin::config::parse(text);
    check_same(config, ovrin::config::parse(text));
    if (!config.ok())
        check_refusal(config.error(), text, true);

    const auto query = ovrin::request::parse_query(text);
    check_same(query, ovrin::request::parse_query(text));
    if (!query.ok()) {
        check_refusal(query.error(), text, true);
    } else if (value.ok() && query.value().browse) {
        // The text had no repeated field, so its parsed value holds the same page.
        const auto& v = value.value();
        const ovrin::json::Value* browse = nullptr;
        if (v.is_object() && v.contains("browse"))
            browse = &v["browse"];
        if (v.is_array() && v.size() > 1)
            browse = &v[1];
        if (!browse)
            std::abort();
        const auto page = ovrin::request::Browse::from_value(*browse);
        if (!page.ok() || !same_page(page.value(), *query.value().browse))
            std::abort();
    }
    return 0;
}
