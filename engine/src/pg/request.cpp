#include "pg/connection.h"

namespace ovrin::pg {

Result<json::Value> request(Connection&, std::string_view kind, const json::Value&) {
  return CoreError::make(code::request, "Unknown request " + std::string(kind));
}

}  // namespace ovrin::pg
