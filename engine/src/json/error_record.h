// The error record as the engine hands it out.
#pragma once

#include "error/core_error.h"

#include <string>

namespace ovrin::json {

// {"error":{"code":C[,"fingerprint":F],"message":M}}, compact; never throws.
std::string error_record(const CoreError& error) noexcept;

}  // namespace ovrin::json
