#include "support/HLog.h"

namespace {
// The widget's hosts have always found the log on the console and in
// "logs/cpu.log.txt" in the working folder; they keep it unless they choose
// a sink or a file themselves (the core alone stays quiet).
const bool classicLog = (gLog->useClassicSettings(), true);
} // namespace
