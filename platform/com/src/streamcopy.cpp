// The copy loop shared by the streams' CopyTo.
#include "streamcopy.h"

#include <algorithm>
#include <memory>
#include <new>

namespace qz::detail {

// Copies in rounds of at most 64 KiB, leaving through report each time so that the totals are
// filled in on failure too. A cb of 100000 takes rounds of 65536 and 34464 bytes. A short read
// ends the loop only after its bytes are written.
HRESULT CopyStreamBytes(ISequentialStream* src, ISequentialStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) {
  constexpr ULONG kChunk = 64 * 1024;
  uint64_t total_read = 0, total_written = 0;
  auto report = [&](HRESULT hr) {
    if (pcbRead) pcbRead->QuadPart = total_read;
    if (pcbWritten) pcbWritten->QuadPart = total_written;
    return hr;
  };
  if (!dst) return report(STG_E_INVALIDPOINTER);
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kChunk]);
  if (!buffer) return report(E_OUTOFMEMORY);
  uint64_t remaining = cb.QuadPart;
  while (remaining > 0) {
    ULONG want = static_cast<ULONG>(std::min<uint64_t>(remaining, kChunk));
    ULONG got = 0;
    HRESULT hr = src->Read(buffer.get(), want, &got);
    if (FAILED(hr)) return report(hr);
    if (got == 0) break;
    total_read += got;
    remaining -= got;
    ULONG put = 0;
    hr = dst->Write(buffer.get(), got, &put);
    // Added before the failure check, so bytes dst reports as taken in a failed call still count.
    total_written += put;
    if (FAILED(hr)) return report(hr);
    if (put < got) return report(STG_E_MEDIUMFULL);
    if (got < want) break;  // the end of src
  }
  return report(S_OK);
}

}  // namespace qz::detail
