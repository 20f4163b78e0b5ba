// Test fixture for the assembler: assembles a source text given as bytes,
// capturing what the passes print, and lists the result.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "services/Console.h"
#include "services/Files.h"
#include "tests/PerBuild.h"

namespace MACHINE_BUILD::assembler_testing {

// The messages of an unclosed bracket token and an unclosed label token.
inline const std::string NoClosingBracket = "ERROR: No closing ] character detected.";
inline const std::string NoClosingBar = "ERROR: No closing | character detected.";

// A path for a scratch file of this test process.
inline std::string ScratchPath(const std::string& name) {
  return ::testing::TempDir() + "assembler_" + std::to_string(::getpid()) + "_" + name;
}

inline void WriteBytesTo(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytesFrom(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Console lines as PrintLine writes them: each followed by CR LF.
inline std::string ConsoleLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Runs body with the console pointed at a scratch file and returns what was
// printed.
template <typename Body>
std::string CaptureConsole(Body body) {
  const std::string path = ScratchPath("console");
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(descriptor, 0);
  ConsoleOutputDescriptor = descriptor;
  OpenConsole();
  body();
  ConsoleOutputDescriptor = 1;
  OpenConsole();
  ::close(descriptor);
  std::string printed = ReadBytesFrom(path);
  ::unlink(path.c_str());
  return printed;
}

struct AssemblyRun {
  std::string Console;                    // everything both passes printed
  std::vector<AssemblyMessage> Messages;  // the same messages with pass and line
};

// Start-up state, then both passes over source; the source is closed again.
inline AssemblyRun AssembleSource(const std::string& source) {
  const std::string path = ScratchPath("source.txt");
  WriteBytesTo(path, source);
  ResetMachineState();
  ResetAssemblerState();
  RecordAssemblyMessages = true;
  AssemblyRun run;
  bool opened = false;
  run.Console = CaptureConsole([&] { opened = AssembleSourceFile(BytesToText(path)); });
  EXPECT_TRUE(opened);
  run.Messages = AssemblyMessages;
  ::unlink(path.c_str());
  return run;
}

// The listing of the current image and text registers.
inline std::string ListingBytes() {
  const std::string path = ScratchPath("piled.txt");
  WriteListing(BytesToText(path));
  std::string bytes = ReadBytesFrom(path);
  ::unlink(path.c_str());
  return bytes;
}

// Memory as expected: cells 0 onwards hold from0, the cells of extra
// (position, value) hold their values, every other cell holds 0. Values are
// given as stored in this build. Describes the first differences.
inline std::string ImageDifferences(const std::vector<std::int32_t>& from0,
                                    const std::vector<std::pair<std::int32_t, std::int32_t>>& extra = {}) {
  std::vector<std::int32_t> expected(static_cast<std::size_t>(MemorySize), 0);
  for (std::size_t i = 0; i < from0.size(); ++i) expected[i] = from0[i];
  for (const auto& [position, value] : extra) expected[static_cast<std::size_t>(position)] = value;
  std::ostringstream differences;
  int shown = 0;
  for (std::int32_t i = 0; i < MemorySize && shown < 8; ++i) {
    if (ValueOf(Memory[i]) != expected[static_cast<std::size_t>(i)]) {
      differences << "cell " << i << " holds " << ValueOf(Memory[i]) << ", expected "
                  << expected[static_cast<std::size_t>(i)] << "\n";
      ++shown;
    }
  }
  return differences.str();
}

// The codes of a text of bytes, for cells holding characters.
inline std::vector<std::int32_t> Codes(const std::string& bytes) {
  std::vector<std::int32_t> codes;
  for (unsigned char byte : bytes) codes.push_back(byte);
  return codes;
}

// Both passes over source (written to a scratch file named name) from the
// start-up state, with the source facts kept or not and the messages kept.
inline void AssembleKeepingFacts(const std::string& source, bool recordFacts, const std::string& name) {
  const std::string path = ScratchPath(name);
  WriteBytesTo(path, source);
  ResetMachineState();
  ResetAssemblerState();
  RecordSourceFacts = recordFacts;
  RecordAssemblyMessages = true;
  bool opened = false;
  CaptureConsole([&] { opened = AssembleSourceFile(BytesToText(path)); });
  ASSERT_TRUE(opened);
}

}  // namespace MACHINE_BUILD::assembler_testing
