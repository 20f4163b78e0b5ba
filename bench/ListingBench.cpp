// WriteListing of a full machine32 image: every one of the 1,048,576 cells
// non-zero. Three images: program text (printable characters only), a mix
// (every fourth cell a number that needs brackets) and numbers only (wide
// values, the longest listing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "assembler/Assembler.h"
#include "builds/Build.h"
#include "driver/MachineState.h"
#include "services/Text.h"

namespace {

namespace build = MACHINE_BUILD;

enum ImageKind { Printable = 0, Mixed = 1, Numbers = 2 };

void FillImage(ImageKind kind) {
  static const char program[] = "> |x| 5 [7] / z } |sum| + ( |sum| i |k| N |loop| abc XYZ ;_";
  std::uint32_t random = 12345;
  for (std::int64_t i = 0; i < build::MemorySize; ++i) {
    random = random * 1664525u + 1013904223u;
    std::int32_t value = static_cast<unsigned char>(program[i % (sizeof(program) - 1)]);
    if (value == ' ') value = '!';
    if (kind == Mixed && i % 4 == 3) value = static_cast<std::int32_t>(random % 100000u) + 200;
    if (kind == Numbers) value = static_cast<std::int32_t>(random | 1u);
    build::Memory[i] = build::ToCell(value);
  }
}

void BM_WriteListing(benchmark::State& state) {
  FillImage(static_cast<ImageKind>(state.range(0)));
  char folder[] = "/tmp/listing_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot create a scratch folder");
    return;
  }
  const std::string path = std::string(folder) + "/piled.txt";
  for (auto _ : state) build::WriteListing(BytesToText(path));
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    state.counters["listing_bytes"] = static_cast<double>(status.st_size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * status.st_size);
  }
  std::remove(path.c_str());
  rmdir(folder);
}
BENCHMARK(BM_WriteListing)->Arg(Printable)->Arg(Mixed)->Arg(Numbers)->Unit(benchmark::kMillisecond);

}  // namespace
