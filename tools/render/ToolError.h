#pragma once

#include <stdexcept>
#include <string>

namespace brm
{
/** Exit codes of the command-line tools. */
enum ExitCode : int
{
    kExitOk = 0,
    kExitUsage = 1,   // bad options, unknown names, values out of range, outputs that would clobber
    kExitFailedIo = 2 // an input that cannot be read or an output that cannot be written
};

/** A failure that ends the program with a message and an exit code. */
struct ToolError : std::runtime_error
{
    ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
    ExitCode exitCode;
};

inline ToolError usageError(const std::string& message) { return { kExitUsage, message }; }
inline ToolError ioError(const std::string& message) { return { kExitFailedIo, message }; }
} // namespace brm
