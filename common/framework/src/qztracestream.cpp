// The trace-stream registry; see framework/qztracestream.h.
#include "framework/qztracestream.h"

// Hands out trace streams by number or by name, creating each at its first request and counting
// its users; writing the end-of-line object to a stream gives that use back.
CQZTraceStream& CQZTraceStream::operator<<(const CQZTraceEndLine&) { return registry_.ReleaseStream(*this); }

CQZTraceStreamRegistry::CQZTraceStreamRegistry() {
  numbered_.emplace(0, std::make_unique<CQZTraceStream>(*this, false, std::u16string()));
}

CQZTraceStream& CQZTraceStreamRegistry::GetStream(LONG key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& slot = numbered_[key];
  // operator[] has just put a null pointer there for a new key, so it must be filled before use.
  if (!slot) slot = std::make_unique<CQZTraceStream>(*this, false, std::u16string());
  ++slot->refs_;
  return *slot;
}

CQZTraceStream& CQZTraceStreamRegistry::GetStream(std::u16string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = named_.find(std::u16string(name));
  if (found == named_.end())
    found = named_.emplace(std::u16string(name), std::make_unique<CQZTraceStream>(*this, true, std::u16string(name))).first;
  ++found->second->refs_;
  return *found->second;
}

CQZTraceStream& CQZTraceStreamRegistry::ReleaseStream(CQZTraceStream& stream) {
  // The stream stays in its map even at zero, so the returned reference remains valid.
  --stream.refs_;
  return stream;
}

CQZTraceStreamRegistry& QZTraceStreams() {
  static CQZTraceStreamRegistry registry;
  return registry;
}
