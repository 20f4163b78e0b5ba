// Line editing and history for an interactive front end's own command line
// (machine-tool debug's prompt): the arrow keys move in the line and through
// the lines typed before, as in a shell. It works through libedit (BSD
// editline) where the tool was built with it, and only while standard
// input and output are both terminals; elsewhere the front end reads its
// lines as they come.
#pragma once

#include <string>
#include <string_view>

namespace tool {

// True when the tool was built with line editing.
bool LineEditingBuilt();

// Starts line editing when it was built and both standard streams are
// terminals: true then.
bool StartLineEditing();

// Shows prompt and reads one edited line (without its end). False when the
// input has ended (Ctrl-D on an empty line, or a terminal that is gone).
bool ReadEditedLine(std::string_view prompt, std::string& line);

// Adds line to the history that the arrow keys go through.
void AddToHistory(std::string_view line);

// Puts the terminal back as it was and forgets the history.
void StopLineEditing();

}  // namespace tool
