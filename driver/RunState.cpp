/*
 * Builds the wider reset on the narrower one, so anything added to ResetExecution is also cleared
 * before a new program; closing the data file twice is harmless.
 */
#include "driver/RunState.h"

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Debugger.h"
#include "machine/History.h"
#if MACHINE_WASM_LOOPS
#include "machine/WasmCompiler.h"
#endif
#include "services/Console.h"

namespace MACHINE_BUILD {

void ResetExecution() {
  ResetServiceRunState();
  CloseDataFile();
  ClearHistory();
#if MACHINE_WASM_LOOPS
  ResetCompiledLoops();
#endif
}

void ResetRunState() {
  ResetExecution();
  ResetDebugger();
  ResetMachineState();
  ResetAssemblerState();
}

}  // namespace MACHINE_BUILD
