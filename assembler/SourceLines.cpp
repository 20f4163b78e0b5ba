// Source lines: reading and normalising lines, collecting a token up to
// its closing character, and reading a code line token by token.
//
// Every line is read once per pass and each of its characters is looked at
// a fixed number of times: a token is found by searching for its closing
// character and taken as one substring, so a line of any length (and any
// number of lines) costs time in proportion to its size.
#include <algorithm>

#include "assembler/Assembler.h"

namespace MACHINE_BUILD {

FileRef SourceFile;
Text CurrentLine;
bool CommentMode = false;
std::int64_t CurrentLineNumber = 0;
bool WhitespaceLine = false;
std::int64_t CommentOpenLine = 0;

namespace {

// 0-based index of the next character of CurrentLine that NextCodeToken reads.
std::size_t CodeLineIndex = 0;

// The text from the 1-based position start up to the first delimiter at or
// after it; end becomes the 0-based index just past the delimiter, or the
// length of the text when there is none (which is reported).
TextView CollectToDelimiter(TextView text, std::int32_t start, char16_t delimiter,
                            std::size_t& end) {
  const std::size_t from =
      start < 1 ? 0 : std::min(static_cast<std::size_t>(start) - 1, text.size());
  const std::size_t at = text.find(delimiter, from);
  if (at != TextView::npos) {
    end = at + 1;
    return text.substr(from, at - from);
  }
  Text message(u"ERROR: No closing ");
  message += delimiter;
  message += u" character detected.";
  ReportAssemblyError(message);
  end = text.size();
  return text.substr(from);
}

// Removes every code of 32 or less from both ends, as TrimText does, in
// place, so that a long line is not copied again.
void TrimInPlace(Text& text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] <= 32) --end;
  text.resize(end);
  std::size_t first = 0;
  while (first < end && text[first] <= 32) ++first;
  text.erase(0, first);
}

}  // namespace

void ReadSourceLine() {
  for (;;) {
    ReadLineInto(*SourceFile, CurrentLine);
    ++CurrentLineNumber;
    std::replace(CurrentLine.begin(), CurrentLine.end(), u'\t', u' ');
    TrimInPlace(CurrentLine);
    if (!CurrentLine.empty() || Eof(*SourceFile)) return;
  }
}

Text ScanToDelimiter(TextView text, std::int32_t start, char16_t delimiter) {
  std::size_t end = 0;
  return Text(CollectToDelimiter(text, start, delimiter, end));
}

void BeginCodeLine() {
  WhitespaceLine = !CurrentLine.empty() && CurrentLine.back() == u'$';
  if (WhitespaceLine) {
    CurrentLine.pop_back();
    TrimInPlace(CurrentLine);
  }
  CodeLineIndex = 0;
}

CodeToken NextCodeToken() {
  const TextView line = CurrentLine;
  while (CodeLineIndex < line.size()) {
    const char16_t c = line[CodeLineIndex];
    if (c == u'/' && CodeLineIndex + 1 < line.size() && line[CodeLineIndex + 1] == u'/') {
      CommentMode = !CommentMode;
      if (CommentMode) CommentOpenLine = CurrentLineNumber;
      CodeLineIndex += 2;
      continue;
    }
    if (CommentMode || (c == u' ' && !WhitespaceLine)) {
      ++CodeLineIndex;
      continue;
    }
    if (c == u'[' || c == u'|') {
      CodeToken token;
      token.Kind = c == u'[' ? CodeTokenKind::Bracket : CodeTokenKind::Label;
      // The token's text starts just after the opening character (1-based
      // position CodeLineIndex + 2).
      token.Body = CollectToDelimiter(line, static_cast<std::int32_t>(CodeLineIndex + 2),
                                      c == u'[' ? u']' : u'|', CodeLineIndex);
      return token;
    }
    ++CodeLineIndex;
    CodeToken token;
    token.Kind = CodeTokenKind::Character;
    token.Character = c;
    return token;
  }
  return CodeToken{};
}

}  // namespace MACHINE_BUILD
