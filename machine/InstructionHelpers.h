// The helpers of the instruction bodies (machine/InstructionBodies.inc):
// the arithmetic rules of "/", "%", "v" and the shifts, and the text
// register's characters. Included wherever the bodies are.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "builds/Build.h"
#include "driver/MachineState.h"
#include "services/Text.h"

namespace MACHINE_BUILD {

// "/": truncated toward zero; a divisor that is not positive gives 0.
inline std::int32_t Quotient(std::int32_t x, std::int32_t y) { return y > 0 ? x / y : 0; }

// "%": the remainder has the sign of x; a divisor of 0 gives 0. Every
// remainder by -1 is 0, which also keeps INT32_MIN % -1 defined.
inline std::int32_t RemainderOf(std::int32_t x, std::int32_t y) {
  return (y == 0 || y == -1) ? 0 : x % y;
}

// "v": worked out in double precision and truncated toward zero; a power
// outside the signed 32-bit range (0 to a negative power among them) gives
// INT32_MIN.
inline std::int32_t PowerOf(std::int32_t base, std::int32_t exponent) {
  const double power = std::pow(static_cast<double>(base), static_cast<double>(exponent));
  if (!(power >= -2147483648.0 && power <= 2147483647.0)) return INT32_MIN;
  return static_cast<std::int32_t>(power);
}

// "l", "r", "L", "R": the 32-bit pattern of x shifted by count mod 32 bits,
// zeros entering.
inline std::int32_t ShiftLeftBits(std::int32_t x, std::int32_t count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << (static_cast<std::uint32_t>(count) & 31u));
}
inline std::int32_t ShiftRightBits(std::int32_t x, std::int32_t count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) >> (static_cast<std::uint32_t>(count) & 31u));
}

// The character of a value (its low 16 bits) appended to PrimaryString.
// The text's rare growth is a call: where the append is inlined, it is a
// few instructions with nothing to save around them.
[[gnu::noinline]] inline void AppendCharGrowing(char16_t ch) { PrimaryString.push_back(ch); }
inline void AppendChar(std::int32_t value) {
  const char16_t ch = InstructionChar(value);
  // The same test as push_back's own, which the compiler then drops.
  if (PrimaryString.size() + 1 <= PrimaryString.capacity()) [[likely]] {
    PrimaryString.push_back(ch);
  } else {
    AppendCharGrowing(ch);
  }
}

// The decimal text of a value appended to PrimaryString.
inline void AppendNumber(std::int32_t value) { PrimaryString += IntToText(value); }

// "^", "`", "'": the code of the character at position p - 1 of
// PrimaryString, or -1 when there is none.
inline std::int32_t CodeAtPosition(std::int32_t p) {
  return CharCode(MidText(PrimaryString, WrapSub(p, 1), 1));
}

}  // namespace MACHINE_BUILD
