/*
 * Keeps each setting the server reports under a mutex, with the value before it and a count of its
 * reports. take refuses a report that is malformed, adds a new name past max_parameter_names, or
 * pushes the total of names, values and previous values past max_parameter_bytes.
 */
#include "pg/server_parameters.h"

#include "pg/protocol.h"

#include <utility>

namespace ovrin::pg {

ClientStatus ServerParameters::take(std::string_view body)
{
    wire::Reader r(body);
    std::string_view name, value;
    // The body must be exactly two NUL-ended strings with nothing after them.
    if (!r.cstring(name) || !r.cstring(value) || !r.rest().empty())
        return protocol_error("malformed parameter status");
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    // The name cap applies only to new names; a known name can still be updated.
    if (it == values_.end() && values_.size() >= max_parameter_names)
        return protocol_error("the server reported more than " + std::to_string(max_parameter_names) + " settings");
    // The value before the new one is kept too, in place of the one before that.
    const size_t bytes = bytes_ + value.size() + (it == values_.end() ? name.size() : 0) - (it == values_.end() ? 0 : it->second.previous.size());
    if (bytes > max_parameter_bytes)
        return protocol_error("the server's settings came to more than " + std::to_string(max_parameter_bytes >> 20) + " MiB");
    bytes_ = bytes;
    if (it == values_.end()) {
        values_.emplace(std::string(name), Reported{std::string(value), {}, 1});
    } else {
        Reported& setting = it->second;
        setting.previous = std::exchange(setting.value, std::string(value));
        ++setting.times;
    }
    return ok_client_status();
}

std::string ServerParameters::get(std::string_view name) const
{
    return reported(name).value;
}

// A copy is returned, so it stays valid after the lock is released.
ServerParameters::Reported ServerParameters::reported(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    return it == values_.end() ? Reported{} : it->second;
}

}  // namespace ovrin::pg
