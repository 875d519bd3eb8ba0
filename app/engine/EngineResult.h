#pragma once

#include "engine/EngineError.h"

#include <functional>
#include <variant>

// What an engine operation hands back: its value, or the engine's error.
template <class T>
class EngineResult {
public:
    EngineResult(T value) : outcome_(std::move(value)) {}
    EngineResult(EngineError error) : outcome_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(outcome_); }
    const T& value() const { return std::get<T>(outcome_); }
    const EngineError& error() const { return std::get<EngineError>(outcome_); }

private:
    std::variant<T, EngineError> outcome_;
};

// Receives an operation's outcome on the GUI thread.
template <class T>
using EngineCallback = std::function<void(EngineResult<T>)>;
