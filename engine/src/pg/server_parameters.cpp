#include "pg/server_parameters.h"

#include "pg/protocol.h"

namespace ovrin::pg {

bool ServerParameters::take(std::string_view body)
{
    wire::Reader r(body);
    std::string_view name, value;
    if (!r.cstring(name) || !r.cstring(value) || !r.rest().empty())
        return false;
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(name), std::string(value));
    return true;
}

std::string ServerParameters::get(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

}  // namespace ovrin::pg
