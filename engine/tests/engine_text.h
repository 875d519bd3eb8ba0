// Small helpers for tests that drive the engine's C functions against real servers.
#pragma once

#include "ovrin/engine.h"

#include <cstdlib>
#include <string>

// A fixture variable, or the empty text when the fixture is not running.
inline std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Takes an engine text back into a std::string and frees it; null reads as empty.
inline std::string take(char* s)
{
    std::string out = s ? s : "";
    engine_string_free(s);
    return out;
}
