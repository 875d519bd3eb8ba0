// The process-wide asynchronous runtime that PostgreSQL and SSH work runs on.
#pragma once

#include "error/core_error.h"

#include <asio/io_context.hpp>

namespace ovrin::lib {

inline constexpr const char* worker_name = "ovrin-core";
inline constexpr int worker_count = 2;

// Built on first use (concurrent first callers wait for the one build), then kept for the
// life of the process with exactly two worker threads named "ovrin-core". A build that
// failed stays failed: every later call gives the same INTERNAL error.
Result<asio::io_context*> runtime();

}  // namespace ovrin::lib
