// The cost of the markup parser as the text actors use it: a new parser, ParseText, every element read from
// the enumerator, everything released. Two texts: a typical listing cell (a title in a font with a field, a
// start time, a rating and a short series of cast fields) and a 100 KB text mixing runs of text, entities,
// character references, comments, line feeds and the tags of the library.
#include "com/activation.h"
#include "idl/halvora.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

extern "C" HRESULT DllRegisterServer();

namespace {

namespace fs = std::filesystem;

// A registry and state directory of the run's own, with the markup library registered; removed at the end.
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

std::u16string LargeText() {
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
  while (text.size() * sizeof(char16_t) < 100 * 1024) text += block;
  return text;
}

void ParseOnce(const std::u16string& text, benchmark::State& state) {
  IQZParseEngine* parser = nullptr;
  if (FAILED(CoCreateInstance(CLSID_QZHTMLParser, nullptr, CLSCTX_INPROC_SERVER, IID_IQZParseEngine,
                              reinterpret_cast<void**>(&parser)))) {
    state.SkipWithError("no parser");
    return;
  }
  IQZEnumMarkupElements* elements = nullptr;
  HRESULT hr = parser->ParseText(text.c_str(), IID_IQZEnumMarkupElements, reinterpret_cast<void**>(&elements));
  parser->Release();
  if (FAILED(hr)) {
    state.SkipWithError("parse failed");
    return;
  }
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
  state.counters["elements"] = static_cast<double>(count);
}

void BM_ParseListingCell(benchmark::State& state) {
  EnsureRegistered();
  for (auto _ : state) ParseOnce(kListingCell, state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kListingCell.size() * sizeof(char16_t)));
}
BENCHMARK(BM_ParseListingCell);

void BM_Parse100KB(benchmark::State& state) {
  EnsureRegistered();
  static const std::u16string text = LargeText();
  for (auto _ : state) ParseOnce(text, state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * sizeof(char16_t)));
}
BENCHMARK(BM_Parse100KB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
