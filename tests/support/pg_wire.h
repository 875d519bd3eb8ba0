// PostgreSQL protocol messages as the tests' own servers write them: big-endian lengths and
// counts, a message's type and length before its body, a data row's cells (NULL as length -1).
#pragma once

#include <cstddef>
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

// The start of an error or notice whose last field has a text of `text` bytes, written after
// this, then that field's end and the end of them all (two NULs): the type, the length, the
// fields before (each ending in NUL) and the last one's code.
inline std::string text_message_start(char type, const std::string& fields, char code, size_t text)
{
    return type + be32(static_cast<uint32_t>(4 + fields.size() + 1 + text + 2)) + fields + code;
}

inline std::string data_row(const std::vector<std::optional<std::string>>& cells)
{
    std::string body = be16(static_cast<uint16_t>(cells.size()));
    for (const auto& c : cells)
        body += c ? be32(static_cast<uint32_t>(c->size())) + *c : be32(0xffffffffu);
    return message('D', body);
}

}  // namespace pg_wire
