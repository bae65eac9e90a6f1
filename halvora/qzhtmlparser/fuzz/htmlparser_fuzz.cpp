// Fuzz target of the markup parser (libFuzzer): every input is parsed by a new parser made as the text actors
// make one, with the library's whole tag table registered, and the resulting stream is read to its end. An
// input whose first byte is 0xFF is read as UTF-16LE code units (any unit, surrogates included); any other
// input is one character per byte, which keeps the markup's structure easy to reach. The run uses a registry
// and state directory of its own, removed when it ends.
#include "base/utf.h"
#include "com/activation.h"
#include "idl/halvora.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

extern "C" HRESULT DllRegisterServer();

namespace {

std::filesystem::path g_sandbox;

void RemoveSandbox() {
  std::error_code ec;
  std::filesystem::remove_all(g_sandbox, ec);
}

std::u16string TextOf(const uint8_t* data, size_t size) {
  std::u16string text;
  if (size > 0 && data[0] == 0xFF) {
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  } else {
    text.assign(data, data + size);
  }
  return text;  // ParseText reads up to the first NUL, as any caller's text ends
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/qzhtmlfuzz.XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_sandbox = dir;
  std::atexit(RemoveSandbox);
  setenv("QZ_REGISTRY", (g_sandbox / "registry.db").c_str(), 1);
  setenv("QZ_STATE_DIR", g_sandbox.c_str(), 1);
  if (FAILED(DllRegisterServer())) {
    std::fprintf(stderr, "could not register the markup library\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = TextOf(data, size);
  IQZParseEngine* parser = nullptr;
  if (FAILED(qz::CreateInstance(CLSID_QZHTMLParser, &parser, CLSCTX_INPROC_SERVER))) {
    std::abort();  // the tag table is registered: every creation must succeed
  }
  IQZEnumMarkupElements* elements = nullptr;
  HRESULT hr = parser->ParseText(text.c_str(), QZ_IID_PPV_ARGS(&elements));
  parser->Release();
  if (FAILED(hr)) std::abort();  // malformed markup is never an error
  IQZMarkupElement* element = nullptr;
  ULONG fetched = 0;
  while (elements->Next(1, &element, &fetched) == S_OK) {
    auto type = QZMET_Unknown_e;
    element->GetType(&type);
    element->Release();
  }
  elements->Release();
  return 0;
}
