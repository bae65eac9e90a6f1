// The cost of the markup parser as the text actors use it: a new parser, ParseText, every element read from
// the enumerator, everything released. Texts: a typical listing cell (a title in a font with a field, a
// start time, a rating and a short series of cast fields), and 100 KB, 1 MB and 10 MB of text mixing runs of
// text, entities, character references, comments, line feeds and the tags of the library (sizes count the
// UTF-16 the parser reads).
//
// Each parse has a peer beside it, BM_<Thing>_Peer: libxml2's HTML parser with SAX callbacks that only count
// what they are called for (it builds nothing), reading the same text as UTF-8.
//
// BM_ParseFirst1MB times the first parse of a large text in a fresh process (the program runs itself with
// --first-parse, after a parse of the listing cell has loaded the tag table): the cost of a heap that has not
// grown yet, against BM_Parse1MB, which parses in a process that has parsed before.
#include "base/utf.h"
#include "com/activation.h"
#include "idl/halvora.h"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

extern "C" HRESULT DllRegisterServer();
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A registry and state directory of the run's own, with the markup library registered; removed at the end.
// A child run with --first-parse uses its parent's (the environment names them).
struct Sandbox {
  Sandbox() {
    char templ[] = "/tmp/qzhtmlbench.XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("no scratch directory");
    path = templ;
    setenv("QZ_REGISTRY", (path / "registry.db").c_str(), 1);
    setenv("QZ_STATE_DIR", path.c_str(), 1);
    if (FAILED(DllRegisterServer())) throw std::runtime_error("cannot register the markup library");
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void EnsureRegistered() { static Sandbox sandbox; }

const std::u16string kListingCell =
    u"<font face=\"Arial\" size=4 color=#FFFFFF><b><field name=Title fm=alt default=\"To be announced\"></b></font>"
    u"<br force=no><field name=StartTime type=date format=\"%I:%M %p\"> &nbsp;"
    u"<rating imgspace=2 format=IMG><field name=Rating></rating>"
    u"<series max=3 sep=\", \" term=\"&hellip;\"><field name=Cast></series>";

// At least `bytes` bytes of UTF-16 text, in whole blocks.
std::u16string LargeText(size_t bytes) {
  const std::u16string block =
      u"<p>The evening&#39;s programme on channel 7 &amp; more:</p>\n"
      u"<font face=Verdana size=12pt color=#FFCC00CC><b>Movie of the week</b> &mdash; <i>a classic</i></font><br>\n"
      u"<!-- promo block, replaced nightly -->\n"
      u"<list sep=\", \" term=.><li req=anyfield><field name=Cast index=1></li><li><field name=Cast index=2></li></list>\n"
      u"<case name=Genre><ci value=Movie>Feature film</ci><ci value=Sports>Live &copr; sport</ci></case>\n"
      u"<img src=\"logos/channel7.png\" width=50% height=20 align=middle alt=\"Channel 7\">\n"
      u"Starts at <field name=StartTime format=\"%H:%M\"> &#8212; rated <rating><field name=Rating></rating>\n"
      u"<small>Subtitles &trade; available</small> <sup>1</sup> <big>HD</big>\n";
  std::u16string text;
  text.reserve(bytes / sizeof(char16_t) + block.size());
  while (text.size() * sizeof(char16_t) < bytes) text += block;
  return text;
}

constexpr size_t k100KB = 100 * 1024;
constexpr size_t k1MB = 1024 * 1024;
constexpr size_t k10MB = 10 * 1024 * 1024;

// The texts, made once each.
const std::u16string& Text(size_t bytes) {
  if (bytes == k100KB) {
    static const std::u16string text = LargeText(k100KB);
    return text;
  }
  if (bytes == k1MB) {
    static const std::u16string text = LargeText(k1MB);
    return text;
  }
  static const std::u16string text = LargeText(k10MB);
  return text;
}

// ---- the parser -----------------------------------------------------------------------------------------------

// Parses text with a new parser and releases every element; the number of elements, or -1 on failure.
int64_t ParseOnce(const std::u16string& text) {
  IQZParseEngine* parser = nullptr;
  if (FAILED(CoCreateInstance(CLSID_QZHTMLParser, nullptr, CLSCTX_INPROC_SERVER, IID_IQZParseEngine,
                              reinterpret_cast<void**>(&parser)))) {
    return -1;
  }
  IQZEnumMarkupElements* elements = nullptr;
  HRESULT hr = parser->ParseText(text.c_str(), IID_IQZEnumMarkupElements, reinterpret_cast<void**>(&elements));
  parser->Release();
  if (FAILED(hr)) return -1;
  IQZMarkupElement* batch[64];
  ULONG fetched = 0;
  int64_t count = 0;
  do {
    fetched = 0;
    elements->Next(64, batch, &fetched);
    for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();
    count += fetched;
  } while (fetched == 64);
  elements->Release();
  return count;
}

void RunParser(benchmark::State& state, const std::u16string& text) {
  EnsureRegistered();
  int64_t count = 0;
  for (auto _ : state) {
    count = ParseOnce(text);
    if (count < 0) {
      state.SkipWithError("parse failed");
      return;
    }
  }
  state.counters["elements"] = static_cast<double>(count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * sizeof(char16_t)));
}

// ---- the peer: libxml2's HTML parser through SAX ------------------------------------------------------------

struct SaxCounts {
  int64_t starts = 0;
  int64_t ends = 0;
  int64_t texts = 0;
};

void OnStart(void* ctx, const xmlChar*, const xmlChar**) { ++static_cast<SaxCounts*>(ctx)->starts; }
void OnEnd(void* ctx, const xmlChar*) { ++static_cast<SaxCounts*>(ctx)->ends; }
void OnText(void* ctx, const xmlChar*, int) { ++static_cast<SaxCounts*>(ctx)->texts; }
void OnDiagnostic(void*, const char*, ...) {}

// Parses UTF-8 text with SAX callbacks only; the number of callbacks, or -1 on failure.
int64_t SaxParseOnce(const std::string& utf8) {
  htmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = OnStart;
  sax.endElement = OnEnd;
  sax.characters = OnText;
  sax.ignorableWhitespace = OnText;
  sax.warning = OnDiagnostic;
  sax.error = OnDiagnostic;
  SaxCounts counts;
  htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size()));
  if (!ctxt) return -1;
  std::memcpy(ctxt->sax, &sax, sizeof sax);
  ctxt->userData = &counts;
  htmlCtxtUseOptions(ctxt, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  htmlParseDocument(ctxt);
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);  // none with these callbacks; freed should one appear
  htmlFreeParserCtxt(ctxt);
  return counts.starts + counts.ends + counts.texts;
}

