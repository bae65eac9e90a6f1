// The copy loop shared by the streams' CopyTo: moves bytes from one stream to another through a bounded
// buffer, so neither stream's lock is held while the other is called.
#pragma once

#include "com/stream.h"

namespace qz::detail {

// Reads up to cb bytes from src (advancing its position by what was read) and writes them to dst. Stops at
// the end of src, at the first failure (returned) or at a short write. pcbRead and pcbWritten, when given,
// receive the totals.
HRESULT CopyStreamBytes(ISequentialStream* src, ISequentialStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten);

}  // namespace qz::detail
