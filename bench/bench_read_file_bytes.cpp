// The byte-array encoding of read_file_bytes against the same array built and written with
// the JSON library, on 64 MiB of random bytes. Besides time it reports the peak memory each
// encoding needs beyond its input and its output text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench/ratio_reporter.h"
#include "bridge/byte_list.h"

namespace {

// The size must stay a multiple of 8, because input() fills the buffer in whole 8-byte words and
// the last copy would otherwise run past its end.
constexpr std::size_t kInputSize = 64u << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// Builds the buffer on the first call and hands out the same one afterwards. The fixed seed gives
// both encoders, and every run, identical bytes.
const std::string& input() {
  static const std::string bytes = [] {
    std::string data(kInputSize, '\0');
    std::mt19937_64 generator(42);
    for (std::size_t i = 0; i < data.size(); i += 8) {
      const std::uint64_t word = generator();
      std::memcpy(data.data() + i, &word, 8);
    }
    return data;
  }();
  return bytes;
}

// Resident-set figures from /proc/self/status, in bytes.
std::size_t status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t key_length = std::strlen(key);
  // The colon check makes the key match a whole field name rather than a prefix of a longer one.
  // stoul skips the blanks before the number and stops at the unit after it; a field that is
  // absent gives 0.
  while (std::getline(status, line)) {
    if (line.compare(0, key_length, key) == 0 && line[key_length] == ':') {
      return std::stoul(line.substr(key_length + 1)) * 1024;
    }
  }
  return 0;
}

// Starts a fresh high-water mark; returns the resident size at that moment.
std::size_t reset_peak() {
  // Writing 5 makes the kernel reset VmHWM to the current resident size. The temporary stream is
  // flushed and closed at the end of this statement, so the reset has happened before VmRSS is
  // read.
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS");
}

std::string encode_with_table(const std::string& bytes) {
  return kestrelbox::bytes_to_json_array(bytes);
}

std::string encode_with_json_library(const std::string& bytes) {
  nlohmann::json::array_t array;
  array.reserve(bytes.size());
  // Without the cast, a byte such as 0xFF would be written as -1 instead of 255 where char is
  // signed.
  for (const char b : bytes) array.emplace_back(static_cast<unsigned char>(b));
  return nlohmann::json(std::move(array)).dump();
}

template <std::string (*Encode)(const std::string&)>
void encode(benchmark::State& state) {
  const std::string& bytes = input();
  double peak_extra = 0;
  std::size_t output_size = 0;
  for (auto _ : state) {
    // The /proc reads stay outside the timed part, so only the encoding and the release of its
    // text are measured.
    state.PauseTiming();
    const std::size_t baseline = reset_peak();
    state.ResumeTiming();
    std::string text = Encode(bytes);
    benchmark::DoNotOptimize(text.data());
    state.PauseTiming();
    const std::size_t peak = status_kib("VmHWM");
    output_size = text.size();
    // With a baseline of 70 MiB, a peak of 300 MiB and a text of 228 MiB, the encoding needed 2
    // MiB of its own. The largest figure over the iterations is kept.
    const double extra = static_cast<double>(peak) - static_cast<double>(baseline) -
                         static_cast<double>(output_size);
    if (extra > peak_extra) peak_extra = extra;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["output_MiB"] = static_cast<double>(output_size) / kMiB;
  state.counters["peak_extra_MiB"] = peak_extra / kMiB;
  state.counters["peak_extra_of_output"] = peak_extra / static_cast<double>(output_size);
}

BENCHMARK(encode<encode_with_table>)
    ->Name("bytes_to_json_array/64MiB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(encode<encode_with_json_library>)
    ->Name("json_library_array_dump/64MiB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  input();  // generated once, outside every measurement
  // The library appends the iteration count to each name, so these strings must follow the Name
  // and Iterations given above; if either is not found, no ratio is printed.
  RatioReporter reporter("json_library_array_dump/64MiB/iterations:2",
                         "bytes_to_json_array/64MiB/iterations:10",
                         "speed-up of bytes_to_json_array over the JSON library");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
