// PostgreSQL protocol messages as the tests' own servers write them: big-endian lengths and
// counts, a message's type and length before its body, a data row's cells (NULL as length -1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pg_wire {

inline std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

inline std::string message(char type, const std::string& body) { return type + be32(static_cast<uint32_t>(body.size() + 4)) + body; }

inline std::string data_row(const std::vector<std::optional<std::string>>& cells)
{
    std::string body = be16(static_cast<uint16_t>(cells.size()));
    for (const auto& c : cells)
        body += c ? be32(static_cast<uint32_t>(c->size())) + *c : be32(0xffffffffu);
    return message('D', body);
}

}  // namespace pg_wire
