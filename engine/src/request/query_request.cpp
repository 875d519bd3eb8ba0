/*
 * Describes as field tables how a query request and its browse page are read from JSON. The order
 * and filter specs nest inside the browse spec, which nests inside the query spec. The two entry
 * points hand a spec to json::read_value or json::read_text.
 */
#include "request/query_request.h"

#include "json/record.h"

namespace ovrin::request {

namespace {

constexpr json::Field order_fields[] = {
    json::text<&Order::column>("column", json::required),
    json::boolean<&Order::descending>("descending"),
};
constexpr json::RecordSpec order_spec{"struct Order", order_fields};

constexpr json::Field filter_fields[] = {
    json::text<&Filter::column>("column", json::required),
    json::text<&Filter::op>("op", json::required),
    json::optional_text<&Filter::value>("value"),
};
constexpr json::RecordSpec filter_spec{"struct Filter", filter_fields};

// The JSON names match the struct members one to one; only table is marked required.
constexpr json::Field browse_fields[] = {
    json::optional_text<&Browse::schema>("schema"),
    json::text<&Browse::table>("table", json::required),
    json::u64<&Browse::limit>("limit"),
    json::u64<&Browse::offset>("offset"),
    json::records<&Browse::order>("order", order_spec),
    json::records<&Browse::filters>("filters", filter_spec),
    json::optional_text<&Browse::raw_filter>("raw_filter"),
    json::boolean<&Browse::with_rowid>("with_rowid"),
    json::boolean<&Browse::with_tableoid>("with_tableoid"),
    json::boolean<&Browse::with_classes>("with_classes"),
};
// The array form keeps its eight elements.
constexpr json::RecordSpec browse_spec{"struct Browse", browse_fields, 8};

// Neither sql nor browse is marked required, so either may carry the request.
constexpr json::Field query_fields[] = {
    json::optional_text<&QueryRequest::sql>("sql"),
    json::record<&QueryRequest::browse>("browse", browse_spec),
    json::u64<&QueryRequest::max_rows>("max_rows"),
    json::boolean<&QueryRequest::byte_coded>("byte_coded"),
};
// The array form keeps its three elements.
constexpr json::RecordSpec query_spec{"struct QueryRequest", query_fields, 3};

}  // namespace

Result<Browse> Browse::from_value(const json::Value& v) { return json::read_value<Browse>(v, browse_spec); }

// Unlike Browse::from_value, this parses the text itself, with query_spec as the outer record.
Result<QueryRequest> parse_query(std::string_view text) { return json::read_text<QueryRequest>(text, query_spec, true); }

}  // namespace ovrin::request
