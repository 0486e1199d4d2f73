#pragma once
// Standard input and output of a GUI-subsystem program started with redirected handles.
#include <string>
#include <string_view>

namespace agent {

// All of standard input, up to `limit` bytes (more is an error).
std::string readStandardInput(std::size_t limit);
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

}  // namespace agent
