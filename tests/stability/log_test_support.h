/*
 * Gives each test its own temporary directory and points the process-wide stability log into it.
 * SetUp keeps the path that was in force, and TearDown restores it before deleting the directory,
 * so the log no longer points there when the files go.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stability/stability_log.h"

namespace oblanto {

// A fresh directory for one test; the process's stability log is pointed into it and put
// back where it was afterwards.
class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "oblanto-stab-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    logPath_ = (dir_ / "stability.log").string();
    previousPath_ = setStabilityLogPathForTesting(logPath_.c_str());
  }
  void TearDown() override {
    setStabilityLogPathForTesting(previousPath_.empty() ? nullptr : previousPath_.c_str());
    std::error_code ec;
    // With the error code, a failed removal does not throw out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string readLog() const { return readFile(logPath_); }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Each piece keeps its newline, so an unterminated last line stays recognisable: "a\nb" gives
  // "a\n" and "b".
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t nl = text.find('\n', pos);
      const size_t end = nl == std::string::npos ? text.size() : nl + 1;
      out.push_back(text.substr(pos, end - pos));
      pos = end;
    }
    return out;
  }

  std::filesystem::path dir_;
  std::string logPath_;
  std::string previousPath_;  // the test program's own log folder (support/test_main.cpp)
};

}  // namespace oblanto
