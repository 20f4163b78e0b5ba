// The instruction table as the documentation shows it, one row per
// instruction of the one list (machine/Instructions.h): the editors' hover
// text (the language server's and the page's). The switch names every
// opcode, so an instruction added to the list without its row here is a
// compiler warning; the protocol test compares each row with the
// documentation's table.
#include "machine/InstructionRows.h"

// Answers with one Markdown table row per opcode, in three cells: the character in backticks, the
// kinds of its operands, and its effect. In the effect, p and q stand for the first and second
// operand, M for memory, and A, B and C for the word registers. Each row is a string literal, so
// the pointer stays valid for the whole run and the caller must not free it. Nothing here reads or
// changes the machine state. The wording has to follow the instruction bodies and their helpers,
// since the switch only selects text and cannot notice a changed rule.
const char* InstructionTableRow(Opcode op) {
  switch (op) {
    case Opcode::LoadA: return "| `>` | address | A ← M[p] |";
    case Opcode::LoadB: return "| `}` | address | B ← M[p] |";
    case Opcode::LoadC: return "| `)` | address | C ← M[p] |";
    case Opcode::StoreA: return "| `<` | address | M[p] ← A |";
    case Opcode::StoreB: return "| `{` | address | M[p] ← B |";
    case Opcode::StoreC: return "| `(` | address | M[p] ← C |";
    // Here p itself is the new register value; an address operand, as in the rows above, goes
    // through M[p] instead.
    case Opcode::SetA: return "| `4` | value | A ← p |";
    case Opcode::SetB: return "| `5` | value | B ← p |";
    case Opcode::SetC: return "| `6` | value | C ← p |";
    // The source comes first: p is the cell read, q the cell written.
    case Opcode::CopyCell: return "| `#` | address, address | M[q] ← M[p] |";
    case Opcode::SwapCells: return "| `S` | address, address | exchange M[p] and M[q] |";
    // A dash in the second cell means the instruction takes no operand cells.
    case Opcode::SwapAB: return "| `x` | — | exchange A and B |";
    case Opcode::SwapBC: return "| `y` | — | exchange B and C |";
    case Opcode::SwapCA: return "| `z` | — | exchange C and A |";
    case Opcode::CopyAToBC: return "| `Y` | — | B ← A and C ← A |";
    case Opcode::ClearA: return "| `a` | — | A ← 0 |";
    case Opcode::ClearB: return "| `b` | — | B ← 0 |";
    case Opcode::ClearC: return "| `c` | — | C ← 0 |";
    case Opcode::IncrementA: return "| `o` | — | A ← A + 1 |";
    case Opcode::DecrementA: return "| `n` | — | A ← A − 1 |";
    case Opcode::IncrementB: return "| `u` | — | B ← B + 1 |";
    case Opcode::DecrementB: return "| `t` | — | B ← B − 1 |";
    case Opcode::IncrementC: return "| `f` | — | C ← C + 1 |";
    case Opcode::DecrementC: return "| `e` | — | C ← C − 1 |";
    case Opcode::IncrementCell: return "| `i` | address | M[p] ← M[p] + 1 |";
    case Opcode::DecrementCell: return "| `d` | address | M[p] ← M[p] − 1 |";
    case Opcode::ShiftCellLeft: return "| `L` | address | M[p] ← M[p] shifted left one bit |";
    // The shift works on the bit pattern, so the sign is not kept: -2 becomes 2147483647.
    case Opcode::ShiftCellRight: return "| `R` | address | M[p] ← M[p] shifted right one bit, a 0 entering at the top |";
    case Opcode::Jump: return "| `j` | target | jump to p |";
    case Opcode::JumpIfGreater: return "| `?` | target | jump to p if A > B |";
    case Opcode::JumpIfLess: return "| `!` | target | jump to p if A < B |";
    case Opcode::JumpIfEqual: return "| `=` | target | jump to p if A = B |";
    case Opcode::JumpIfNotEqual: return "| `N` | target | jump to p if A ≠ B |";
    // Negative values count as false here, while the rows of `O`, `&` and `X` test only for 0:
    // with A = -5, `A` gives 1, yet `&` takes A as true and yields B.
    case Opcode::NotA: return "| `A` | — | A ← 1 if A is 0 or negative, else 0 |";
    case Opcode::NotB: return "| `B` | — | B ← 1 if B is 0 or negative, else 0 |";
    case Opcode::NotC: return "| `C` | — | C ← 1 if C is 0 or negative, else 0 |";
    // The result is one of the operands, not a truth value: A = 0 and B = 7 give 7.
    case Opcode::Or: return "| `O` | — | C ← A if A ≠ 0, else B |";
    case Opcode::And: return "| `&` | — | C ← B if A ≠ 0, else 0 |";
    case Opcode::Xor: return "| `X` | — | C ← 1 if exactly one of A and B is not 0, else 0 |";
    case Opcode::Add: return "| `+` | — | C ← A + B |";
    case Opcode::Subtract: return "| `-` | — | C ← A − B |";
    case Opcode::Multiply: return "| `*` | — | C ← A × B |";
    // Quotient gives -3 for -7 and 2, but 0 for 7 and -2, because a negative divisor is treated
    // like 0.
    case Opcode::Divide: return "| `/` | — | C ← A ÷ B, truncated toward zero; 0 if B is not positive |";
    // Unlike `/`, a negative divisor is accepted: 7 and -3 give 1, and -7 and 3 give -1.
    case Opcode::Remainder: return "| `%` | — | C ← remainder of A ÷ B, with the sign of A; 0 if B is 0 |";
    // PowerOf truncates a double, so 2 to the power -1 (0.5) gives 0, while 2 to the power 31 is
    // one past the largest value and gives the out-of-range result.
    case Opcode::Power: return "| `v` | — | C ← A to the power B (out of the 32-bit range: −2,147,483,648) |";
    // Only the low five bits of B count: 33 shifts by 1, and -1 shifts by 31.
    case Opcode::ShiftLeft: return "| `l` | — | C ← A shifted left by B mod 32 bits |";
    case Opcode::ShiftRight: return "| `r` | — | C ← A shifted right by B mod 32 bits, 0s entering at the top |";
    case Opcode::Mean: return "| `m` | — | C ← (A + B) ÷ 2, truncated toward zero |";
    case Opcode::PrintLine: return "| `;` | — | print the primary string and a line end |";
    // A character of code 321 goes out as byte 65, and one of code 256 ends the output, its low 8
    // bits being 0.
    case Opcode::PrintText: return "| `H` | — | print the primary string without a line end, one byte per character (its low 8 bits), up to the first 0 byte |";
    case Opcode::PrintEmptyLine: return "| `I` | — | print an empty line |";
    // The doubled backslash is C++ escaping; the row itself holds one.
    case Opcode::InputLine: return "| `\\` | — | show the prompt `>` and read one console line into the primary string |";
    case Opcode::SwapTexts: return "| `~` | — | exchange the primary and the secondary string |";
    case Opcode::ClearText: return "| `s` | — | clear the primary string |";
    // AppendChar keeps the low 16 bits of the value, so 65601 appends the same character as 65.
    case Opcode::AppendCharA: return "| `:` | — | append the character of A to the primary string |";
    case Opcode::AppendCharB: return "| `.` | — | append the character of B |";
    case Opcode::AppendCharC: return "| `,` | — | append the character of C |";
    case Opcode::AppendNumberA: return "| `1` | — | append A in decimal |";
    case Opcode::AppendNumberB: return "| `2` | — | append B in decimal |";
    case Opcode::AppendNumberC: return "| `3` | — | append C in decimal |";
    case Opcode::AppendCharCell: return "| `@` | address | append the character of M[p] |";
    case Opcode::AppendNumberCell: return "| `0` | address | append M[p] in decimal |";
    case Opcode::TextNumberA: return "| `U` | — | A ← the primary string read as a number |";
    case Opcode::TextNumberB: return "| `V` | — | B ← the primary string read as a number |";
    case Opcode::TextNumberC: return "| `W` | — | C ← the primary string read as a number |";
    case Opcode::TextLengthA: return "| `7` | — | A ← the length of the primary string |";
    case Opcode::TextLengthB: return "| `8` | — | B ← the length of the primary string |";
    case Opcode::TextLengthC: return "| `9` | — | C ← the length of the primary string |";
    // CodeAtPosition gives -1 when no character stands at that position.
    case Opcode::CharCodeA: return "| `^` | position | A ← the code of the character at position p − 1, then a pause of 150 ms |";
    // A backtick inside Markdown code needs a double-backtick fence with inner spaces, so this
    // cell differs from the others.
    case Opcode::CharCodeB: return "| `` ` `` | position | B ← the code of the character at position p − 1 |";
    case Opcode::CharCodeC: return "| `'` | position | C ← the code of the character at position p − 1 |";
    case Opcode::Pause: return "| `D` | milliseconds | pause for p milliseconds |";
    case Opcode::Stop: return "| `_` | — | stop |";
    case Opcode::OpenDataFile: return "| `F` | file number | open data file p, creating it when it does not exist |";
    // Here q counts bytes in the file, not cells; for the text group the same operand kind is a
    // character position.
    case Opcode::WriteDataCell: return "| `w` | address, byte position | write M[p] into the data file at byte q |";
    case Opcode::ReadDataCell: return "| `p` | address, byte position | read one cell of the data file at byte q into M[p] |";
    case Opcode::ReadDataBlock: return "| `P` | address | read the data file's first 256 cells into M[p] to M[p + 255] |";
    // Neither names an instruction: Count only marks the end of the list. Both are spelled out so
    // that the switch needs no default, which would silence the warning about a missing row.
    case Opcode::None:
    case Opcode::Count: return "";
  }
  // Reached only by a value that is no enumerator, such as a cast from an arbitrary byte; it gets
  // the same empty row as None.
  return "";
}
