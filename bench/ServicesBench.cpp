// Micro-benchmarks of the text services on long texts and of ReadLine on a
// large file. Each benchmark reports bytes (characters) per second over the
// text it works on, so the figures compare across sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "services/Files.h"
#include "services/Text.h"

namespace {

// A text of n characters drawn from a fixed, varied pattern: letters of
// both cases, digits, blanks, tabs and some accented capitals (codes 192
// and up), so the services meet every kind of character.
Text MixedText(std::size_t n) {
  static const char16_t pattern[] = u"The Quick Brown Fox 123\tJumps \u00C0\u00C9\u0130\u0410 over [$FF] |label|; ";
  const std::size_t period = sizeof(pattern) / sizeof(pattern[0]) - 1;
  Text text(n, u' ');
  for (std::size_t i = 0; i < n; ++i) text[i] = pattern[i % period];
  return text;
}

void SetCharacters(benchmark::State& state, std::int64_t perIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * perIteration);
}

// TextToInt over a long run of leading blanks and then a long number.
void BM_TextToInt(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  Text text(n / 2, u' ');
  for (std::size_t i = text.size(); i < n; ++i) text.push_back(static_cast<char16_t>(u'0' + i % 10));
  for (auto _ : state) benchmark::DoNotOptimize(TextToInt(text));
  SetCharacters(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_TextToInt)->Range(1 << 10, 1 << 20);

// TextToInt of the short numbers that the assembler and the "U" "V" "W"
// instructions read, cycling through a set of them.
void BM_TextToIntShort(benchmark::State& state) {
  const Text numbers[] = {u"0", u"42", u"-17", u"$FF", u"%1011", u"  2147483647", u"+65535", u"12abc"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TextToInt(numbers[i]));
    i = (i + 1) % std::size(numbers);
  }
}
BENCHMARK(BM_TextToIntShort);

// IntToText over a spread of values, short and long, negative and positive.
void BM_IntToText(benchmark::State& state) {
  std::uint32_t value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(IntToText(static_cast<std::int32_t>(value)));
    value = value * 1664525u + 1013904223u;
  }
}
BENCHMARK(BM_IntToText);

void BM_LowerText(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Text text = MixedText(n);
  for (auto _ : state) benchmark::DoNotOptimize(LowerText(text));
  SetCharacters(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_LowerText)->Range(1 << 10, 1 << 20);

// TrimText of a long text with long blank runs at both ends, and of one
// with none (a plain copy).
void BM_TrimText(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Text text = Text(n / 4, u' ') + MixedText(n / 2) + Text(n / 4, u'\t');
  for (auto _ : state) benchmark::DoNotOptimize(TrimText(text));
  SetCharacters(state, static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TrimText)->Range(1 << 10, 1 << 20);

void BM_TrimTextNoBlanks(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  Text text = MixedText(n);
  text.front() = u'x';
  text.back() = u'x';
  for (auto _ : state) benchmark::DoNotOptimize(TrimText(text));
  SetCharacters(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_TrimTextNoBlanks)->Range(1 << 10, 1 << 20);

// ReplaceText as the source reader uses it (each tab to a space), on a
// text with a tab every 32 characters and on one without any.
void BM_ReplaceTextTabs(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Text text = MixedText(n);
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceText(text, u"\t", u" "));
  SetCharacters(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ReplaceTextTabs)->Range(1 << 10, 1 << 20);

void BM_ReplaceTextNoMatch(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Text text = ReplaceText(MixedText(n), u"\t", u" ");
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceText(text, u"\t", u" "));
  SetCharacters(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ReplaceTextNoMatch)->Range(1 << 10, 1 << 20);

// A longer find and a longer replacement, found often.
void BM_ReplaceTextWords(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Text text = MixedText(n);
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceText(text, u"Fox", u"Elephant"));
  SetCharacters(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ReplaceTextWords)->Range(1 << 10, 1 << 20);

// A scratch file of the given bytes, removed when the benchmark ends.
struct ScratchFile {
  std::string Path;
  explicit ScratchFile(const std::string& bytes) {
    char name[] = "/tmp/services_bench_XXXXXX";
    const int descriptor = mkstemp(name);
    if (descriptor < 0) return;
    Path = name;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    close(descriptor);
  }
  ~ScratchFile() {
    if (!Path.empty()) std::remove(Path.c_str());
  }
};

// ReadLine over a whole file of state.range(0) bytes, cut into lines of
// state.range(1) bytes (CR LF line ends, a tab in each line).
void BM_ReadLine(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t lineLength = static_cast<std::size_t>(state.range(1));
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    std::string line = TextToBytes(MixedText(lineLength));
    bytes += line;
    bytes += "\r\n";
  }
  const ScratchFile file(bytes);
  if (file.Path.empty()) {
    state.SkipWithError("cannot create a scratch file");
    return;
  }
  const Text path = BytesToText(file.Path);
  std::int64_t lines = 0;
  for (auto _ : state) {
    FileRef handle = OpenRead(path);
    if (!handle) {
      state.SkipWithError("cannot open the scratch file");
      return;
    }
    while (!Eof(*handle)) {
      benchmark::DoNotOptimize(ReadLine(*handle));
      ++lines;
    }
    CloseFile(*handle);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLine)
    ->Args({8 << 20, 40})
    ->Args({8 << 20, 1000})
    ->Args({8 << 20, 8 << 20})  // one single line
    ->Unit(benchmark::kMillisecond);

}  // namespace
