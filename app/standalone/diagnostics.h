#pragma once

#include <functional>
#include <string>

namespace oblanto::app {

// The shell's diagnostic output: device and settings problems, one message at a time, on
// stderr. Tests catch the messages through a sink of their own.
void writeDiagnostic(const std::string& text);

// A line on the diagnostic output, prefixed with the program's name.
void reportProblem(const std::string& message);

// Replaces stderr as the destination (an empty function restores stderr).
void setDiagnosticSink(std::function<void(const std::string&)> sink);

}  // namespace oblanto::app
