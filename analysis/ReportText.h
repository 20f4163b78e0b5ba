// Text helpers for reports and messages: numbers, padding, and a text as
// UTF-8 with its control characters shown, so a report line stays a line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "services/Text.h"

namespace analysis {

// A text as UTF-8, as the console writes it, with control characters (codes
// below 32 and 127) shown as \xHH, so that a report line stays one line.
std::string ReportText(TextView text);

// The parts one after the other.
std::string Join(std::initializer_list<std::string_view> parts);

// Decimal text of a signed 64-bit number.
std::string Decimal(std::int64_t value);

// The text padded with spaces to width: on the left (numbers), on the right.
std::string PadLeft(std::string_view text, std::size_t width);
std::string PadRight(std::string_view text, std::size_t width);

// The number of decimal digits of value (with its sign).
std::size_t DecimalWidth(std::int64_t value);

}  // namespace analysis
