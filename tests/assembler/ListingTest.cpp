// The listing file: header lines, zero runs, bare and bracketed cells, the
// "$" and "|" columns and the line breaks, byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/assembler/AssemblerFixture.h"

namespace MACHINE_BUILD::assembler_testing {
namespace {

// Start-up state with the given cells from 0 on and the text registers.
void SetImage(const std::vector<std::int32_t>& cells, const std::u16string& primary = u"",
              const std::u16string& secondary = u"") {
  // The resets come first because they would otherwise wipe the image set below; cells past the
  // end of the list keep the 0 they get here. The list may hold at most MemorySize values.
  ResetMachineState();
  ResetAssemblerState();
  for (std::size_t i = 0; i < cells.size(); ++i) Memory[i] = ToCell(cells[i]);
  PrimaryString = primary;
  SecondaryString = secondary;
}

TEST(AssemblerListing, WorkedExample) {
  std::vector<std::int32_t> cells = {59, 36, 0, 124, 32, 300};
  cells.resize(100);
  cells.push_back(36);
  cells.push_back(95);
  SetImage(cells, u"Hi");
  // machine8 holds 300 as 44, a plain ",".
  const std::string sixth = CellBits == 8 ? "," : "[300]";
  // Cells 6 to 99 are the zeros added by resize, so the run becomes the origin line "$100". The
  // "$" in cell 1 is bare because ";" stands before it, while the one in cell 100 opens a line,
  // where a bare "$" would read as a directive.
  EXPECT_EQ(ListingBytes(), "$\"Hi \r\n;$[0]|[32]" + sixth + " \r\n$100\r\n[$]_");
}

TEST(AssemblerListing, SeventyLettersBreakAfterSixtyFour) {
  std::string letters;
  for (int i = 0; i < 70; ++i) letters += static_cast<char>('A' + i % 26);
  SetImage(Codes(letters));
  // 64 is 2 * 26 + 12, so the second line starts at the letter 12 after "A", which is "M". The
  // last line is not full and gets no line end.
  EXPECT_EQ(ListingBytes(), letters.substr(0, 64) + " \r\nMNOPQR");
}

TEST(AssemblerListing, Images) {
  struct ListingCase {
    const char* What;
    std::vector<std::int32_t> Cells;
    std::u16string Primary;
    std::u16string Secondary;
    std::string Listing;
  };
  const std::string a60(60, 'a');
  const std::string a61(61, 'a');
  // Zeros up to the end of memory are not listed, so an empty image gives an empty file. A
  // secondary string alone still needs an empty primary line before it, since the first text
  // directive fills the primary string. Strings are written as the low 8 bits of each code: U+0141
  // comes out as 0x41, "A".
  const std::vector<ListingCase> cases = {
      {"nothing at all", {}, u"", u"", ""},
      {"only the secondary string", {}, u"", u"S", "$\" \r\n$\"S \r\n"},
      {"both strings, written unchanged", {65}, u"a // b", u"\u00E9\u0141", "$\"a // b \r\n$\"\xE9\x41 \r\nA"},
      {"one zero first", {0, 65}, u"", u"", "[0]A"},
      {"ten zeros first", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65}, u"", u"", " \r\n$10\r\nA"},
      {"one zero between", {65, 0, 66}, u"", u"", "A[0]B"},
      {"two zeros between", {65, 0, 0, 66}, u"", u"", "A \r\n$3\r\nB"},
      {"dollar and bar at column 0", {36, 124, 36}, u"", u"", "[$]|$"},
      {"bar at column 0", {124, 65}, u"", u"", "[|]A"},
      {"unprintable and wide cells", {32, 9, 127, 255, 1, 126, 33}, u"", u"", "[32][9][127][255][1]~!"},
      {"letters, digits, punctuation", Codes("Az09#%/:@[`{}"), u"", u"", "Az09#%/:@[`{}"},
      {"accented capital", {192, 224}, u"", u"", "[192][224]"},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.What);
    SetImage(c.Cells, c.Primary, c.Secondary);
    EXPECT_EQ(ListingBytes(), c.Listing);
  }

