/*
 * Builds report strings from text, parts and numbers; the padding helpers and DecimalWidth work
 * together to line up columns, since a width measured on the widest number can be passed to
 * PadLeft.
 */
#include "analysis/ReportText.h"

#include "services/Console.h"

namespace analysis {

std::string ReportText(TextView text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char16_t code : text) {
    if (code < 32 || code == 127) {
      out += "\\x";
      // Codes here are at most 127, so two hex digits are enough: 127 gives 7 and 15, shown as
      // \x7F.
      out += Hex[code / 16];
      out += Hex[code % 16];
    } else {
      unsigned char bytes[3];
      out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8(code, bytes));
    }
  }
  return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view part : parts) out += part;
  return out;
}

std::string Decimal(std::int64_t value) { return std::to_string(value); }

std::string PadLeft(std::string_view text, std::size_t width) {
  std::string out;
  // The test keeps the unsigned subtraction from wrapping; text already wider than width is
  // returned whole, not cut.
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::size_t DecimalWidth(std::int64_t value) { return Decimal(value).size(); }

}  // namespace analysis
