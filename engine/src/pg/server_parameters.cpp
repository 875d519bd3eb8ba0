#include "pg/server_parameters.h"

#include "pg/protocol.h"

namespace ovrin::pg {

ClientStatus ServerParameters::take(std::string_view body)
{
    wire::Reader r(body);
    std::string_view name, value;
    if (!r.cstring(name) || !r.cstring(value) || !r.rest().empty())
        return protocol_error("malformed parameter status");
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    if (it == values_.end() && values_.size() >= max_parameter_names)
        return protocol_error("the server reported more than " + std::to_string(max_parameter_names) + " settings");
    const size_t bytes = bytes_ - (it == values_.end() ? 0 : it->first.size() + it->second.size()) + name.size() + value.size();
    if (bytes > max_parameter_bytes)
        return protocol_error("the server's settings came to more than " + std::to_string(max_parameter_bytes >> 20) + " MiB");
    bytes_ = bytes;
    if (it == values_.end())
        values_.emplace(std::string(name), std::string(value));
    else
        it->second = std::string(value);
    return ok_client_status();
}

std::string ServerParameters::get(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

}  // namespace ovrin::pg
