#pragma once

#include "Export.h"

#include <filesystem>
#include <functional>
#include <string>

/// @file
/// Where the library's log lines go. By default nowhere: the library prints
/// nothing and creates no file until its host chooses a sink or a file.

namespace qp {

/// How much a log line matters; a line below the level set with
/// setLogLevel() is dropped.
enum class LogLevel { Verbose = 1, Info = 2, Trace = 4, Warn = 8, Error = 15 };

/// Receives one log line: its level, the message (UTF-8, no line end) and
/// where it comes from (a function name such as "Stitcher::stitch").
/// Called from the thread that logs, one line at a time.
using LogSink = std::function<void(LogLevel level, const std::string& message, const std::string& source)>;

/// Sends every further log line to `sink` (and no longer to the console or a
/// file); an empty sink makes the library quiet again.
QUADPANO_EXPORT void setLogSink(LogSink sink);

/// Appends every further log line to `file` (created with its folder at the
/// first line, never through a link), in the library's own line layout.
/// An empty path stops writing a file.
QUADPANO_EXPORT void setLogFile(const std::filesystem::path& file);

/// Lines below `level` are dropped (default: LogLevel::Warn).
QUADPANO_EXPORT void setLogLevel(LogLevel level);

} // namespace qp
