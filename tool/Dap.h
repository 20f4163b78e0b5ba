// machine-tool dap: a debug adapter on standard input and output (the
// protocol, the requests it answers and its events are described in
// tool/Dap.cpp).
#pragma once

namespace tool {

// Runs the adapter until "disconnect" or the end of its input; the
// process's exit status.
int DebugAdapterCommand(int bits);

}  // namespace tool
