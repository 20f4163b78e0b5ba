// Places in an open document: see LspPositions.h.
#include "tool/LspPositions.h"

#include <algorithm>
#include <cstring>

namespace tool {
namespace {

// Converts between byte offsets, the assembler's line and column, and the editor's position, all
// through a PositionIndex that IndexPositions must first fill from the same text. The assembler's
// side searches LfStarts and corrects columns with CrOffsets; the editor's side uses EditorStarts,
// or LfStarts when that is empty. Both sides find a line by binary search. PositionOfOffset also
// moves the mutable cursor inside a const index, so calls that share an index must not run at the
// same time.
const std::vector<std::size_t>& EditorLineStarts(const PositionIndex& index) {
  return index.EditorStarts.empty() ? index.LfStarts : index.EditorStarts;
}

// The line of starts that holds offset.
std::size_t LineHolding(const std::vector<std::size_t>& starts, std::size_t offset) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
}

// The end of the editor line from its start's index, before its line end.
std::size_t EditorLineEnd(const std::string& text, const std::vector<std::size_t>& starts, std::size_t line) {
  // The last line has no line end to strip: a final LF or lone CR has already opened another,
  // empty line at text.size().
  std::size_t end = line + 1 < starts.size() ? starts[line + 1] : text.size();
  if (end > starts[line] && line + 1 < starts.size()) {
    if (text[end - 1] == '\n') --end;
    // For "a\r\n" end goes from 3 to 2 to 1. The repeated comparison with the start keeps an empty
    // first line from reading before the text.
    if (end > starts[line] && text[end - 1] == '\r') --end;
  }
  return end;
}

// UTF-16 units of the UTF-8 bytes from first up to end: one for each byte
// that starts a character, two for a character of four bytes.
std::int64_t Utf16Units(const std::string& text, std::size_t first, std::size_t end) {
  std::int64_t units = 0;
  for (std::size_t i = first; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Continuation bytes (10xxxxxx) add nothing. C3 A9 counts 1, while F0 9F 98 80 counts 2, its
    // surrogate pair.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Each code unit counts a byte.
bool ByteUnits(const PositionIndex& index) { return index.Utf8 || index.Ascii; }

}  // namespace

void IndexPositions(const std::string& text, bool utf8, PositionIndex& index) {
  index.Utf8 = utf8;
  index.Ascii = std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
  index.LfStarts.assign(1, 0);
  index.CrOffsets.clear();
  index.EditorStarts.clear();
  // The cursor's units were counted in the former text, so it must match no line until
  // PositionOfOffset sets it again.
  index.CursorLine = static_cast<std::size_t>(-1);
  const char* data = text.data();
  for (const void* at = std::memchr(data, '\n', text.size()); at != nullptr;) {
    const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(at) - data) + 1;
    index.LfStarts.push_back(next);
    // An LF as the last byte still leaves a start equal to text.size(): the empty line after it.
    at = next < text.size() ? std::memchr(data + next, '\n', text.size() - next) : nullptr;
  }
  bool loneCr = false;
  for (const void* at = std::memchr(data, '\r', text.size()); at != nullptr;) {
    const std::size_t offset = static_cast<std::size_t>(static_cast<const char*>(at) - data);
    index.CrOffsets.push_back(offset);
    loneCr = loneCr || offset + 1 >= text.size() || text[offset + 1] != '\n';
    at = offset + 1 < text.size() ? std::memchr(data + offset + 1, '\r', text.size() - offset - 1) : nullptr;
  }
  if (loneCr) {
    // The LF starts already cover each CR LF, so only lone CRs add a start. "a\rb\n" has LF starts
    // 0 and 4 and gains 2; the sort restores the ascending order that the binary search needs.
    index.EditorStarts = index.LfStarts;
    for (const std::size_t cr : index.CrOffsets) {
      if (cr + 1 >= text.size() || text[cr + 1] != '\n') index.EditorStarts.push_back(cr + 1);
    }
    std::sort(index.EditorStarts.begin(), index.EditorStarts.end());
  }
}

std::size_t OffsetOfColumn(const std::string& text, const PositionIndex& index, std::int64_t line,
                           std::int64_t column) {
  if (line < 1) return 0;
  if (static_cast<std::size_t>(line) > index.LfStarts.size()) return text.size();
  const std::size_t number = static_cast<std::size_t>(line) - 1;
  const std::size_t start = index.LfStarts[number];
  // The end leaves out the LF but not a CR before it, which the CR loop deals with.
  const std::size_t end = number + 1 < index.LfStarts.size() ? index.LfStarts[number + 1] - 1 : text.size();
  std::size_t offset = start + static_cast<std::size_t>(std::clamp<std::int64_t>(column - 1, 0, static_cast<std::int64_t>(end - start)));
  // Each CR up to the place takes no column: the place moves past it.
  auto cr = std::lower_bound(index.CrOffsets.begin(), index.CrOffsets.end(), start);
  // The test uses the growing offset, so a run of CRs is passed whole. In "a\rb", column 2 begins
  // at offset 1, meets the CR there and moves to 2, the b.
  for (; cr != index.CrOffsets.end() && *cr <= offset && *cr < end; ++cr) ++offset;
  return std::min(offset, end);
}

void ColumnOfOffset(const std::string& text, const PositionIndex& index, std::size_t offset, std::int64_t& line,
                    std::int64_t& column) {
  offset = std::min(offset, text.size());
  const std::size_t number = LineHolding(index.LfStarts, offset);
  const std::size_t start = index.LfStarts[number];
  const auto first = std::lower_bound(index.CrOffsets.begin(), index.CrOffsets.end(), start);
  const auto last = std::lower_bound(first, index.CrOffsets.end(), offset);
  line = static_cast<std::int64_t>(number) + 1;
  // Subtracts the CRs between the line's start and offset, the reverse of OffsetOfColumn: the b at
  // offset 2 in "a\rb" gets 2 - 1 + 1 = 2.
  column = static_cast<std::int64_t>(offset - start) - (last - first) + 1;
}

EditorPosition PositionOfOffset(const std::string& text, const PositionIndex& index, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::vector<std::size_t>& starts = EditorLineStarts(index);
  const std::size_t line = LineHolding(starts, offset);
  const std::size_t start = starts[line];
  // An offset on the line end itself, such as the LF of a CR LF, is taken back to just after the
  // last character.
  const std::size_t end = std::min(offset, EditorLineEnd(text, starts, line));
  EditorPosition position{static_cast<std::int64_t>(line), 0};
  if (ByteUnits(index)) {
    position.Character = static_cast<std::int64_t>(end - start);
    return position;
  }
  // Places asked for in order along one line go on from the last one.
  if (index.CursorLine == line && index.CursorOffset <= end) {
    // Utf16Units judges each byte by itself, so the two partial counts add up even when the cursor
    // stands inside a character.
    index.CursorUnits += Utf16Units(text, index.CursorOffset, end);
  } else {
    index.CursorUnits = Utf16Units(text, start, end);
  }
  index.CursorLine = line;
  index.CursorOffset = end;
  position.Character = index.CursorUnits;
  return position;
}

std::size_t OffsetOfPosition(const std::string& text, const PositionIndex& index, EditorPosition position) {
  const std::vector<std::size_t>& starts = EditorLineStarts(index);
  if (position.Line < 0) return 0;
  if (static_cast<std::size_t>(position.Line) >= starts.size()) return text.size();
  const std::size_t line = static_cast<std::size_t>(position.Line);
  const std::size_t start = starts[line];
  const std::size_t end = EditorLineEnd(text, starts, line);
  const std::int64_t wanted = std::max<std::int64_t>(position.Character, 0);
  if (ByteUnits(index)) return start + static_cast<std::size_t>(std::min<std::int64_t>(wanted, static_cast<std::int64_t>(end - start)));
  std::int64_t units = 0;
  std::size_t offset = start;
  // Whole characters are passed, so a wanted unit in the middle of a surrogate pair lands after
  // its four bytes.
  while (offset < end && units < wanted) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    units += byte >= 0xF0 ? 2 : 1;
    ++offset;
    while (offset < end && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

void EditorLineBounds(const std::string& text, const PositionIndex& index, std::size_t offset, std::size_t& first,
                      std::size_t& end) {
  const std::vector<std::size_t>& starts = EditorLineStarts(index);
  const std::size_t line = LineHolding(starts, std::min(offset, text.size()));
  first = starts[line];
  end = EditorLineEnd(text, starts, line);
}

}  // namespace tool
