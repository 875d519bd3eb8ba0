// Placeholder until the PostgreSQL backend lands.
#include "pg/connection.h"

namespace ovrin::pg {

class Connection {};

Result<std::shared_ptr<Connection>> connect(const config::Config&) {
  return CoreError::make(code::connect, "The PostgreSQL backend is not available yet");
}
Result<std::unique_ptr<result::ResultSet>> query(Connection&, std::string_view, uint64_t) {
  return CoreError::make(code::query, "The PostgreSQL backend is not available yet");
}
Result<json::Value> request(Connection&, std::string_view kind, const json::Value&) {
  return CoreError::make(code::request, "Unknown request " + std::string(kind));
}
void cancel(Connection&) {}
void close(Connection&) {}

}  // namespace ovrin::pg
