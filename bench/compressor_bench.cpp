// The compressor against the command-line tools on the same files in the same run (the cache warm after the
// first pass): CompressImmediate of a 64 MiB file at levels 1 and 9 against gzip -1 and gzip -9,
// DecompressImmediate of the same .gz against gzip -dc, and ZipCreate of 20 files against zip -9 -j. The jobs
// use their usual 8 KB blocks and yield after every block; the target is the tool's wall time within 1.1x.
//
// The run keeps its registry store and files in a scratch directory of its own.
#include "base/utf.h"
#include "com/coinit.h"
#include "qzcompressor/coqzcompressor.h"
#include "registry/registry.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr size_t kBigFile = 64u << 20;
constexpr int kZipFiles = 20;

struct Scratch {
  Scratch() {
    char templ[] = "/tmp/qzcompressorbench.XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("no scratch directory");
    path = templ;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

Scratch& Dir() {
  static Scratch scratch;
  return scratch;
}

// Text runs and random bytes by turns, like the site's mixed uploads.
void WriteMixed(const fs::path& file, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes;
  bytes.reserve(size);
  const std::string text = "Ventry channel listing 7:00 PM News at Seven ";
  while (bytes.size() < size) {
    const size_t run = 1 + rng() % 4096;
    const bool random = rng() % 2;
    for (size_t i = 0; i < run && bytes.size() < size; ++i)
      bytes += random ? static_cast<char>(rng()) : text[i % text.size()];
  }
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const fs::path& BigFile() {
  static const fs::path file = [] {
    fs::path f = Dir().path / "big.bin";
    WriteMixed(f, kBigFile, 1);
    return f;
  }();
  return file;
}

// The big file compressed by gzip, for the decompression pair.
const fs::path& BigGz() {
  static const fs::path file = [] {
    fs::path f = Dir().path / "big-ref.gz";
    if (std::system(("gzip -1 -c '" + BigFile().string() + "' > '" + f.string() + "'").c_str()) != 0)
      throw std::runtime_error("gzip failed");
    return f;
  }();
  return file;
}

// The 20 files of the zip pair and their list ("|" for ZipCreate, blanks for zip).
const std::pair<std::string, std::string>& ZipLists() {
  static const std::pair<std::string, std::string> lists = [] {
    std::string ours, theirs;
    for (int i = 0; i < kZipFiles; ++i) {
      const fs::path f = Dir().path / ("status" + std::to_string(i) + ".mon");
      WriteMixed(f, 256 * 1024 + static_cast<size_t>(i) * 4096, static_cast<unsigned>(i + 10));
      ours += (i ? "|" : "") + f.string();
      theirs += " '" + f.string() + "'";
    }
    return std::pair{ours, theirs};
  }();
  return lists;
}

qz::ComPtr<CoQZCompressor> MakeCompressor(bool max_compression) {
  const std::u16string key = max_compression ? u"SOFTWARE\\Ventry Networks\\Bench9" : u"SOFTWARE\\Ventry Networks\\Bench1";
  HKEY hkey = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + u"\\QZCompressor").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey,
                  nullptr);
  const DWORD value = max_compression ? 1 : 0;
  RegSetValueExW(hkey, u"MaxCompression", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(hkey);
  qz::ComPtr<CoQZCompressor> compressor;
  if (FAILED(CoQZCompressor::CreateObject(&compressor))) throw std::runtime_error("no compressor");
  std::u16string k = key;
  if (FAILED(compressor->Create(k.data()))) throw std::runtime_error("Create failed");
  return compressor;
}

void RunTool(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFile));
}

void BM_CompressImmediate(benchmark::State& state) {
  auto compressor = MakeCompressor(state.range(0) == 9);
  std::u16string src = qz::ToUtf16(BigFile().string()), dest = qz::ToUtf16((Dir().path / "ours.gz").string());
  for (auto _ : state) {
    if (compressor->CompressImmediate(src.data(), dest.data()) != S_OK) state.SkipWithError("CompressImmediate failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFile));
  compressor->Destroy();
}

void BM_GzipCompress(benchmark::State& state) {
  RunTool(state, "gzip -" + std::to_string(state.range(0)) + " -c '" + BigFile().string() + "' > '" +
                     (Dir().path / "theirs.gz").string() + "'");
}

void BM_DecompressImmediate(benchmark::State& state) {
  auto compressor = MakeCompressor(false);
  std::u16string src = qz::ToUtf16(BigGz().string()), dest = qz::ToUtf16((Dir().path / "ours.out").string());
  for (auto _ : state) {
    if (compressor->DecompressImmediate(src.data(), dest.data()) != S_OK) state.SkipWithError("DecompressImmediate failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFile));
  compressor->Destroy();
}

void BM_GzipDecompress(benchmark::State& state) {
  RunTool(state, "gzip -dc '" + BigGz().string() + "' > '" + (Dir().path / "theirs.out").string() + "'");
}

void BM_ZipCreate(benchmark::State& state) {
  auto compressor = MakeCompressor(false);
  std::u16string list = qz::ToUtf16(ZipLists().first), archive = qz::ToUtf16((Dir().path / "ours.zip").string());
  for (auto _ : state) {
    if (compressor->ZipCreate(list.data(), archive.data(), 1) != S_OK) state.SkipWithError("ZipCreate failed");
  }
  compressor->Destroy();
}

void BM_ZipTool(benchmark::State& state) {
  const std::string archive = (Dir().path / "theirs.zip").string();
  for (auto _ : state) {
    if (std::system(("rm -f '" + archive + "' && zip -q -9 -j '" + archive + "'" + ZipLists().second).c_str()) != 0)
      state.SkipWithError("zip failed");
  }
}

BENCHMARK(BM_CompressImmediate)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GzipCompress)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecompressImmediate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GzipDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipCreate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A registry store of the run's own, never the machine's.
  setenv("QZ_REGISTRY", (Dir().path / "registry.db").c_str(), 1);
  setenv("QZ_STATE_DIR", Dir().path.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The files are made before the first measurement, and each pair reads them once before it is timed.
  BigFile();
  BigGz();
  ZipLists();
  std::system(("cat '" + BigFile().string() + "' '" + BigGz().string() + "' > /dev/null").c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