void RunPeer(benchmark::State& state, const std::u16string& text) {
  const std::string utf8 = qz::ToUtf8(text);
  int64_t count = 0;
  for (auto _ : state) {
    count = SaxParseOnce(utf8);
    if (count <= 0) {
      state.SkipWithError("libxml2 parse failed");
      return;
    }
  }
  state.counters["callbacks"] = static_cast<double>(count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * sizeof(char16_t)));
}

void BM_ParseListingCell(benchmark::State& state) { RunParser(state, kListingCell); }
BENCHMARK(BM_ParseListingCell);
void BM_ParseListingCell_Peer(benchmark::State& state) { RunPeer(state, kListingCell); }
BENCHMARK(BM_ParseListingCell_Peer);

void BM_Parse100KB(benchmark::State& state) { RunParser(state, Text(k100KB)); }
BENCHMARK(BM_Parse100KB)->Unit(benchmark::kMillisecond);
void BM_Parse100KB_Peer(benchmark::State& state) { RunPeer(state, Text(k100KB)); }
BENCHMARK(BM_Parse100KB_Peer)->Unit(benchmark::kMillisecond);

void BM_Parse1MB(benchmark::State& state) { RunParser(state, Text(k1MB)); }
BENCHMARK(BM_Parse1MB)->Unit(benchmark::kMillisecond);
void BM_Parse1MB_Peer(benchmark::State& state) { RunPeer(state, Text(k1MB)); }
BENCHMARK(BM_Parse1MB_Peer)->Unit(benchmark::kMillisecond);

void BM_Parse10MB(benchmark::State& state) { RunParser(state, Text(k10MB)); }
BENCHMARK(BM_Parse10MB)->Unit(benchmark::kMillisecond);
void BM_Parse10MB_Peer(benchmark::State& state) { RunPeer(state, Text(k10MB)); }
BENCHMARK(BM_Parse10MB_Peer)->Unit(benchmark::kMillisecond);

// ---- the first parse in a process ---------------------------------------------------------------------------

constexpr const char* kFirstParseFlag = "--first-parse";

// In the child: parses the listing cell (which loads the tag table), then times one parse of 1 MB of text by
// the parser ("parser") or by libxml2 ("peer"), and prints the nanoseconds. The exit code says whether it
// parsed.
int FirstParseChild(const char* which) {
  const bool peer = std::strcmp(which, "peer") == 0;
  const std::u16string& text = Text(k1MB);
  const std::string utf8 = peer ? qz::ToUtf8(text) : std::string();
  if ((peer ? SaxParseOnce(qz::ToUtf8(kListingCell)) : ParseOnce(kListingCell)) < 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  const int64_t count = peer ? SaxParseOnce(utf8) : ParseOnce(text);
  const auto took = std::chrono::steady_clock::now() - start;
  if (count <= 0) return 1;
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  return 0;
}

// Runs this program as a child for one first parse; its time in seconds, or a negative number on failure.
double TimeFirstParseInChild(const char* which) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  char program[] = "/proc/self/exe";
  std::string flag = kFirstParseFlag, what = which;
  char* argv[] = {program, flag.data(), what.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string reply;
  char chunk[64];
  ssize_t n;
  while (spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0) reply.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(reply.c_str(), nullptr) / 1e9;
}

void RunFirstParse(benchmark::State& state, const char* which) {
  EnsureRegistered();
  for (auto _ : state) {
    const double seconds = TimeFirstParseInChild(which);
    if (seconds < 0) {
      state.SkipWithError("the child parse failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(k1MB));
}

void BM_ParseFirst1MB(benchmark::State& state) { RunFirstParse(state, "parser"); }
BENCHMARK(BM_ParseFirst1MB)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_ParseFirst1MB_Peer(benchmark::State& state) { RunFirstParse(state, "peer"); }
BENCHMARK(BM_ParseFirst1MB_Peer)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kFirstParseFlag) == 0) return FirstParseChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
