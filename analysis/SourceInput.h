// A source for the analysis: a file, or an editor's text held in memory.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace analysis {

// A source to assemble: the file at Path, or bytes held in memory (an
// editor's text), which Path then only names. Both are read by the same
// rules.
struct SourceInput {
  std::string Path;
  std::string_view Bytes;   // InMemory: the source's bytes, valid for the call
  bool InMemory = false;

  static SourceInput File(std::string path) { return SourceInput{std::move(path), {}, false}; }
  static SourceInput Memory(std::string name, std::string_view bytes) {
    return SourceInput{std::move(name), bytes, true};
  }
};

}  // namespace analysis
