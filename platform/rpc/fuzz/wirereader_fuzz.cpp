// Fuzz target of the wire reader (libFuzzer): every input is read as the values of a message, one VARIANT
// after another as a stub reads a call's [in] values, until the message is used up or refused; each value
// read is written back as a sender would. Objects travel by value too: the framework's error item (linked
// here) is rebuilt from the bytes, so its stream form is read as well. The reader has no connection, so a
// reference to a remote object is refused as it is for a message that names one without a channel. The
// run uses a registry and state directory of its own, removed when it ends.
#include "com/variant.h"
#include "rpc/wire.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace {

std::filesystem::path g_sandbox;

void RemoveSandbox() {
  std::error_code ec;
  std::filesystem::remove_all(g_sandbox, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/qzwirefuzz.XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_sandbox = dir;
  std::atexit(RemoveSandbox);
  setenv("QZ_REGISTRY", (g_sandbox / "registry.db").c_str(), 1);
  setenv("QZ_STATE_DIR", g_sandbox.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::rpc::WireReader r(data, size);
  while (!r.AtEnd()) {
    const size_t before = r.Remaining();
    VARIANT v;
    const HRESULT hr = r.GetVariant(&v);
    if (r.Failed()) {
      if (v.vt != VT_EMPTY) std::abort();  // a refused value leaves nothing behind
      break;
    }
    if (SUCCEEDED(hr)) {
      qz::rpc::WireWriter w;
      (void)w.PutVariant(v);
      VariantClear(&v);
    }
    if (r.Remaining() >= before) std::abort();  // every value read takes bytes
  }
  return 0;
}
