// Placeholder until the SQLite backend lands.
#include "sqlite/connection.h"

namespace ovrin::sqlite {

class Connection {};

// Each open fails with code::connect, so the caller gets no connection to pass to the calls below.
Result<std::shared_ptr<Connection>> open(const config::Config&) {
  return CoreError::make(code::connect, "The SQLite backend is not available yet");
}
Result<std::unique_ptr<result::ResultSet>> query(Connection&, std::string_view, uint64_t) {
  return CoreError::make(code::query, "The SQLite backend is not available yet");
}
// Any kind is answered as unknown, with its name in the message, whatever the request object
// holds.
Result<json::Value> request(Connection&, std::string_view kind, const json::Value&) {
  return CoreError::make(code::request, "Unknown request " + std::string(kind));
}
// Nothing runs on a connection here, so there is nothing to stop.
void interrupt(Connection&) {}

}  // namespace ovrin::sqlite
