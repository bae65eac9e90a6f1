// The main of a benchmark program that needs the registry store or the state directory: the benchmarks run
// against a scratch store and directory of their own. Beside it, what such programs share: failing a set-up step
// loudly, a file's size, a file of noise.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace qzbench {

// Fails a set-up step loudly.
inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The size of the file at path; 0 when there is none.
inline uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const uint64_t bytes = std::filesystem::file_size(path, ec);
  return ec ? 0 : bytes;
}

// A file of `size` bytes (whole megabytes) that compress as noise, no two megabytes alike.
inline void WriteNoiseFile(const std::string& path, uint64_t size, unsigned seed) {
  std::vector<char> block(1 << 20);
  std::mt19937 random(seed);
  for (auto& c : block) c = static_cast<char>(random());
  std::ofstream out(path, std::ios::binary);
  for (uint64_t i = 0; i < size / block.size(); ++i) {
    block[i % block.size()] ^= static_cast<char>(i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The benchmark program's main: runs the benchmarks with a scratch registry store and state directory
// (/tmp/<prefix>.XXXXXX), then finish (the run's clean-up), and removes the directory.
template <class Finish>
int RunInScratchStore(int argc, char** argv, const char* prefix, Finish&& finish) {
  std::string dir = std::string("/tmp/") + prefix + ".XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  setenv("QZ_REGISTRY", (dir + "/registry.db").c_str(), 1);
  setenv("QZ_STATE_DIR", dir.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  std::error_code ec;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    std::filesystem::remove_all(dir, ec);  // nothing ran: the directory is still empty
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  finish();
  std::filesystem::remove_all(dir, ec);
  return 0;
}

}  // namespace qzbench

// The main of a benchmark program whose benchmarks need nothing of the scratch store but must not create
// the site's own state (a kernel object, a store opened by a library) outside it.
#define QZ_BENCHMARK_MAIN_IN_SCRATCH(prefix) \
  int main(int argc, char** argv) { return ::qzbench::RunInScratchStore(argc, argv, prefix, [] {}); }
