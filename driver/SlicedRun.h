// The life of one program run (driver/Driver.h) in slices, for a host that
// cannot wait inside a call: a web page, or node running the programs.
// The same phases and the same bytes as MachineMain, with every wait given
// back to the host:
//
//   StartSlicedRun(path)      from the start-up state (ResetMachineState,
//                             ResetAssemblerState): start-up, assembly and
//                             the listing; false
//                             when the source cannot be opened (reported on
//                             standard error: the run then ends, status 1)
//   ContinueSlicedRun(...)    the run loop in slices (machine/Execute.h's
//                             SliceEnd), then the final prompt, which ends a
//                             slice with NeedsLine like console input; once
//                             its line is read the process ends (EndProcess,
//                             status 0)
//   StopSlicedRun()           the host's Stop: open files written out, the
//                             end as by an interrupt (status 130)
//
// A slice of oneStep runs one instruction (RunStepLogged), for stepping;
// LastStepCells then holds the cells it addressed.
#pragma once

#include <cstdint>

#include "builds/Build.h"
#include "machine/Execute.h"
#include "services/Text.h"

namespace MACHINE_BUILD {

bool StartSlicedRun(TextView sourcePath);
SliceResult ContinueSlicedRun(std::uint64_t budget, bool oneStep);
[[noreturn]] void StopSlicedRun();

// The cells that the latest one-step slice addressed, with their values
// before it (none after a slice that ran the loop).
extern TouchedCells LastStepCells;

}  // namespace MACHINE_BUILD
