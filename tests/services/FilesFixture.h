// The fixture of the file services' tests: a scratch folder of each test's
// own, and files written and read there byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <string_view>

#include "services/Files.h"
#include "services/Text.h"

// One character per byte, as a file line holds them.
inline Text T(std::string_view bytes) {
  Text text;
  for (char byte : bytes) text.push_back(static_cast<unsigned char>(byte));
  return text;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class FilesTest : public ::testing::Test {
 protected:
  // A folder of the test's own under the system's folder for temporary
  // files, named after the test and the working folder (one build's), so
  // that a death test's child finds its parent's folder: where there is no
  // fork, the child runs the test again from its start, SetUp included, and
  // then leaves the folder as it is.
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::size_t run = std::hash<std::string>{}(std::filesystem::current_path().generic_string());
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("files-test-" + std::to_string(run) + "-" + test->test_suite_name() + "-" + test->name());
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Dir = folder.generic_string();
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::string PathOf(const std::string& name) const { return Dir + "/" + name; }

  // A file holding bytes, opened for reading.
  FileRef OpenWith(std::string_view bytes, const std::string& name = "in.bin") {
    WriteFileBytes(PathOf(name), bytes);
    FileRef handle = OpenRead(T(PathOf(name)));
    EXPECT_NE(handle, nullptr);
    return handle;
  }

  std::string Dir;
};

using FilesDeathTest = FilesTest;
