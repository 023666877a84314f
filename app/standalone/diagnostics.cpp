/*
 * Sends diagnostic text to stderr, or to a replacement sink when one is set, with one mutex
 * guarding both the sink and the output.
 */
#include "app/standalone/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace oblanto::app {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}

}  // namespace

void writeDiagnostic(const std::string& text) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sink()) {
    // The sink runs with the mutex held, so it must not call writeDiagnostic or setDiagnosticSink
    // itself.
    sink()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void reportProblem(const std::string& message) { writeDiagnostic("oblanto-miravelle: " + message + "\n"); }

void setDiagnosticSink(std::function<void(const std::string&)> s) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
}

}  // namespace oblanto::app
