// The console and the process: printing, reading console lines, pauses
// and the normal end.
//
// Standard output goes through one buffer of its own and is flushed after
// every console service, so whatever has been printed is visible before the
// system sleeps or waits. Console text is UTF-8 (each code gives 1 to 3
// bytes, surrogate halves encoded on their own); PrintText writes the low 8
// bits of each code instead. A write that standard output does not take
// (closed, broken pipe, full device) is a write failure; SIGPIPE never ends
// the process.
//
// The console sits above the files (services/Files.h), which hold the
// stream failures that console services raise too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/Files.h"
#include "services/Text.h"

// Sets the console up: prepares the standard streams (a closed one gets a
// stand-in that fails every use, a write to a closed pipe fails instead of
// ending the process, PrepareStandardStreams) and resets the console buffers.
// Called once at start-up, before the first console output.
void OpenConsole();

// Puts the state of one run of the services back to its start-up value:
// the files' (ResetFileRunState), the console's output buffer and line
// state, console input handed over as text (bytes read ahead from a stream
// stay: they are that stream's next bytes), the output collected for
// TakeConsoleOutput, and a pause not taken yet. What a front end set up
// for the process stays: the streams (ConsoleInputDescriptor,
// ConsoleOutputDescriptor), whether output is collected
// (CaptureConsoleOutput) and whether pauses are deferred (DeferPauses).
void ResetServiceRunState();

// Streams the console reads from and writes to (StandardInput and
// StandardOutput unless a test points them elsewhere; call OpenConsole
// again after changing them).
extern SystemFile ConsoleInputDescriptor;
extern SystemFile ConsoleOutputDescriptor;

// The console's encoding of one code: 1 to 3 bytes of UTF-8 into out (room
// for 3), surrogate halves encoded on their own. How many bytes.
inline std::size_t EncodeUtf8(char16_t code, unsigned char* out) {
  if (code < 128) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 2048) {
    out[0] = static_cast<unsigned char>(192 + code / 64);
    out[1] = static_cast<unsigned char>(128 + code % 64);
    return 2;
  }
  out[0] = static_cast<unsigned char>(224 + code / 4096);
  out[1] = static_cast<unsigned char>(128 + (code / 64) % 64);
  out[2] = static_cast<unsigned char>(128 + code % 64);
  return 3;
}

// The text as UTF-8, then CR LF; flushes.
void PrintLine(TextView text);

// The low 8 bits of each code, up to the first zero byte; flushes.
// A failed write is ignored.
void PrintText(TextView text);

// Writes the prompt (UTF-8, flushed), then reads one console line, decoding
// UTF-8 without validation; CR is dropped, LF or code 0 ends the line.
// Raises a read failure when the console input has ended.
Text InputLine(TextView prompt);

// InputLine that answers false, with line empty, when the console input
// has ended before the line's first byte, instead of raising a read
// failure (an interactive front end's own command line).
bool TryInputLine(TextView prompt, Text& line);

// For front ends that carry the program's console elsewhere (an editor's
// debug adapter, a web page): SetConsoleInput makes the console input
// exactly bytes, after which it ends, without reading any stream;
// ConsoleInputEnded answers whether the console input has ended (fed input
// that is still open has not; on a stream it waits for input when none
// has come yet); CaptureConsoleOutput(true)
// collects console output in memory instead of writing it, and
// TakeConsoleOutput hands over what was collected since the last call.
void SetConsoleInput(std::string_view bytes);
bool ConsoleInputEnded();

// Console input that a front end hands over as it comes (a web page's
// typed lines): FeedConsoleInput adds bytes after what is waiting, without
// reading any stream from then on, and EndConsoleInput makes the input end
// after them. ConsoleLineWaiting answers whether console input can be read
// without waiting: always for a stream (reading it waits there), and for
// fed input when a whole line (up to LF or a zero byte) is waiting or the
// input has ended.
void FeedConsoleInput(std::string_view bytes);
void EndConsoleInput();
bool ConsoleLineWaiting();

// Writes the prompt of the next InputLine or TryInputLine now, which then
// does not write it again (a front end shows the prompt while it waits for
// a line to feed); until then, further calls write nothing.
void WritePromptAhead(TextView prompt);

// Forgets a prompt written ahead, so that the next InputLine writes it
// again (the front end wrote other lines after it while the line was not
// read).
void ForgetPromptAhead();
void CaptureConsoleOutput(bool on);
std::string TakeConsoleOutput();

// True when the console output so far ends inside a line (its last byte
// is not LF, and no typed line ended it on a terminal): a front end that
// writes lines of its own to the same terminal ends that line first. From
// then on the line counts as ended.
bool ConsoleLineLeftOpen();

// Sleeps ms milliseconds; a negative ms returns at once. Where the
// platform leaves waiting to its host (a web page's timer), Delay returns at
// once and TakeDeferredPause answers the milliseconds asked since it was
// last called; elsewhere that is always 0.
void Delay(std::int32_t ms);
std::int32_t TakeDeferredPause();

// For a front end that waits the program's pauses itself, so that it can
// answer its user meanwhile (a debugger): with DeferPauses(true), Delay
// everywhere only adds to the total that TakeDeferredPause hands over.
// A process-wide setting of the front end.
void DeferPauses(bool on);

// Writes out open files and standard output and ends the process with status 0.
[[noreturn]] void EndProcess();
