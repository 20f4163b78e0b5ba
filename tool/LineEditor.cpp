// Line editing through libedit (tool/LineEditor.h): BSD licensed, so that
// linking it leaves the tool's terms as they are (GNU readline would put
// the whole tool under the GPL), kept up in Debian (libedit-dev), and
// enough for a prompt: editing in the line, history, UTF-8 input.
#include "tool/LineEditor.h"

#include "services/Platform.h"

#if defined(MACHINE_LIBEDIT)
#include <histedit.h>

#include <clocale>
#include <cstdio>
#endif

namespace tool {

#if defined(MACHINE_LIBEDIT)

namespace {

EditLine* Editor = nullptr;
History* TypedLines = nullptr;
std::string PromptText;  // the prompt of the line being read

char* ShowPrompt(EditLine*) { return PromptText.data(); }

// libedit decodes and measures the characters it reads by the C library's
// locale. The tool's console speaks UTF-8 whatever the locale, so libedit
// works in a UTF-8 locale, and the process's own comes back after it.
std::string EnterUtf8() {
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = before != nullptr ? before : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
  return saved;
}

void LeaveUtf8(const std::string& saved) { std::setlocale(LC_CTYPE, saved.c_str()); }

}  // namespace

bool LineEditingBuilt() { return true; }

bool StartLineEditing() {
  if (Editor != nullptr) return true;
  if (!IsInteractive(StandardInput) || !IsInteractive(StandardOutput)) return false;
  const std::string saved = EnterUtf8();
  // No signal handlers of libedit's own: Ctrl-C at the prompt is the
  // front end's (its handler notes it and the read goes on).
  Editor = el_init("machine-tool", stdin, stdout, stderr);
  if (Editor != nullptr) {
    TypedLines = history_init();
    HistEvent event;
    history(TypedLines, &event, H_SETSIZE, 1000);
    history(TypedLines, &event, H_SETUNIQUE, 1);  // a line typed twice in a row is kept once
    el_set(Editor, EL_EDITOR, "emacs");
    el_set(Editor, EL_HIST, history, TypedLines);
    el_set(Editor, EL_PROMPT, ShowPrompt);
  }
  LeaveUtf8(saved);
  return Editor != nullptr;
}

bool ReadEditedLine(std::string_view prompt, std::string& line) {
  line.clear();
  if (Editor == nullptr) return false;
  PromptText.assign(prompt);
  const std::string saved = EnterUtf8();
  el_resize(Editor);  // the window may have changed since the last line
  int count = 0;
  const char* got = el_gets(Editor, &count);
  LeaveUtf8(saved);
  if (got == nullptr || count <= 0) return false;
  line.assign(got, static_cast<std::size_t>(count));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return true;
}

void AddToHistory(std::string_view line) {
  if (TypedLines == nullptr || line.empty()) return;
  HistEvent event;
  history(TypedLines, &event, H_ENTER, std::string(line).c_str());
}

void StopLineEditing() {
  if (Editor == nullptr) return;
  el_end(Editor);
  history_end(TypedLines);
  Editor = nullptr;
  TypedLines = nullptr;
}

#else

bool LineEditingBuilt() { return false; }
bool StartLineEditing() { return false; }
bool ReadEditedLine(std::string_view, std::string& line) {
  line.clear();
  return false;
}
void AddToHistory(std::string_view) {}
void StopLineEditing() {}

#endif

}  // namespace tool
