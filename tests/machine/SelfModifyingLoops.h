// Random loops that rewrite themselves while they run, for the compiled
// run loop's tests and benchmark: a body of random instructions whose
// stores hit the body's own opcodes and operands (and data cells), a
// counter that ends the loop after a number of passes, and one of four
// ways back to the head: a plain conditional jump; a jump to the empty
// cells after the program, which run through to the end of memory and
// round to the head; a jump whose target moves on by one cell each pass;
// a jump whose target is swapped each pass. Some programs also store into
// a fresh cell ahead on each pass, and some sit across the end of memory.
// Independent of the build: positions are reduced by the memory size
// given, values are left as they are (a store cuts them to a cell).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace self_modifying_loops {

struct Program {
  std::int64_t Start = 0;                                  // PC at the start
  std::vector<std::pair<std::int64_t, std::int64_t>> Cells;  // position (reduced), value
  const char* Shape = "";                                  // the way back to the head
};

// A program whose passes run through some targetCells cells in all
// (roughly: the rewriting may end it early or make it run on; callers
// bound the run).
inline Program RandomLoop(std::mt19937& random, std::int64_t memorySize, std::int64_t targetCells) {
  auto pick = [&](std::int64_t below) {
    return std::uniform_int_distribution<std::int64_t>(0, below - 1)(random);
  };
  constexpr std::string_view registerOps = "xyzYabconutfeABCO&X+-*/%lrm";
  constexpr std::string_view cellOps = "><){(idLR";
  constexpr std::string_view jumps = "?!=N";
  constexpr std::string_view codes = "xyzYabconutfeABCO&X+-*/%lrm><){(idLR45#S";

  // Relative positions: the body from 0, the tail, the data cells, the
  // counter, the spare target, then empty cells.
  std::vector<std::pair<std::int64_t, std::int64_t>> rel;  // relative position, value
  std::vector<std::int64_t> bodyStarts;
  const int instructions = 3 + static_cast<int>(pick(14));
  // Laid out first with placeholders: operands that name the data cells,
  // the counter or the tail are fixed up once the body's length is known.
  enum class Ref { None, Data, Body, Ahead, BodyStart };
  struct Slot {
    std::int64_t Value;
    Ref Kind;
  };
  std::vector<Slot> body;
  const bool storeAhead = pick(4) == 0;
  std::int64_t aheadOperand = -1;
  for (int i = 0; i < instructions; ++i) {
    bodyStarts.push_back(static_cast<std::int64_t>(body.size()));
    const std::int64_t kind = pick(20);
    if (kind < 6) {
      body.push_back({registerOps[static_cast<std::size_t>(pick(registerOps.size()))], Ref::None});
    } else if (kind < 9) {
      body.push_back({"456"[pick(3)], Ref::None});
      const std::int64_t value = pick(10);
      if (value < 5) {
        body.push_back({pick(21), Ref::None});
      } else if (value < 8) {
        body.push_back({codes[static_cast<std::size_t>(pick(codes.size()))], Ref::None});
      } else {
        body.push_back({pick(64), Ref::Body});
      }
    } else if (kind < 18) {
      const bool two = pick(5) == 0;
      body.push_back({two ? "#S"[pick(2)] : cellOps[static_cast<std::size_t>(pick(cellOps.size()))], Ref::None});
      for (int k = 0; k < (two ? 2 : 1); ++k) {
        const std::int64_t target = pick(20);
        if (target < 9) {
          body.push_back({pick(8), Ref::Data});
        } else {
          body.push_back({pick(64), Ref::Body});
        }
      }
    } else {
      body.push_back({jumps[static_cast<std::size_t>(pick(jumps.size()))], Ref::None});
      body.push_back({pick(64), Ref::BodyStart});  // a later instruction
    }
  }
  if (storeAhead) {
    bodyStarts.push_back(static_cast<std::int64_t>(body.size()));
    body.push_back({'<', Ref::None});
    aheadOperand = static_cast<std::int64_t>(body.size());
    body.push_back({0, Ref::Ahead});
    bodyStarts.push_back(static_cast<std::int64_t>(body.size()));
    body.push_back({'i', Ref::None});
    body.push_back({aheadOperand, Ref::None});  // relative: fixed below
  }
  const auto bodyLength = static_cast<std::int64_t>(body.size());
  // The tail: d cnt, > cnt, 5 0, then the way back.
  const std::int64_t tail = bodyLength;
  const std::int64_t shape = pick(20);
  // Cells before the tail's stop.
  const int tailLength = shape < 10 ? 8 : shape < 14 ? 10 : shape < 17 ? 12 : 13;
  const std::int64_t data = tail + tailLength + 1;  // after the tail and its stop
  const std::int64_t counter = data + 8;
  const std::int64_t spare = counter + 1;
  const std::int64_t walk = spare + 1 + pick(16);  // the first empty cell jumped to
  const std::int64_t programLength = spare + 1;

  std::int64_t base = 0;
  const std::int64_t where = pick(5);
  if (where == 1) base = memorySize - 1 - pick(std::min<std::int64_t>(programLength, memorySize / 4));
  if (where == 2) base = pick(memorySize - programLength);
  auto at = [&](std::int64_t relative) { return ((base + relative) % memorySize + memorySize) % memorySize; };

  // The cells a walk runs through: from walk round to the head.
  const std::int64_t walkCells = ((base - at(walk)) % memorySize + memorySize) % memorySize + 1;
  const char* shapeName = "loop";
  std::int64_t passCells = tail + tailLength;
  std::vector<std::int64_t> tailCells = {'d', at(counter), '>', at(counter), '5', 0};
  if (shape < 10) {
    tailCells.insert(tailCells.end(), {'?', at(0), '_'});
  } else if (shape < 14) {
    shapeName = "walk to the end of memory";
    tailCells.insert(tailCells.end(), {'=', at(tail + tailLength), 'j', at(walk), '_'});
    passCells += walkCells;
  } else if (shape < 17) {
    shapeName = "jump target moving on";
    const std::int64_t operand = tail + 11;
    tailCells.insert(tailCells.end(), {'=', at(tail + tailLength), 'i', at(operand), 'j', at(walk), '_'});
    passCells += walkCells;
  } else {
    shapeName = "jump target swapped";
    const std::int64_t operand = tail + 12;
    tailCells.insert(tailCells.end(), {'=', at(tail + tailLength), 'S', at(operand), at(spare), 'j', at(walk), '_'});
    passCells += walkCells / 2;
  }
  const std::int64_t passes = std::clamp<std::int64_t>(targetCells / std::max<std::int64_t>(passCells, 1), 2, 30000);

  Program program;
  program.Start = at(0);
  program.Shape = shapeName;
  for (std::int64_t i = 0; i < bodyLength; ++i) {
    const Slot& slot = body[static_cast<std::size_t>(i)];
    std::int64_t value = slot.Value;
    switch (slot.Kind) {
      case Ref::None: break;
      case Ref::Data: value = at(data + slot.Value); break;
      case Ref::Body: value = at(slot.Value % bodyLength); break;
      case Ref::Ahead: value = at(walk + 1 + pick(8)); break;
      case Ref::BodyStart: {
        auto later = std::upper_bound(bodyStarts.begin(), bodyStarts.end(), i);
        const auto count = static_cast<std::int64_t>(bodyStarts.end() - later);
        value = at(count == 0 ? tail : *(later + slot.Value % count));
        break;
      }
    }
    if (storeAhead && i == aheadOperand + 2) value = at(aheadOperand);
    program.Cells.emplace_back(at(i), value);
  }
  for (std::size_t k = 0; k < tailCells.size(); ++k) {
    program.Cells.emplace_back(at(tail + static_cast<std::int64_t>(k)), tailCells[k]);
  }
  for (int k = 0; k < 8; ++k) program.Cells.emplace_back(at(data + k), pick(7) == 0 ? 'o' : pick(41) - 20);
  program.Cells.emplace_back(at(counter), passes);
  program.Cells.emplace_back(at(spare), at(0));
  return program;
}

}  // namespace self_modifying_loops
