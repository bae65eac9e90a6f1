// The agent's archive of a run against zip: 60 status files of a site (about 2 MB in all, text records like the
// service monitor's and the version collector's) listed from the working directory as the agent lists them
// and packed by the compressor's ZipCreate, beside `zip -q -9` on the same files: the compressor always deflates
// at level 9, so the tool works at the same level. The goal is at most 1.5 times the tool's wall time.
//
// The run keeps its registry store and files in a scratch directory of its own.
#include "agentinternal.h"
#include "base/utf.h"
#include "qzcompressor/coqzcompressor.h"
#include "registry/registry.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 60;
constexpr size_t kBytesPerFile = 2u * 1024 * 1024 / kFiles;

struct Scratch {
  Scratch() {
    char templ[] = "/tmp/qzagentarchivebench.XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("no scratch directory");
    path = templ;
    fs::create_directories(path / "work");
    std::mt19937 rng(7);
    const char* states[] = {"Running", "Stopped", "Not Responding", "Start Pending"};
    for (int i = 0; i < kFiles; ++i) {
      std::string text;
      while (text.size() < kBytesPerFile) {
        text += "12/18/2026 03:" + std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50) +
                ".000\tService" + std::to_string(rng() % 40) + "\t" + states[rng() % 4] + "\tprobe " +
                std::to_string(rng() % 100000) + " ms\r\n";
      }
      std::ofstream(path / "work" / ("SITE12_12-18-2026_03-00-" + std::to_string(i) + (i % 2 ? ".mon" : ".ver")),
                    std::ios::binary)
          << text;
    }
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

// The site's files as the agent's file list takes them: regular files whose name starts with the machine name.
std::u16string FileList() {
  const std::string work = (Dir().path / "work").string();
  std::vector<std::string> names;
  qz::agent::ListRegularFiles(work, [&](const std::string& name, const struct stat&) {
    if (name.starts_with("SITE12")) names.push_back(name);
  });
  std::sort(names.begin(), names.end());
  std::u16string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += u'|';
    joined += qz::ToUtf16(work + "/" + name);
  }
  return joined;
}

void BM_AgentArchive(benchmark::State& state) {
  qz::ComPtr<CoQZCompressor> compressor;
  if (FAILED(CoQZCompressor::CreateObject(&compressor))) throw std::runtime_error("no compressor");
  std::u16string key = u"SOFTWARE\\Ventry Networks\\GlowpinAgent//Compressor";
  if (FAILED(compressor->Create(key.data()))) throw std::runtime_error("Create failed");
  std::u16string archive = qz::ToUtf16((Dir().path / "ours.zip").string());
  for (auto _ : state) {
    std::u16string list = FileList();
    if (compressor->ZipCreate(list.data(), archive.data(), 1) != S_OK) state.SkipWithError("ZipCreate failed");
  }
  compressor->Destroy();
}

void BM_AgentArchive_Peer(benchmark::State& state) {
  const std::string archive = (Dir().path / "theirs.zip").string();
  const std::string command = "cd '" + (Dir().path / "work").string() + "' && rm -f '" + archive + "' && zip -q -9 '" +
                              archive + "' SITE12*";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  }
}

BENCHMARK(BM_AgentArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgentArchive_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzagentarchivebench")
