// Places in an open document, between the assembler's count and the
// editor's.
//
// The assembler reads bytes: lines end at LF, and a column is a byte of the
// line, a CR taking none (the source map's columns, from 1). The editor
// counts lines that end at LF, CR LF or a CR alone, and characters in
// UTF-16 code units (or in bytes, when both sides agree on UTF-8). The
// document's text is the UTF-8 the editor sent, which is the bytes the
// assembler reads.
//
// PositionIndex holds what the conversions need, built once per version
// of the text (IndexPositions); the conversions never fail: a place out of
// range is taken to the nearest place in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct EditorPosition {
  std::int64_t Line = 0;       // from 0
  std::int64_t Character = 0;  // from 0, in the position encoding's units
};

struct PositionIndex {
  bool Utf8 = false;                    // characters count bytes, not UTF-16 units
  bool Ascii = true;                    // no byte above 127: a character is a byte
  std::vector<std::size_t> LfStarts;    // offset of the first byte of each LF line
  std::vector<std::size_t> CrOffsets;   // offset of every CR, in order
  std::vector<std::size_t> EditorStarts;  // each editor line's first byte; empty when
                                          // they are the LF lines (no CR alone)
  // The last place PositionOfOffset counted UTF-16 units to, so that places
  // asked for in order along a long line cost the bytes between them.
  mutable std::size_t CursorLine = static_cast<std::size_t>(-1);
  mutable std::size_t CursorOffset = 0;
  mutable std::int64_t CursorUnits = 0;
};

void IndexPositions(const std::string& text, bool utf8, PositionIndex& index);

// The offset of the byte at an assembler line and column (both from 1);
// a column past the line's end gives the line's end.
std::size_t OffsetOfColumn(const std::string& text, const PositionIndex& index, std::int64_t line,
                           std::int64_t column);

// The assembler's line and column (from 1) of the byte at offset.
void ColumnOfOffset(const std::string& text, const PositionIndex& index, std::size_t offset, std::int64_t& line,
                    std::int64_t& column);

// The editor's position of offset, and the offset of an editor position.
// Offsets inside a character of several bytes count as after it.
EditorPosition PositionOfOffset(const std::string& text, const PositionIndex& index, std::size_t offset);
std::size_t OffsetOfPosition(const std::string& text, const PositionIndex& index, EditorPosition position);

// The first and the end offset of the editor line that holds offset,
// without its line end.
void EditorLineBounds(const std::string& text, const PositionIndex& index, std::size_t offset, std::size_t& first,
                      std::size_t& end);

}  // namespace tool