  // "$" and "|" are bare in columns 1 to 60 and bracketed from 61 on.
  SetImage(Codes(a60 + "$|"));
  // The bare "$" fills column 60, so "|" falls on column 61; its three bracketed characters end at
  // 64 and bring the line break.
  EXPECT_EQ(ListingBytes(), a60 + "$[|] \r\n");
  SetImage(Codes(a61 + "$B"));
  EXPECT_EQ(ListingBytes(), a61 + "[$] \r\nB");
  // A bracketed value is never cut; the break follows it.
  SetImage(Codes(std::string(63, 'a') + " b"));
  // The blank starts at column 63 and takes four characters, so this line reaches 67 before it
  // breaks.
  EXPECT_EQ(ListingBytes(), std::string(63, 'a') + "[32] \r\nb");
}

TEST(AssemblerListing, ValuesOfEachBuild) {
  if (CellBits == 8) {
    SetImage({-1, 256, 300});
    EXPECT_EQ(ListingBytes(), "[255][0],");  // cells hold 255, 0, 44
  } else if (CellBits == 16) {
    SetImage({65535, 256, 65, 0, -5});
    // -5 is stored as 65536 - 5 = 65531, and 256 still fits a cell here.
    EXPECT_EQ(ListingBytes(), "[65535][256]A[0][65531]");
  } else {
    SetImage({-1, 65, 0, -5, 2147483647, -2147483647 - 1});
    EXPECT_EQ(ListingBytes(), "[-1]A[0][-5][2147483647][-2147483648]");
  }
}

TEST(AssemblerListing, FullMemory) {
  std::vector<std::int32_t> cells(static_cast<std::size_t>(MemorySize), 'x');
  cells[0] = 0;
  cells[1] = 0;
  SetImage(cells);
  const std::string listing = ListingBytes();
  std::string expected = " \r\n$2\r\n";
  const std::string fullLine = std::string(64, 'x') + " \r\n";
  // With 256 cells, i takes 2, 66 and 130: three full lines, 192 cells, and 62 left over.
  for (std::int32_t i = 2; i + 64 <= MemorySize; i += 64) expected += fullLine;
  // MemorySize - 2 is 62 more than a multiple of 64: the last line holds 62
  // cells and has no line end.
  expected += std::string(62, 'x');
  EXPECT_EQ(listing.size(), expected.size());
  EXPECT_EQ(listing, expected);
}

TEST(AssemblerListing, AssembledSourceListsBack) {
  AssembleSource("$\"Hi\n$count = [3]\n|$top|;u\n|top|\n$40\n3$[$$] |$x| A$");
  // The value of count sits in cell 0 and the reference to top in cell 3; the label names
  // themselves leave no trace. "[$$]" stands in cell 42, and 42 is the code of "*".
  EXPECT_EQ(ListingBytes(), "$\"Hi \r\n[3];u[1] \r\n$40\r\n3$*[32][32]A");
}

TEST(AssemblerListing, UnwritableListingIsReportedAndSkipped) {
  SetImage({65});
  const std::string errors = ScratchPath("stderr");
  const int capture = ::open(errors.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  // Keeps the real standard error so that it can be put back before the checks run.
  const int savedError = ::dup(2);
  ::dup2(capture, 2);
  WriteListing(u"/nonexistent-directory/piled.txt");
  ::dup2(savedError, 2);
  ::close(savedError);
  ::close(capture);
  const std::string message = ReadBytesFrom(errors);
  ::unlink(errors.c_str());
  const std::string start =
      std::string(BuildName) + ": cannot write listing \"/nonexistent-directory/piled.txt\": ";
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. What follows the prefix is left open.
  EXPECT_EQ(message.rfind(start, 0), 0u) << message;
  // The only newline must be the last character. An empty message would also pass, as both sides
  // would wrap to the same value, but the prefix test rules that out.
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
}

}  // namespace
}  // namespace MACHINE_BUILD::assembler_testing
