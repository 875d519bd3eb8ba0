#pragma once

#include <QString>

#include <optional>

// The "function_definition" reply: the function's CREATE statement, absent when the server has none.
struct FunctionDefinitionReply {
    std::optional<QString> definition;

    bool operator==(const FunctionDefinitionReply&) const = default;
};
