#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "app/standalone/diagnostics.h"

// Shared pieces of the standalone shell's tests: a private folder, the diagnostic output
// caught, a Qt application on the offscreen platform.
namespace oblanto::testing {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/oblanto-shell-test-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempFolder() {
    std::error_code ec;
    // A test may have taken the write bit away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Everything the shell writes to its diagnostic output while this object lives.
class DiagnosticCapture {
 public:
  DiagnosticCapture() {
    app::setDiagnosticSink([this](const std::string& t) {
      std::lock_guard<std::mutex> lock(m_);
      text_ += t;
    });
  }
  ~DiagnosticCapture() { app::setDiagnosticSink({}); }
  std::string text() const {
    std::lock_guard<std::mutex> lock(m_);
    return text_;
  }
  int count(const std::string& needle) const {
    const std::string t = text();
    int n = 0;
    for (size_t pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1)) ++n;
    return n;
  }

 private:
  mutable std::mutex m_;
  std::string text_;
};

// One QApplication for the process, on the offscreen platform.
inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "standalone_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace oblanto::testing
