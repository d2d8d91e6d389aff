// The shell's own share of a read_file_bytes call, in-process: read_file_bytes_json on a shared
// file, against the bare read of the same file. run_benchmarks.py hands it the same file the
// page reads end to end, so the two figures can be set side by side.
// Usage: bench_read_file_command [benchmark flags] FILE
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "commands/pending_files.h"
#include "commands/read_file.h"

namespace {

std::string shared_path;

// The whole file in one buffer, as the command reads it, with nothing else done.
std::string read_plain(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < content.size()) {
      const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
  }
  ::close(fd);
  return content;
}

void bare_read(benchmark::State& state) {
  for (auto _ : state) {
    std::string content = read_plain(shared_path);
    benchmark::DoNotOptimize(content.data());
  }
}

void command(benchmark::State& state) {
  for (auto _ : state) {
    kestrelbox::Result<std::string> json = kestrelbox::read_file_bytes_json(shared_path);
    if (!json) {
      state.SkipWithError(json.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(json->data());
  }
}

BENCHMARK(bare_read)->Name("bare_read")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(command)->Name("read_file_bytes_json")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [benchmark flags] FILE\n", argv[0]);
    return 2;
  }
  shared_path = argv[1];
  // The command reads only files handed over with --share; register this one the same way.
  kestrelbox::set_pending_files(kestrelbox::collect_pending_files({argv[0], "--share", argv[1]}));
  if (!kestrelbox::has_pending_files()) {
    std::fprintf(stderr, "%s is not a readable regular file\n", argv[1]);
    return 2;
  }
  RatioReporter reporter("read_file_bytes_json/min_time:2.000", "bare_read/min_time:1.000",
                         "read_file_bytes_json / bare read");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
