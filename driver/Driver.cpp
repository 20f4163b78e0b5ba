#include "driver/Driver.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "services/Console.h"
#include "services/Files.h"

namespace MACHINE_BUILD {
namespace {

// Why the source at path cannot be read, in the words of the system.
std::string SourceFailureReason(const std::string& path) {
  struct stat status {};
  if (path.empty()) return "empty file name";
  if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "cannot be opened";
}

void ReportSourceFailure(TextView sourcePath) {
  const std::string path = TextToBytes(ReplaceText(sourcePath, u"\\", u"/"));
  const std::string line = std::string(BuildName) + ": cannot open source file \"" +
                           TextToBytes(sourcePath) + "\": " + SourceFailureReason(path) + "\n";
  WriteToStandardError(line);
}

}  // namespace

bool AssembleProgram(TextView sourcePath) {
  SourceFile = OpenRead(sourcePath);
  if (!SourceFile) {
    ReportSourceFailure(sourcePath);
    return false;
  }
  AssemblePass(0);
  AssemblePass(1);
  CloseFile(*SourceFile);
  SourceFile.reset();
  WriteListing(u"piled.txt");
  return true;
}

void RunProgram() {
  PrintLine(u"Executing.");
  PrintLine(u"");
  PC = 0;
  RunUntilStop();
  CloseDataFile();
}

int MachineMain(int argc, char** argv) {
  // Every piece of state starts at its start-up value: Memory is a zeroed
  // static array, the label table and the text registers are empty.
  OpenConsole();
  CatchEndSignals();
  PrintLine(u"Reading code..");
  const Text sourcePath = argc > 1 ? BytesToText(argv[1]) : Text(u"code.txt");
  CreateMemory();
  if (!AssembleProgram(sourcePath)) return 1;
  RunProgram();
  PrintLine(u"");
  InputLine(u"Execution complete. Press enter to exit..");
  EndProcess();
}

}  // namespace MACHINE_BUILD
